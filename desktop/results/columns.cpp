#include "desktop/results/columns.h"

#include "desktop/results/model.h"

#include <QEvent>
#include <QHeaderView>
#include <QLocale>
#include <QStyle>

#include <algorithm>
#include <limits>

namespace sifterly {
namespace {

// Names are measured for the first entries only: enough to fit the column
// to what is listed without a pass over a million names after each Delete.
constexpr int kMeasuredNames = 5000;
// Characters below the combining marks take the same advance in any name:
// summed, they tell a name's width without shaping it.
constexpr char16_t kFirstShapedCharacter = 0x0300;
// What kerning and rounding may add to a sum of advances.
constexpr qreal kEstimateSlack = 1.0;
// Name and Folder never get narrower than this many characters, unless
// every name is shorter; a narrow window scrolls sideways instead.
constexpr int kLeastChars = 12;
// The most of the room left by the other columns that Name takes.
constexpr int kNameSharePercent = 45;

} // namespace

void MiddleElidingDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    ui::RowCellDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideMiddle;
}

ColumnWidths::ColumnWidths(ui::RowTable& view, const ResultsModel& model)
    : view_(view), model_(model), userSized_(ResultsModel::ColumnCount, false) {
    view_.setItemDelegateForColumn(ResultsModel::FolderColumn, new MiddleElidingDelegate(&view_));
    view_.installEventFilter(this);
    view_.viewport()->installEventFilter(this);
    QHeaderView* header = view_.header();
    connect(header, &QHeaderView::sectionResized, this, [this](int column) { noteUserResize(column); });
    connect(header, &QHeaderView::sortIndicatorChanged, this, &ColumnWidths::layOut);
    connect(&model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        measureRows(first, last);
        layOut();
    });
    connect(&model_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
        measureRows(from.row(), to.row());
        layOut();
    });
    connect(&model_, &QAbstractItemModel::modelReset, this, [this] {
        measureAll();
        layOut();
    });
    widestDate_ = measureWidestDate();
    measureAll();
    layOut();
}

bool ColumnWidths::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_.viewport() && event->type() == QEvent::Resize) {
        layOut();
    } else if (watched == &view_ && event->type() == QEvent::FontChange) {
        advances_.clear();
        widestDate_ = measureWidestDate();
        measureAll();
        layOut();
    }
    return QObject::eventFilter(watched, event);
}

// Shaping a name costs tens of microseconds, thousands of them a visible
// pause at every search: names are estimated first, widest first, and
// only those that may be wider than the widest measured are shaped.
void ColumnWidths::measureRows(int first, int last) {
    largestSize_ = model_.rows().largestSize();
    std::vector<std::pair<qreal, QString>> names; // estimate, name
    for (int row = first; row <= std::min(last, kMeasuredNames - 1); ++row) {
        QString name = model_.data(model_.index(row, ResultsModel::NameColumn), Qt::DisplayRole).toString();
        const qreal estimate = estimatedWidth(name);
        names.emplace_back(estimate < 0 ? std::numeric_limits<qreal>::max() : estimate, std::move(name));
    }
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const QFontMetrics metrics = view_.fontMetrics();
    for (const auto& [estimate, name] : names) {
        if (estimate + kEstimateSlack < longestName_)
            break;
        longestName_ = std::max(longestName_, metrics.horizontalAdvance(name));
    }
}

qreal ColumnWidths::estimatedWidth(const QString& name) {
    qreal width = 0;
    for (const QChar character : name) {
        if (character.unicode() >= kFirstShapedCharacter)
            return -1;
        auto known = advances_.constFind(character.unicode());
        if (known == advances_.cend())
            known = advances_.insert(character.unicode(), QFontMetricsF(view_.font()).horizontalAdvance(character));
        width += *known;
    }
    return width;
}

void ColumnWidths::measureAll() {
    longestName_ = 0;
    largestSize_ = 0;
    if (model_.rowCount() > 0)
        measureRows(0, model_.rowCount() - 1);
}

// The item view leaves a margin on both sides of a cell's text; a little
// more keeps rounding from cutting its last letter.
int ColumnWidths::cellWidth(int textWidth) const {
    const int margin = view_.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view_) + 1;
    return textWidth + 2 * margin + view_.fontMetrics().averageCharWidth() / 2;
}

// The widest a date of the locale's short form gets in the list's font:
// month names and hours of one or two digits differ in width.
int ColumnWidths::measureWidestDate() const {
    const QFontMetrics metrics = view_.fontMetrics();
    int widest = 0;
    for (int month = 1; month <= 12; ++month)
        for (const int hours : {10, 23})
            widest = std::max(widest, metrics.horizontalAdvance(ResultsModel::stampText(
                                          packStamp(LocalStamp{2026, month, 28, hours, 58, 58}))));
    return widest;
}

int ColumnWidths::contentWidth(int column) const {
    switch (column) {
    case ResultsModel::SizeColumn:
        return cellWidth(
            view_.fontMetrics().horizontalAdvance(QLocale().toString(static_cast<qlonglong>(largestSize_))));
    case ResultsModel::ModifiedColumn:
    case ResultsModel::CreatedColumn:
        return cellWidth(widestDate_);
    default:
        return view_.header()->sectionSize(column);
    }
}

int ColumnWidths::nameWidth(int room) const {
    const int title = view_.header()->sectionSizeHint(ResultsModel::NameColumn);
    const int content = std::max(title, cellWidth(longestName_));
    const int least = std::max(title, std::min(content, kLeastChars * view_.fontMetrics().averageCharWidth()));
    return std::max(least, std::min(content, room * kNameSharePercent / 100));
}

void ColumnWidths::layOut() {
    QHeaderView& header = *view_.header();
    layingOut_ = true;
    int others = 0;
    for (int column = 0; column < header.count(); ++column) {
        if (column == ResultsModel::NameColumn || column == ResultsModel::FolderColumn)
            continue;
        if (column < static_cast<int>(userSized_.size()) && !userSized_[static_cast<std::size_t>(column)])
            header.resizeSection(column, std::max(header.sectionSizeHint(column), contentWidth(column)));
        others += header.sectionSize(column);
    }
    const int room = std::max(0, view_.viewport()->width() - others);
    if (!userSized_[ResultsModel::NameColumn])
        header.resizeSection(ResultsModel::NameColumn, nameWidth(room));
    const int leastFolder = std::max(header.sectionSizeHint(ResultsModel::FolderColumn),
                                     kLeastChars * view_.fontMetrics().averageCharWidth());
    header.resizeSection(ResultsModel::FolderColumn,
                         std::max(leastFolder, room - header.sectionSize(ResultsModel::NameColumn)));
    layingOut_ = false;
}

// Folder takes what the others leave, so its own width is never kept.
void ColumnWidths::noteUserResize(int column) {
    if (layingOut_ || column == ResultsModel::FolderColumn || column >= static_cast<int>(userSized_.size()))
        return;
    userSized_[static_cast<std::size_t>(column)] = true;
    layOut();
}

} // namespace sifterly
