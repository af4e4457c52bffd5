#include "desktop/querydialog.h"

#include "desktop/actions/runaction.h"
#include "desktop/contextmenu.h"
#include "desktop/filecommands/copymovedelete.h"
#include "desktop/filecommands/filelists.h"
#include "desktop/help.h"
#include "desktop/resources/ids.h"
#include "desktop/results/commands.h"
#include "desktop/results/searchfeed.h"
#include "desktop/results/sourceline.h"
#include "desktop/stores/textfile.h"
#include "desktop/ui/layout.h"
#include "desktop/ui/messagebox.h"
#include "platform/drives.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace sifterly {
namespace {

constexpr int kProgressIntervalMs = 500;
constexpr int kBatchIntervalMs = 50;
// Found files put in the list in one turn of the window thread: a few
// milliseconds of work, so that a million of them stream in without a
// pause the user would notice.
constexpr std::size_t kRowsPerTurn = 65'536;
// While searches are typed, an index is ranked for sorting ahead only once
// they have rested this long: ranking takes the processor for a while,
// and the next key would wait for it.
constexpr int kRankAfterTypingMs = 500;
constexpr int kBoxesPerColumn = 8;
constexpr int kColumnGap = 4;

// The Select All button's two texts: Alt+A belongs to the Actions menu.
const QString kSelectAllText = QStringLiteral("Select A~ll");
const QString kUnselectAllText = QStringLiteral("Unselect A~ll");

constexpr ui::Response<TQueryDialog> kResponses[] = {
    {ids::kDoIt, &TQueryDialog::doIt},
    {ids::kScanFinished, &TQueryDialog::scanFinished},
    {ids::kShowProgress, &TQueryDialog::showProgress},
    {ids::kShowScanError, &TQueryDialog::showScanError},
    {ids::kSelectAll, &TQueryDialog::toggleSelectAll},
    {ids::kCancel, &TQueryDialog::ignoreCancel},
    {ids::kHelp, &TQueryDialog::showHelp},
    {ids::kProductInfo, &TQueryDialog::showProductInfo},
    {ids::kSaveQuery, &TQueryDialog::saveQuery},
    {ids::kDeleteQuery, &TQueryDialog::deleteQuery},
    {ids::kCopy, &TQueryDialog::copyFiles},
    {ids::kMove, &TQueryDialog::moveFiles},
    {ids::kDelete, &TQueryDialog::deleteFiles},
    {ids::kOpenList, &TQueryDialog::openList},
    {ids::kSaveListAs, &TQueryDialog::saveListAs},
    {ids::kMore, &TQueryDialog::moreActions},
};

constexpr ui::Enabler<TQueryDialog> kEnablers[] = {
    {ids::kCopy, &TQueryDialog::enableIfSelection},
    {ids::kMove, &TQueryDialog::enableIfSelection},
    {ids::kDelete, &TQueryDialog::enableIfSelection},
    {ids::kMore, &TQueryDialog::enableIfSelection},
    {ids::kSaveListAs, &TQueryDialog::enableIfSelection},
};

QString kbytesLine(std::int64_t bytes, std::int64_t files, const char* what) {
    return QString::asprintf("%16.3f Kbytes in %lld %s", static_cast<double>(bytes) / 1000.0,
                             static_cast<long long>(files), what);
}

// Queues a notice of the scanning thread as a command; one whose search
// has ended by the time it arrives is dropped.
SearchFeed::Notice postedNotice(TQueryDialog* dialog, int command) {
    return [dialog, command](std::uint64_t search) {
        QMetaObject::invokeMethod(
            dialog,
            [dialog, command, search] {
                if (SearchFeed::instance().isCurrent(search))
                    dialog->dispatch(command);
            },
            Qt::QueuedConnection);
    };
}

template <typename T>
T* required(const ui::LayoutDialog& dialog, int id) {
    T* widget = dialog.control<T>(id);
    Q_ASSERT_X(widget != nullptr, "TQueryDialog", "the main dialog's layout lacks a control");
    return widget;
}

} // namespace

TQueryDialog::TQueryDialog(QWidget* parent)
    : LayoutDialog(ids::kMainDialog, parent),
      nameCombo_(required<QComboBox>(*this, ids::kNameCombo)),
      templatesEdit_(required<QLineEdit>(*this, ids::kTemplatesEdit)),
      queryEdit_(required<QLineEdit>(*this, ids::kQueryEdit)),
      containingEdit_(required<QLineEdit>(*this, ids::kContainingEdit)),
      matchCaseBox_(required<QCheckBox>(*this, ids::kMatchCaseBox)),
      regexBox_(required<QCheckBox>(*this, ids::kRegexBox)),
      progressLine_(required<QLabel>(*this, ids::kProgressLine)),
      selectedLine_(required<QLabel>(*this, ids::kSelectedLine)),
      totalsLine_(required<QLabel>(*this, ids::kTotalsLine)),
      sourceLine_(required<QLabel>(*this, ids::kSourceLine)),
      doItButton_(required<QPushButton>(*this, ids::kDoItButton)),
      deleteButton_(required<QPushButton>(*this, ids::kDeleteButton)),
      saveButton_(required<QPushButton>(*this, ids::kSaveButton)),
      selectAllButton_(required<QPushButton>(*this, ids::kSelectAllButton)),
      driveBoxes_{required<QCheckBox>(*this, ids::kFirstDriveBox)},
      pane_(*required<ui::RowTable>(*this, ids::kResultsList)),
      resultsCommands_(new ResultsCommands(pane_, *this)) {
    connect(&pane_, &ResultsPane::selectionChanged, this, &TQueryDialog::resultsSelChanged);
    connect(&pane_, &ResultsPane::entriesChanged, this, &TQueryDialog::entriesChanged);
    connect(resultsCommands_, &ResultsCommands::menuRequested, this,
            [this](int row, const QPoint& where) { showContextMenu(*this, row, where); });
    connect(resultsCommands_, &ResultsCommands::deleteRequested, this, [this] { dispatch(ids::kDelete); });
    // Names match exactly as typed: no completion, and Enter adds no item.
    nameCombo_->setCompleter(nullptr);
    nameCombo_->setInsertPolicy(QComboBox::NoInsert);
    connect(nameCombo_, &QComboBox::editTextChanged, this, &TQueryDialog::queryChosen);
    progressTicker_.setInterval(kProgressIntervalMs);
    connect(&progressTicker_, &QTimer::timeout, this, [this] { dispatch(ids::kShowProgress); });
    batchTicker_.setInterval(kBatchIntervalMs);
    connect(&batchTicker_, &QTimer::timeout, this, &TQueryDialog::takeFoundFiles);
    nextTurn_.setSingleShot(true);
    nextTurn_.setInterval(0);
    connect(&nextTurn_, &QTimer::timeout, this, &TQueryDialog::takeFoundFiles);
}

// The scanning thread reaches this dialog through posted commands: it must
// have ended before the dialog goes. The pane dies before the child
// widgets do, so their notifications must not reach this half-gone dialog.
TQueryDialog::~TQueryDialog() {
    SearchFeed::instance().end();
    SearchFeed::instance().waitReadied();
    nameCombo_->disconnect(this);
}

void TQueryDialog::setupWindow() {
    const std::optional<std::int32_t> mask = loadQueries();
    buildDriveBoxes();
    if (mask)
        applyDriveMask(*mask);
    typing_.watch(*templatesEdit_, *queryEdit_, driveBoxes_);
    for (QCheckBox* box : driveBoxes_)
        connect(box, &QCheckBox::toggled, this, [this](bool checked) {
            if (checked && typing_.on())
                SearchFeed::instance().readyIndexes(driveString().toStdString());
        });
    if (typing_.on())
        SearchFeed::instance().readyIndexes(driveString().toStdString());
    updateSelectAllButton();
}

bool TQueryDialog::respond(int command) { return ui::respondFrom(kResponses, this, command); }
std::optional<bool> TQueryDialog::enable(int command) { return ui::enableFrom(kEnablers, this, command); }
void TQueryDialog::reject() { dispatch(ids::kCancel); }
void TQueryDialog::ignoreCancel() {}

void TQueryDialog::copyFiles() { filecommands::copyFiles(this, pane_); }
void TQueryDialog::moveFiles() { filecommands::moveFiles(this, pane_); }
void TQueryDialog::deleteFiles() { filecommands::deleteFiles(this, pane_); }
void TQueryDialog::openList() { filecommands::openList(this, pane_); }
void TQueryDialog::saveListAs() { filecommands::saveListAs(this, pane_); }
void TQueryDialog::moreActions() { actions::moreActions(this, pane_); }

void TQueryDialog::showHelp() {
    HelpInstance* help = helpInstance();
    if (help && !help->showContents())
        ui::messageBox({this, QStringLiteral("Help Error!"), QString(), ui::MessageButtons::Ok, ui::MessageIcon::None});
}

void TQueryDialog::showProductInfo() {
    ui::LayoutDialog box(ids::kProductInfoDialog, this);
    box.exec();
}

bool TQueryDialog::searching() const { return progressTicker_.isActive(); }

// Boxes for the mapped drives from C to Z, in columns of eight below the
// layout's first box, which stands for the first of them.
void TQueryDialog::buildDriveBoxes() {
    QCheckBox* first = driveBoxes_.front();
    const QRect place = first->geometry();
    const platform::DriveMap map = platform::DriveMap::fromEnvironment();
    int j = 0;
    for (const platform::Drive& drive : map.drives()) {
        if (drive.letter < 'C')
            continue;
        const QString label = QStringLiteral("%1:").arg(QChar(drive.letter));
        if (j == 0) {
            first->setText(label);
        } else {
            auto* box = new QCheckBox(label, this);
            box->setGeometry(place.translated(j / kBoxesPerColumn * (place.width() + kColumnGap),
                                              j % kBoxesPerColumn * place.height()));
            setTabOrder(driveBoxes_.back(), box);
            addControl(ids::kDriveBoxBase + j, box);
            box->show();
            driveBoxes_.push_back(box);
        }
        ++j;
    }
}

void TQueryDialog::applyDriveMask(std::int32_t mask) {
    for (int i = 0; i < driveCount(); ++i)
        driveBoxes_[static_cast<std::size_t>(i)]->setChecked((mask >> i) & 1);
}

std::int32_t TQueryDialog::collectDriveMask() const {
    std::int32_t mask = 0;
    for (int i = 0; i < driveCount(); ++i)
        if (driveBoxes_[static_cast<std::size_t>(i)]->isChecked())
            mask |= std::int32_t{1} << i;
    return mask;
}

QString TQueryDialog::driveString() const {
    QString drives;
    for (const QCheckBox* box : driveBoxes_)
        if (box->isChecked())
            drives += box->text().front();
    return drives;
}

ContentsSearch TQueryDialog::contentsSearch() const {
    return {textfile::keptBytes(containingEdit_->text(), shownQuery_.containing).toStdString(),
            matchCaseBox_->isChecked(), regexBox_->isChecked()};
}

void TQueryDialog::doIt() {
    if (searching())
        scanFinished();
    else
        startSearch(SearchStart::Button);
}

// A bad pattern is said before anything changes: the list stays as it is.
void TQueryDialog::startSearch(SearchStart how) {
    const ContentsSearch contents = contentsSearch();
    if (const std::optional<std::string> bad = SearchFeed::instance().filterContents(contents)) {
        ui::messageBox({this, QString::fromStdString(*bad), QStringLiteral("Error!"), ui::MessageButtons::Ok,
                        ui::MessageIcon::Error});
        return;
    }
    ui::relabel(doItButton_, QStringLiteral("Stop!"));
    totalsLine_->clear();
    selectedLine_->clear();
    pane_.results().clear();
    updateSelectAllButton();
    showSelectAllNext(true);
    files_ = bytes_ = 0;
    started_ = how;
    queryFailed_ = false;
    pane_.sorter().setRankAheadDelay(how == SearchStart::Typing ? kRankAfterTypingMs : 0);
    typing_.setListAnswers(how == SearchStart::Typing);
    sources_ = driveSources(driveString().toStdString());
    if (!contents.text.empty())
        walkForContents(sources_);
    sourceLine_->setText(sourceLine(sources_));
    const bool started = SearchFeed::instance().start(
        templatesEdit_->text().toStdString(), driveString().toStdString(), queryEdit_->text().toStdString(),
        postedNotice(this, ids::kScanFinished), postedNotice(this, ids::kShowScanError));
    if (!started) {
        ui::relabel(doItButton_, QStringLiteral("DoIt!"));
        ui::messageBox({this, QStringLiteral("Can not start the search"), QStringLiteral("Error!"),
                        ui::MessageButtons::Ok, ui::MessageIcon::Error});
        return;
    }
    progressTicker_.start();
    batchTicker_.start();
    dispatch(ids::kShowProgress);
}

// Ends the search; every file found before is listed, none after. Files
// still waiting come in their turns, and the end is handled after them.
void TQueryDialog::scanFinished() {
    if (!searching() || ending_)
        return; // a finished search's last notice, or Stop! while the last files come
    ending_ = true;
    SearchFeed::instance().end();
    batchTicker_.stop();
    takeFoundFiles();
}

void TQueryDialog::endSearch() {
    ending_ = false;
    ui::relabel(doItButton_, QStringLiteral("DoIt!"));
    progressLine_->clear();
    progressTicker_.stop();
    setTotalsLine(kbytesLine(bytes_, files_, "file(s)"));
    announceCount();
    takeWalked(sources_, SearchFeed::instance().walkedDrives());
    sourceLine_->setText(sourceLine(sources_));
    if (started_ == SearchStart::Button)
        pane_.view()->setFocus();
    updateSelectAllButton();
    typing_.searchEnded();
    if (queryFailed_)
        showQueryError();
}

void TQueryDialog::dropSearch() {
    SearchFeed::instance().end();
    progressTicker_.stop();
    batchTicker_.stop();
    nextTurn_.stop();
    ending_ = false;
}

// A search still running (typed or not) is superseded: none of its rows
// or notices reach the list once the next one has started. A walk waits
// for DoIt!, as a walk per keystroke would bury the disk.
void TQueryDialog::searchAsTyped() {
    std::vector<DriveSource> sources = driveSources(driveString().toStdString());
    if (!contentsSearch().text.empty())
        walkForContents(sources);
    if (!allIndexed(sources)) {
        typing_.setListAnswers(false);
        sourceLine_->setText(sources.empty() ? QString() : sourceLine(sources) + QStringLiteral(" - DoIt! searches"));
        return;
    }
    if (searching())
        dropSearch();
    startSearch(SearchStart::Typing);
}

void TQueryDialog::openFirstOrSelected() {
    const std::vector<int> selected = pane_.selectionAsShown(1);
    if (!selected.empty())
        resultsCommands_->openEntry(selected.front());
    else if (pane_.results().rowCount() > 0)
        resultsCommands_->openEntry(pane_.entryRow(pane_.view()->model()->index(0, 0)));
}

// Screen readers hear the count once a search ends, not at every batch.
void TQueryDialog::announceCount() {
    totalsLine_->setAccessibleName(QStringLiteral("Totals: %1 file(s) found").arg(files_));
}

void TQueryDialog::showProgress() {
    progressStep_ = progressStep_ % 10 + 1;
    const char disk = SearchFeed::instance().currentDrive();
    progressLine_->setText(QStringLiteral("Scaning disk %1: ").arg(QChar(disk != '\0' ? disk : ' ')) +
                           QString(progressStep_, u' ') + QStringLiteral(">>"));
    setTotalsLine(kbytesLine(bytes_, files_, "file(s)"));
}

// The files found before the error are listed first.
void TQueryDialog::showScanError() {
    queryFailed_ = true;
    if (searching())
        scanFinished();
    else
        showQueryError();
}

// A query typed halfway is no mistake yet: its error waits in the source
// line instead of a box.
void TQueryDialog::showQueryError() {
    queryFailed_ = false;
    const QString message = QString::fromStdString(SearchFeed::instance().error());
    if (started_ == SearchStart::Typing) {
        sourceLine_->setText(QStringLiteral("Query error: ") + message);
        return;
    }
    ui::messageBox({this, message, QStringLiteral("Error!"), ui::MessageButtons::Ok, ui::MessageIcon::Error});
}

// A turn of the window thread lists a bounded number of found files; the
// next turn, at once, takes more, and the end of the search is handled
// with the last of them.
void TQueryDialog::takeFoundFiles() {
    std::vector<FoundBatch> batches = SearchFeed::instance().takeBatches(kRowsPerTurn);
    if (!batches.empty()) {
        for (const FoundBatch& batch : batches) {
            bytes_ += batch.bytes;
            files_ += static_cast<std::int64_t>(batch.size());
        }
        pane_.results().appendBatches(std::move(batches));
        setTotalsLine(QString::asprintf("%lld bytes in %lld file(s)", static_cast<long long>(bytes_),
                                        static_cast<long long>(files_)));
    }
    if (SearchFeed::instance().holdsRows())
        nextTurn_.start();
    else if (ending_)
        endSearch();
}

void TQueryDialog::setTotalsLine(const QString& text) { totalsLine_->setText(text); }

void TQueryDialog::resultsSelChanged() {
    updateSelectAllButton();
    showSelectedTotals();
}

void TQueryDialog::entriesChanged() {
    updateSelectAllButton();
    showTotals();
    showSelectedTotals();
}

bool TQueryDialog::enableIfSelection() const { return pane_.hasSelection(); }

void TQueryDialog::updateSelectAllButton() { selectAllButton_->setEnabled(pane_.results().rowCount() > 0); }

void TQueryDialog::showTotals() {
    const ResultsPane::Sums sums = pane_.totalSums();
    setTotalsLine(kbytesLine(sums.bytes, sums.files, "file(s)"));
}

void TQueryDialog::showSelectedTotals() {
    const ResultsPane::Sums sums = pane_.selectedSums();
    selectedLine_->setText(kbytesLine(sums.bytes, sums.files, "selected file(s)"));
}

void TQueryDialog::toggleSelectAll() {
    const bool selectAll = selectAllNext_ && pane_.results().rowCount() > 0;
    showSelectAllNext(!selectAll);
    if (selectAll)
        pane_.selectAll();
    else
        pane_.selectNone();
}

void TQueryDialog::showSelectAllNext(bool selectAllNext) {
    selectAllNext_ = selectAllNext;
    selectAllButton_->setText(ui::mnemonicText(selectAllNext ? kSelectAllText : kUnselectAllText));
}

} // namespace sifterly
