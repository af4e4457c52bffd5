/*
 * Reads a store file whole, replaces it under a lock on its directory, and retries from a timer
 * while another program holds that lock. Both read and update resolve the path to a StorePlace
 * first and turn error numbers into a Problem; an empty optional means success. LockWait knows
 * nothing of files: it runs the attempt it was given, reacts only to the kind Locked, and passes
 * any other outcome on to its finished callback.
 */
#include "desktop/stores/storefile.h"

#include "desktop/ui/messagebox.h"
#include "platform/safefile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace sifterly::storefile {
namespace {

// Named as the user knows it: made absolute, its links left as they are.
QString shownPath(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

Problem problemOf(Problem::Kind kind, const QString& path, int error) {
    return {kind, shownPath(path), QString::fromStdString(platform::storeErrorText(error))};
}

// Reading a missing file, or one missing with its directory, is no
// problem; a name that is no regular file cannot be read as a store; any
// other failure to find the file keeps it from being written.
std::optional<Problem> placeProblem(const QString& path, const platform::StorePlace& place, bool reading) {
    const int error = place.error();
    if (error == 0 || (reading && error == ENOENT))
        return std::nullopt;
    // The same error number, say EACCES, is thus Unreadable when reading and Unwritable when
    // updating.
    const bool unreadable = reading || error == platform::kNotRegularFile;
    return problemOf(unreadable ? Problem::Kind::Unreadable : Problem::Kind::Unwritable, path, error);
}

std::string encoded(const QString& path) { return QFile::encodeName(path).toStdString(); }

} // namespace

std::optional<Problem> read(const QString& path, QByteArray& data) {
    data.clear();
    const platform::StorePlace place(encoded(path));
    // A missing file gives no problem but still has an error set, so the second test returns here
    // with the data left empty.
    if (std::optional<Problem> problem = placeProblem(path, place, true); problem || place.error() != 0)
        return problem;
    platform::StoreReader file(place.directoryFd(), place.name());
    if (const int error = file.readAll(data); error != 0)
        return problemOf(Problem::Kind::Unreadable, path, error);
    // Tested only after the bytes are in, so that load() can still show the entries of a file that
    // must not be replaced; update() tests it before reading.
    if (place.refusal() != 0)
        return problemOf(Problem::Kind::Refused, path, place.refusal());
    return std::nullopt;
}

std::optional<Problem> update(const QString& path, const Rewrite& rewrite) {
    const QString directory = QFileInfo(path).absolutePath();
    // Comes before the place is looked up, so that a first save finds a directory to open and
    // lock.
    if (const int error = platform::makeDirectories(encoded(directory)); error != 0)
        return problemOf(Problem::Kind::Unwritable, path, error);
    const platform::StorePlace place(encoded(path));
    if (std::optional<Problem> problem = placeProblem(path, place, false))
        return problem;
    if (place.refusal() != 0)
        return problemOf(Problem::Kind::Refused, path, place.refusal());
    // Lives until the function returns, so reading, rewriting and replacing happen under one lock
    // and no other holder of it can change the file in between.
    const platform::LockedDirectory locked(place.directoryFd());
    // Only EWOULDBLOCK becomes Locked, the one kind LockWait tries again; other lock errors end
    // the update.
    if (locked.error() != 0)
        return problemOf(locked.error() == EWOULDBLOCK ? Problem::Kind::Locked : Problem::Kind::Unwritable, path,
                         locked.error());
    // Declared outside the block so that it alone outlives it: the reader and its buffer are gone
    // before the file is replaced.
    std::string data;
    {
        QByteArray current;
        platform::StoreReader reader(locked.fd(), place.name());
        if (const int error = reader.readAll(current); error != 0)
            return problemOf(Problem::Kind::Unreadable, path, error);
        QString mismatch;
        data = rewrite(std::move(current), mismatch);
        // The mismatch alone tells that the rewrite declined. change() then returns an empty
        // string, which would empty the file if it were written.
        if (!mismatch.isEmpty())
            return notAStore(path, mismatch);
    }
    if (const int error = locked.replace(place.name(), data); error != 0)
        return problemOf(Problem::Kind::Unwritable, path, error);
    return std::nullopt;
}

Problem notAStore(const QString& path, const QString& mismatch) {
    return {Problem::Kind::Refused, shownPath(path), QStringLiteral("it is not a store file (%1)").arg(mismatch)};
}

namespace {
constexpr int kRetryIntervalMs = 50;
constexpr qint64 kPatienceMs = 2000; // before the user is asked
} // namespace

LockWait::LockWait(QWidget* owner, Attempt attempt, Finished finished)
    : owner_(owner), attempt_(std::move(attempt)), finished_(std::move(finished)) {
    retry_.setInterval(kRetryIntervalMs);
    connect(&retry_, &QTimer::timeout, this, &LockWait::tryOnce);
}

void LockWait::start() {
    // Stays set while the box is open too, so a second start() neither resets the patience nor
    // runs a try of its own.
    if (waiting_)
        return;
    waiting_ = true;
    waited_.start();
    tryOnce();
}

void LockWait::tryOnce() {
    const std::optional<Problem> problem = attempt_();
    const bool locked = problem && problem->kind == Problem::Kind::Locked;
    // At 50 ms a step this allows roughly 40 tries; the first one that finds the lock held at 2000
    // ms or later asks the user.
    if (locked && waited_.elapsed() < kPatienceMs) {
        retry_.start();
        return;
    }
    // Stopped before the box is shown, as the timer repeats and a tick could otherwise start
    // another try while the question is open.
    retry_.stop();
    if (locked && retryAfterAsking(*problem)) {
        // Retry grants a fresh 2000 ms, and the next try comes one interval later, not at once.
        waited_.start();
        retry_.start();
        return;
    }
    // Cleared before the callback, so that the callback may call start() again for a further
    // change.
    waiting_ = false;
    finished_(problem);
}

bool LockWait::retryAfterAsking(const Problem& problem) {
    const QString text = QStringLiteral("File \"%1\" is locked by another program.\nRetry waits for it; Cancel "
                                        "leaves the file as it is, and changes made now are not saved to it.")
                             .arg(problem.path);
    return ui::messageBox({owner_, text, QStringLiteral("Locked"), ui::MessageButtons::RetryCancel,
                           ui::MessageIcon::Warning}) == ui::MessageAnswer::Retry;
}

void showProblem(QWidget* owner, const Problem& problem, const QString& unwritableText) {
    // Stands for Locked as well as Unwritable; the problem's own path and reason are not shown in
    // these two cases.
    QString text = unwritableText;
    if (problem.kind == Problem::Kind::Unreadable)
        text = QStringLiteral("Can not read file \"%1\": %2.\nIt is left as it is, and changes made now are not "
                              "saved to it.")
                   .arg(problem.path, problem.reason);
    else if (problem.kind == Problem::Kind::Refused)
        text = QStringLiteral("File \"%1\" is left as it is: %2.\nChanges made now are not saved to it.")
                   .arg(problem.path, problem.reason);
    ui::messageBox({owner, text, QStringLiteral("Error!"), ui::MessageButtons::Ok, ui::MessageIcon::Error});
}

} // namespace sifterly::storefile
