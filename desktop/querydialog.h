// The main dialog: search form, drive boxes, results list with totals,
// saved queries, and the handlers of every command of the main window.
#pragma once

#include "desktop/querystore.h"
#include "desktop/resultsmodel.h"
#include "desktop/ui/window.h"

#include <QTimer>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace sifterly {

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

    // Saved queries.
    std::optional<std::int32_t> loadQueries();
    void writeQueries();
    int findQuery(const QString& name) const;
    void showQueryAfterDelete(int index);

    ResultsModel& results() { return results_; }
    QListView* resultsList() const { return resultsList_; }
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
    void fillForm(const SavedQuery& query);

    bool selectAllNext_ = true; // the Select All button reads "Select ~All"
    bool inSelectAll_ = false;
    QComboBox* nameCombo_;
    QLineEdit* templatesEdit_;
    QLineEdit* queryEdit_;
    QListView* resultsList_;
    QLabel* progressLine_;
    QLabel* selectedLine_;
    QLabel* totalsLine_;
    QPushButton* doItButton_;
    QPushButton* deleteButton_;
    QPushButton* saveButton_;
    QPushButton* selectAllButton_;
    std::vector<QCheckBox*> driveBoxes_;
    std::vector<SavedQuery> queries_; // entry i belongs to item i of the name box

    ResultsModel results_;
    QTimer progressTicker_;  // command 121 every 500 ms while a search runs
    QTimer batchTicker_;     // takes found files every 50 ms while a search runs
    int progressStep_ = 0;
    std::int64_t files_ = 0;
    std::int64_t bytes_ = 0;
};

} // namespace sifterly
