// When typing searches: an edit of Files: or Query:, or a drive box
// clicked, searches again, a first edit at once and a burst of them
// together at the end of a short pause, and Enter and Esc in the two
// fields act on the answer. What a typed search is, and whether the drives
// let it run, is the dialog's, reached through the hooks.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <vector>

class QCheckBox;
class QKeyEvent;
class QLineEdit;

namespace sifterly {

class TypeToSearch : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void()> search;     // searches the form as it reads now
        std::function<bool()> searching;  // whether a search runs
        std::function<void()> stop;       // ends the running search
        std::function<void()> openAnswer; // opens the selected entry, else the first
    };
    explicit TypeToSearch(Hooks hooks, QObject* parent = nullptr);

    // Follows edits of the two fields and clicks on the boxes.
    void watch(QLineEdit& templates, QLineEdit& query, const std::vector<QCheckBox*>& driveBoxes);
    // On unless the user turns it off.
    bool on() const { return on_; }
    void setOn(bool on);
    // Whether edits wait for the pause to end to be searched.
    bool waits() const { return waits_; }
    // Whether the list answers the fields as they read now, so that Enter
    // may open that answer; the dialog says so as it starts a search.
    void setListAnswers(bool answers) { listAnswers_ = answers; }
    // A search ended: an answer that Enter asked for before it came is opened.
    void searchEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void typed();
    void searchNow();
    bool fieldKey(const QKeyEvent& key, QLineEdit& field);

    Hooks hooks_;
    QLineEdit* templates_ = nullptr;
    QLineEdit* query_ = nullptr;
    QTimer pause_; // single-shot: after a typed search, gathers further keys
    bool waits_ = false; // keys came during the pause: search at its end
    bool on_ = true;
    bool listAnswers_ = false;
    bool openWhenAnswered_ = false; // Enter came before the typed search's answer
};

} // namespace sifterly
