// The main dialog: search form, drive boxes, results list with totals,
// saved queries, and the handlers of every command of the main window.
#pragma once

#include "desktop/listexaminer.h"
#include "desktop/querystore.h"
#include "desktop/resultsmodel.h"
#include "desktop/resultssorter.h"
#include "desktop/ui/window.h"

#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTreeView;
class QPushButton;

namespace sifterly {

struct ActionCommand;
class ResultsCommands;

class TQueryDialog : public ui::LayoutDialog {
    Q_OBJECT
public:
    explicit TQueryDialog(QWidget* parent = nullptr);
    ~TQueryDialog() override;

    // Loads the saved queries and builds the drive boxes; run once, after
    // construction.
    void setupWindow();

    // Command handlers.
    void doIt();
    void scanFinished();
    void showProgress();
    void showScanError();
    void toggleSelectAll();
    void ignoreCancel();
    void showHelp();
    void showProductInfo();
    void saveQuery();
    void deleteQuery();

    // Notifications.
    void resultsSelChanged();
    void queryChosen();

    bool enableIfSelection() const;
    void applyDriveMask(std::int32_t mask);
    std::int32_t collectDriveMask() const;
    void updateSelectAllButton();
    void showTotals();
    void showSelectedTotals();

    // File lists.
    void openList();
    void saveListAs();
    // Writes the selected entries, one path per line; false when the file
    // could not be written (an existing file then stays as it was).
    bool writeList(const QString& fileName);

    // File operations on the selected entries.
    enum class CopyOutcome { Copied, Skipped, Stopped };
    void copyFiles();
    void moveFiles();
    void deleteFiles();
    CopyOutcome copyOneFile(const QByteArray& source, const QByteArray& targetDirectory);
    bool deleteOneFile(const QByteArray& path);
    // Copy and Move ask this function for the target directory instead of
    // the directory dialog (tests); an empty function restores the dialog.
    static void setDirectoryChooser(std::function<std::optional<QByteArray>(QWidget*, const QString&)> chooser);

    // Actions: command 120 runs the More Actions dialog, then the action it
    // hands back on the selected entries.
    void moreActions();
    void runAction(const QString& program, const QString& params);
    // moreActions asks this function for the action instead of the More
    // Actions dialog (tests); an empty function restores the dialog.
    static void setActionChooser(std::function<std::optional<ActionCommand>(QWidget*)> chooser);

    // The rows of the selected entries in ascending order, at most `limit`.
    std::vector<int> selectionSnapshot(std::size_t limit) const;
    // Removes entries in one update; the entries that stay keep their selection.
    void removeEntries(std::vector<int> rows);
    // Adds the entries at these rows to the selection, whatever the order shown.
    void selectEntries(const std::vector<int>& rows);
    // Where the entry at `row` is shown, and which entry a shown row is.
    QModelIndex viewIndex(int row, int column = 0) const;
    int entryRow(const QModelIndex& viewIndex) const { return sorter_.entryRow(viewIndex); }

    // Saved queries.
    std::optional<std::int32_t> loadQueries();
    // Applies one change to the saved queries shown at once, and to the
    // store as its file holds it then, with any changes still waiting for
    // the file's lock; the name box then lists the file's outcome. The
    // change is kept until then: it must hold no references.
    void changeQueries(const std::function<void(std::vector<SavedQuery>&)>& change);
    // True while changes wait for the lock held by another program.
    bool queriesWaiting() const { return queriesWait_.waiting(); }
    int findQuery(const QString& name) const;
    void showTopQuery();

    ResultsModel& results() { return results_; }
    ResultsSorter& sorter() { return sorter_; }
    ListExaminer& examiner() { return examiner_; }
    QTreeView* resultsList() const { return resultsList_; }
    ResultsCommands& resultsCommands() const { return *resultsCommands_; }
    int driveCount() const { return static_cast<int>(driveBoxes_.size()); }
    bool searching() const;

protected:
    bool respond(int command) override;
    std::optional<bool> enable(int command) override;
    void reject() override; // Esc: the main dialog stays open

private:
    void buildDriveBoxes();
    QString driveString() const;
    void takeFoundFiles();
    void setTotalsLine(const QString& text);
    void showQueryName(const QString& name);
    void listQueryNames();
    void fillForm(const SavedQuery& query);
    void setUpResultsList();
    void showSelectAllNext(bool selectAllNext);
    std::optional<storefile::Problem> writePendingQueries();
    void queriesWritten(const std::optional<storefile::Problem>& problem);

    bool selectAllNext_ = true; // the Select All button reads "Select A~ll"
    bool inSelectAll_ = false;
    QComboBox* nameCombo_;
    QLineEdit* templatesEdit_;
    QLineEdit* queryEdit_;
    QTreeView* resultsList_;
    QLabel* progressLine_;
    QLabel* selectedLine_;
    QLabel* totalsLine_;
    QPushButton* doItButton_;
    QPushButton* deleteButton_;
    QPushButton* saveButton_;
    QPushButton* selectAllButton_;
    std::vector<QCheckBox*> driveBoxes_;
    ResultsCommands* resultsCommands_ = nullptr; // owned by the results list
    std::vector<SavedQuery> queries_; // entry i belongs to item i of the name box
    SavedQuery shownQuery_;           // the entry the form was last filled from
    std::vector<std::function<void(std::vector<SavedQuery>&)>> pendingQueryChanges_; // not in the file yet
    storefile::LockWait queriesWait_{this, [this] { return writePendingQueries(); },
                                     [this](const std::optional<storefile::Problem>& problem) {
                                         queriesWritten(problem);
                                     }};

    ResultsModel results_;
    ResultsSorter sorter_{results_}; // the order shown
    ListExaminer examiner_{results_}; // fills in the entries of an opened list
    QTimer progressTicker_;  // command 121 every 500 ms while a search runs
    QTimer batchTicker_;     // takes found files every 50 ms while a search runs
    int progressStep_ = 0;
    std::int64_t files_ = 0;
    std::int64_t bytes_ = 0;
};

} // namespace sifterly
