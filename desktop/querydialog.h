// The main dialog: search form, drive boxes, the results pane with its
// totals lines, saved queries, and the response table of every command of
// the main window. Its handlers are one line each over the features
// (filecommands/, actions/), which work on the results pane.
#pragma once

#include "desktop/results/pane.h"
#include "desktop/results/searchfeed.h"
#include "desktop/stores/querystore.h"
#include "desktop/typing/typetosearch.h"
#include "desktop/ui/window.h"

#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace sifterly {

class ResultsCommands;

class TQueryDialog : public ui::LayoutDialog {
    Q_OBJECT
public:
    explicit TQueryDialog(QWidget* parent = nullptr);
    ~TQueryDialog() override;

    // Loads the saved queries and builds the drive boxes; run once, after
    // construction.
    void setupWindow();

    // Command handlers, called through the response table.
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
    void copyFiles();
    void moveFiles();
    void deleteFiles();
    void openList();
    void saveListAs();
    // Command 120: the More Actions dialog, then the action it hands back.
    void moreActions();

    // The enabler of the commands on the selection.
    bool enableIfSelection() const;

    ResultsPane& pane() { return pane_; }
    const ResultsPane& pane() const { return pane_; }
    // True while changes to the saved queries wait for the lock that
    // another program holds on their file.
    bool queriesWaiting() const { return queriesWait_.waiting(); }
    ResultsCommands& resultsCommands() const { return *resultsCommands_; }
    int driveCount() const { return static_cast<int>(driveBoxes_.size()); }
    bool searching() const;

    // Type to search (typing/): while every checked drive is answered from
    // its index, an edit of Files: or Query: or a click on a drive box
    // searches again. On unless the user turns it off.
    bool typeToSearch() const { return typing_.on(); }
    void setTypeToSearch(bool on) { typing_.setOn(on); }
    // Whether edits wait for the typing pause to end to be searched.
    bool typedSearchWaits() const { return typing_.waits(); }

protected:
    bool respond(int command) override;
    std::optional<bool> enable(int command) override;
    void reject() override; // Esc: the main dialog stays open

private:
    // Who started the running or last search: a typed one keeps the focus
    // where it is and says its query errors in the source line, not a box.
    enum class SearchStart { Button, Typing };
    void startSearch(SearchStart how);
    void announceCount();

    // A typed search, when the drives let typing search.
    void searchAsTyped();
    void openFirstOrSelected();

    // The pane's notices: the totals lines and the Select All button follow.
    void resultsSelChanged();
    void entriesChanged();
    void updateSelectAllButton();
    void showTotals();
    void showSelectedTotals();
    void showSelectAllNext(bool selectAllNext);

    void buildDriveBoxes();
    void applyDriveMask(std::int32_t mask);
    std::int32_t collectDriveMask() const;
    QString driveString() const;
    // The Containing field and its boxes; bytes shown unchanged stay as read.
    ContentsSearch contentsSearch() const;
    void takeFoundFiles();
    // The end of a search, handled once its last found file is in the list.
    void endSearch();
    // Drops the running search: none of its files or notices come after.
    void dropSearch();
    void showQueryError();
    void setTotalsLine(const QString& text);

    // Saved queries (savedqueries.cpp).
    std::optional<std::int32_t> loadQueries();
    // Applies one change to the saved queries shown at once, and to the
    // store as its file holds it then, with any changes still waiting for
    // the file's lock; the name box then lists the file's outcome. The
    // change is kept until then: it must hold no references.
    void changeQueries(const std::function<void(std::vector<SavedQuery>&)>& change);
    int findQuery(const QString& name) const;
    void showTopQuery();
    void queryChosen();
    void showQueryName(const QString& name);
    void listQueryNames();
    void fillForm(const SavedQuery& query);
    std::optional<storefile::Problem> writePendingQueries();
    void queriesWritten(const std::optional<storefile::Problem>& problem);

    bool selectAllNext_ = true; // the Select All button reads "Select A~ll"
    QComboBox* nameCombo_;
    QLineEdit* templatesEdit_;
    QLineEdit* queryEdit_;
    QLineEdit* containingEdit_;
    QCheckBox* matchCaseBox_;
    QCheckBox* regexBox_;
    QLabel* progressLine_;
    QLabel* selectedLine_;
    QLabel* totalsLine_;
    QLabel* sourceLine_;
    QPushButton* doItButton_;
    QPushButton* deleteButton_;
    QPushButton* saveButton_;
    QPushButton* selectAllButton_;
    std::vector<QCheckBox*> driveBoxes_;
    std::vector<SavedQuery> queries_; // entry i belongs to item i of the name box
    SavedQuery shownQuery_;           // the entry the form was last filled from
    std::vector<std::function<void(std::vector<SavedQuery>&)>> pendingQueryChanges_; // not in the file yet
    storefile::LockWait queriesWait_{this, [this] { return writePendingQueries(); },
                                     [this](const std::optional<storefile::Problem>& problem) {
                                         queriesWritten(problem);
                                     }};

    ResultsPane pane_;
    ResultsCommands* resultsCommands_; // owned by the results list
    QTimer progressTicker_;  // command 121 every 500 ms while a search runs
    QTimer batchTicker_;     // takes found files every 50 ms while a search runs
    QTimer nextTurn_;        // single-shot, 0 ms: takes the found files one turn left waiting
    TypeToSearch typing_{{[this] { searchAsTyped(); }, [this] { return searching(); }, [this] { scanFinished(); },
                          [this] { openFirstOrSelected(); }},
                         this};
    int progressStep_ = 0;
    SearchStart started_ = SearchStart::Button;
    bool ending_ = false;      // the search ended; found files still wait to be listed
    bool queryFailed_ = false; // its end came with a query error
    std::vector<DriveSource> sources_; // what the running or last search answers from
    std::int64_t files_ = 0;
    std::int64_t bytes_ = 0;
};

} // namespace sifterly
