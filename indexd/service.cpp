#include "indexd/service.h"

#include "indexd/refreshpace.h"
#include "indexd/treewatch.h"

#include "engine/engine.h"
#include "platform/safefile.h"
#include "platform/drives.h"
#include "platform/ownerlock.h"
#include "platform/priority.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace sifterly::indexd {
namespace {

using Clock = std::chrono::steady_clock;
// A burst of changes is taken in once it has been quiet this long, or at
// the latest this long after its first change, as the refresh budget
// allows (RefreshPace).
constexpr auto kQuiet = std::chrono::milliseconds(150);
constexpr auto kLongestWait = std::chrono::milliseconds(1000);
// A refresh that could not write the index is tried again after this.
constexpr auto kRetry = std::chrono::seconds(60);
// Changes left waiting this long by a refresh mean it falls behind them.
constexpr auto kBehind = std::chrono::seconds(2);
// While a drive has changes pending, its events are read this often in
// one go rather than as each comes: a wake-up per change would cost more
// than the refreshes. Short enough that the kernel's queue of events
// (16,384 by default) holds what a flood brings meanwhile.
constexpr auto kGather = std::chrono::milliseconds(50);
// At most this many directories are named in a mark as the only ones
// changed: every search reads them, so beyond these the drive is walked.
constexpr std::size_t kMostChangedIn = 16;

constexpr const char* kUsage =
    "Usage: sifterly-indexd [--rescan-interval SECONDS] [--max-watches N] [--max-marks N] [drives]\n";

void say(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("sifterly-indexd: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

Clock::duration threadCpuTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Removes the temporary files of writers that were killed before renaming
// them (".NAME.new-PID"), which nothing else would ever remove.
void removeLeftovers(const std::string& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        const auto mark = name.rfind(".new-");
        if (name[0] != '.' || mark == std::string_view::npos)
            continue;
        const long pid = std::atol(name.substr(mark + 5).data());
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// What a refresh was asked to do, and what came of it.
struct Job {
    bool rescan = false;  // the watches brought in line and the drive walked whole, at idle priority
    DriveChanges changes; // without a rescan: the directories to read again
    Clock::duration cpu{}; // the CPU time a refresh took
    bool watched = true;
    std::string why;      // why the drive cannot be watched
    IndexUpdate update;
};

struct Drive {
    char letter = 0;
    std::string root;
    std::unique_ptr<TreeWatch> watch;
    IndexMark mark = IndexMark::Rescanning;
    // Since it was last marked Current, only the files of these directories
    // changed; nullopt once other changes came, or while not Current since.
    std::optional<std::set<std::string>> changedIn;
    bool markNamesThem = false; // the mark names those directories alone
    bool pending = false;   // changes seen that no refresh has begun to take in
    DriveChanges changes;   // where they are
    bool rescan = false;
    bool behind = false;    // said to have fallen behind the changes
    Clock::duration refreshCost{}; // the CPU time of the last refresh
    RefreshPace pace;
    Clock::time_point firstPending, lastChange;
    std::optional<Clock::time_point> retryAt; // an unwatched or failed drive's next refresh
    std::optional<Clock::time_point> gatherAt; // its events are left queued until then
    bool busy = false;
    std::atomic<bool> done{false}; // set by the refresh's thread as it ends
    std::thread thread;
    Job job;
};

// epoll tags below the drives' (a drive's tag is kDrives + its index).
enum Tag : std::uint64_t { kSignals, kTimer, kJobsDone, kDrives };

class Service {
public:
    explicit Service(const Settings& settings)
        : settings_(settings), budgets_{{WatchKind::Inotify, settings.maxWatches},
                                        {WatchKind::Fanotify, settings.maxMarks}} {}
    ~Service() {
        for (const int fd : {epoll_, signals_, timer_, jobsDone_})
            if (fd >= 0)
                ::close(fd);
    }

    int run();

private:
    bool setUp();
    bool addDrives();
    void watchFd(int fd, std::uint64_t tag, int operation = EPOLL_CTL_ADD, std::uint32_t once = 0) {
        epoll_event event{};
        event.events = EPOLLIN | once;
        event.data.u64 = tag;
        ::epoll_ctl(epoll_, operation, fd, &event);
    }
    void readEvents(std::size_t index);
    void listen(std::size_t index);
    void gatherDue();
    void setMark(Drive& drive, IndexMark mark, const std::string& detail = {}, bool namingChangedIn = false);
    bool noteChangedIn(Drive& drive);
    void nameChangedIn(Drive& drive);
    void take(Drive& drive, const Seen& seen);
    std::optional<Clock::time_point> due(const Drive& drive) const;
    void startDue();
    void start(Drive& drive);
    void finishJobs();
    void finish(Drive& drive);
    void rescanNow(Drive& drive);
    void noteProgress(Drive& drive, Clock::time_point now);
    void armTimer();
    void stop();

    const Settings& settings_;
    std::vector<std::unique_ptr<Drive>> drives_;
    WatchBudgets budgets_;
    std::atomic<bool> stopping_{false};
    platform::OwnerLock lock_;
    platform::FileIdentity store_; // the index directory
    int epoll_ = -1, signals_ = -1, timer_ = -1, jobsDone_ = -1;
};

bool Service::setUp() {
    std::string directory;
    if (const std::string why = prepareIndexDirectory(directory); !why.empty()) {
        say("%s", why.c_str());
        return false;
    }
    if (const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        platform::identify(fd, store_);
        ::close(fd);
    }
    const std::string lockPath = indexServiceLockPath();
    if (const int error = lock_.claim(lockPath, true); error != 0) {
        if (error == EAGAIN)
            say("already running for this user (process %d, lock %s); this copy ends",
                static_cast<int>(platform::OwnerLock::ownerOf(lockPath)), lockPath.c_str());
        else
            say("cannot lock %s: %s", lockPath.c_str(), std::strerror(error));
        return false;
    }
    removeLeftovers(directory);
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr); // threads started later inherit the mask
    signals_ = ::signalfd(-1, &ending, SFD_CLOEXEC);
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    jobsDone_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (signals_ < 0 || timer_ < 0 || jobsDone_ < 0 || epoll_ < 0) {
        say("cannot set up: %s", std::strerror(errno));
        return false;
    }
    watchFd(signals_, kSignals);
    watchFd(timer_, kTimer);
    watchFd(jobsDone_, kJobsDone);
    return addDrives();
}

// Every drive starts marked Rescanning: what changed while no service ran
// is not known.
bool Service::addDrives() {
    const platform::DriveMap map = platform::DriveMap::fromEnvironment();
    const auto now = Clock::now();
    for (const char letter : settings_.drives) {
        const platform::Drive* mapped = map.find(letter);
        if (mapped == nullptr) {
            say("%c names no drive (see SIFTERLY_DRIVES)", letter);
            return false;
        }
        auto drive = std::make_unique<Drive>();
        drive->letter = mapped->letter;
        drive->root = mapped->root;
        drive->watch = std::make_unique<TreeWatch>(drive->root, store_, budgets_);
        drive->pending = drive->rescan = true;
        drive->firstPending = drive->lastChange = now - kLongestWait;
        setMark(*drive, IndexMark::Rescanning);
        watchFd(drive->watch->fd(), kDrives + drives_.size(), EPOLL_CTL_ADD, EPOLLONESHOT);
        drives_.push_back(std::move(drive));
    }
    return true;
}

void Service::setMark(Drive& drive, IndexMark mark, const std::string& detail, bool namingChangedIn) {
    drive.mark = mark;
    drive.markNamesThem = namingChangedIn;
    if (mark == IndexMark::Current)
        drive.changedIn.emplace();
    else if (mark != IndexMark::Changed || !detail.empty())
        drive.changedIn.reset();
    if (const int error = markIndex(drive.root, mark, detail,
                                    namingChangedIn ? *drive.changedIn : std::set<std::string>());
        error != 0)
        say("%c: cannot mark its index: %s", drive.letter, platform::storeErrorText(error).c_str());
}

// The mark comes first, so that searches walk from this moment on.
void Service::take(Drive& drive, const Seen& seen) {
    if (!seen.changes) {
        nameChangedIn(drive);
        return;
    }
    const auto now = Clock::now();
    if (!drive.pending)
        drive.firstPending = now;
    drive.pending = true;
    drive.lastChange = now;
    if (seen.lost) {
        drive.rescan = true;
        say("%c: events were lost; rescanning", drive.letter);
        setMark(drive, IndexMark::Rescanning);
    } else if (const bool more = noteChangedIn(drive);
               drive.mark == IndexMark::Current || (more && drive.markNamesThem)) {
        setMark(drive, IndexMark::Changed);
    } else if (!more) {
        nameChangedIn(drive);
    }
}

// Changes to the files of a few directories, with none made, gone, moved
// or changed in mode, leave searches answering from the index: the first
// change marks the whole drive, and once a reading of its events finds
// none beyond those directories, the mark names them alone, and searches
// read them as they are now. A change beyond them marks the whole drive
// again at once; any other change marks it until it is current again.
// True when the changes reach beyond the directories noted so far.
bool Service::noteChangedIn(Drive& drive) {
    if (!drive.changedIn)
        return true;
    const std::size_t before = drive.changedIn->size();
    drive.changedIn->insert(drive.changes.listed.begin(), drive.changes.listed.end());
    if (!drive.changes.whole.empty() || drive.changedIn->size() > kMostChangedIn)
        drive.changedIn.reset();
    return !drive.changedIn || drive.changedIn->size() != before;
}

void Service::nameChangedIn(Drive& drive) {
    if (drive.mark == IndexMark::Changed && !drive.markNamesThem && drive.changedIn && !drive.changedIn->empty())
        setMark(drive, IndexMark::Changed, {}, true);
}

std::optional<Clock::time_point> Service::due(const Drive& drive) const {
    if (drive.busy)
        return std::nullopt;
    if (drive.pending)
        return drive.pace.allowed(std::min(drive.lastChange + kQuiet, drive.firstPending + kLongestWait),
                                  drive.refreshCost);
    return drive.retryAt;
}

// The first change of a drive is taken as it comes, so that searches walk
// it from then on; while changes keep coming, its events are gathered for
// kGather and read in one go, until a gathering finds none.
void Service::readEvents(std::size_t index) {
    Drive& drive = *drives_[index];
    const Seen seen = drive.watch->read(drive.changes);
    take(drive, seen);
    if (seen.changes)
        drive.gatherAt = Clock::now() + kGather;
    else
        listen(index);
}

// Events wake the service again as each comes.
void Service::listen(std::size_t index) {
    drives_[index]->gatherAt.reset();
    watchFd(drives_[index]->watch->fd(), kDrives + index, EPOLL_CTL_MOD, EPOLLONESHOT);
}

void Service::gatherDue() {
    const auto now = Clock::now();
    for (std::size_t i = 0; i < drives_.size(); ++i)
        if (drives_[i]->gatherAt && *drives_[i]->gatherAt <= now)
            readEvents(i);
}

void Service::startDue() {
    const auto now = Clock::now();
    for (auto& drive : drives_)
        if (const auto when = due(*drive); when && *when <= now)
            start(*drive);
}

// A rescan takes in every change so far; a refresh the ones it is given.
void Service::start(Drive& drive) {
    drive.job = Job{};
    drive.job.rescan = drive.rescan || drive.retryAt.has_value();
    drive.job.changes = std::exchange(drive.changes, {});
    if (drive.job.rescan)
        drive.job.changes = {};
    drive.pending = drive.rescan = false;
    drive.retryAt.reset();
    drive.busy = true;
    drive.done = false;
    drive.thread = std::thread([this, &drive] {
        Job& job = drive.job;
        if (job.rescan) {
            platform::becomeIdle(); // the walk's threads inherit it
            job.watched = drive.watch->resync(job.why);
            job.update = updateIndex(drive.letter, true, &stopping_);
        } else {
            const auto before = threadCpuTime();
            job.update = refreshIndex(drive.letter, job.changes, *drive.watch, stopping_);
            job.cpu = threadCpuTime() - before;
            job.changes = {}; // before the trim: a flood's names take megabytes
        }
        ::malloc_trim(0); // what the walk or the refresh took goes back to the system
        drive.done = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto wrote = ::write(jobsDone_, &one, sizeof one);
    });
}

// A drive marked current again takes its next change as it comes, even
// while a gathering was under way.
void Service::finishJobs() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(jobsDone_, &count, sizeof count);
    for (std::size_t i = 0; i < drives_.size(); ++i) {
        Drive& drive = *drives_[i];
        if (!drive.busy || !drive.done.load())
            continue;
        finish(drive);
        if (drive.mark == IndexMark::Current && drive.gatherAt)
            listen(i);
    }
}

// Changes that came during the refresh keep the drive marked Changed.
void Service::finish(Drive& drive) {
    drive.thread.join();
    drive.busy = false;
    take(drive, drive.watch->read(drive.changes));
    const Job& job = drive.job;
    drive.refreshCost = job.cpu;
    const auto now = Clock::now();
    drive.pace.spent(now, job.cpu);
    if (job.update.outcome == IndexUpdate::Stopped)
        return;
    if (!job.watched) {
        say("%c: cannot watch %s: %s; rescanning it every %d s", drive.letter, drive.root.c_str(), job.why.c_str(),
            settings_.rescanSeconds);
        setMark(drive, IndexMark::Unwatched, job.why);
        drive.retryAt = now + std::chrono::seconds(settings_.rescanSeconds);
        return;
    }
    if (job.update.outcome == IndexUpdate::Failed && !job.rescan) {
        say("%c: %s; rescanning", drive.letter, job.update.error.c_str());
        rescanNow(drive);
        return;
    }
    if (job.update.outcome == IndexUpdate::Failed || job.update.outcome == IndexUpdate::NoDrive) {
        say("%c: %s", drive.letter, job.update.error.c_str());
        setMark(drive, IndexMark::Changed, job.update.error);
        drive.retryAt = now + kRetry;
        return;
    }
    if (job.update.otherNamesStale) {
        rescanNow(drive); // where the file's other names are is not known
        return;
    }
    noteProgress(drive, now);
}

// A refresh that could not be made from the index as it stands (damaged,
// or more directories than the watches allow), or that found a file with
// other names changed, gives way to a rescan.
void Service::rescanNow(Drive& drive) {
    drive.rescan = drive.pending = true;
    drive.firstPending = drive.lastChange = Clock::now() - kLongestWait;
    setMark(drive, IndexMark::Rescanning);
}

// Changes that waited longer than a refresh should take are said once,
// in the log and in the mark; so is catching up with them.
void Service::noteProgress(Drive& drive, Clock::time_point now) {
    if (!drive.pending) {
        if (std::exchange(drive.behind, false))
            say("%c: caught up with the changes", drive.letter);
        setMark(drive, IndexMark::Current);
    } else if (now - drive.firstPending > kBehind && !drive.behind) {
        drive.behind = true;
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(now - drive.firstPending).count();
        say("%c: falling behind the changes (%lld ms); searches walk it meanwhile", drive.letter,
            static_cast<long long>(late));
        setMark(drive, IndexMark::Changed, "falling behind the changes");
    }
}

void Service::armTimer() {
    std::optional<Clock::time_point> next;
    for (const auto& drive : drives_)
        for (const auto when : {due(*drive), drive->gatherAt})
            if (when && (!next || *when < *next))
                next = when;
    itimerspec alarm{};
    if (next) {
        const auto wait = std::max<Clock::duration>(*next - Clock::now(), std::chrono::milliseconds(1));
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        alarm.it_value = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    }
    ::timerfd_settime(timer_, 0, &alarm, nullptr); // all zero: disarmed, nothing wakes us
}

// A drive at rest is left unmarked, so that its index answers as of now
// without a note; one still behind stays marked, so that it is walked.
void Service::stop() {
    stopping_ = true;
    for (auto& drive : drives_) {
        if (drive->busy)
            drive->thread.join();
        if (drive->mark == IndexMark::Current && !drive->busy)
            unmarkIndex(drive->root);
    }
}

int Service::run() {
    if (!setUp())
        return 1;
    for (;;) {
        gatherDue();
        startDue();
        armTimer();
        epoll_event events[16];
        const int count = ::epoll_wait(epoll_, events, 16, -1);
        if (count < 0 && errno != EINTR) {
            say("cannot wait for events: %s", std::strerror(errno));
            stop();
            return 1;
        }
        for (int i = 0; i < count; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag == kSignals) {
                stop();
                return 0;
            }
            if (tag == kTimer) {
                std::uint64_t expirations;
                [[maybe_unused]] const auto got = ::read(timer_, &expirations, sizeof expirations);
            } else if (tag == kJobsDone) {
                finishJobs();
            } else {
                readEvents(tag - kDrives);
            }
        }
    }
}

std::string configPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/sifterly/indexd.conf";
    const char* home = std::getenv("HOME");
    return home != nullptr && home[0] == '/' ? std::string(home) + "/.config/sifterly/indexd.conf" : std::string();
}

// indexd.conf: lines "drives = LETTERS"; '#' begins a comment line.
std::string drivesFromConfig() {
    std::ifstream in(configPath());
    std::string drives;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto equals = line.find('=');
        std::string key = line.substr(0, equals);
        std::erase(key, ' ');
        if (equals == std::string::npos || key != "drives")
            continue;
        drives.clear();
        for (const char c : line.substr(equals + 1))
            if (c != ' ' && c != '\t')
                drives.push_back(c);
    }
    return drives;
}

} // namespace

int parseSettings(int argc, char** argv, Settings& settings, bool& done) {
    done = true;
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--help") {
        std::printf("%s%s", kUsage,
                    "Keeps the indexes of the drives (or of those in the configuration file's\n"
                    "'drives = ' line) fresh for cmdtavel -i. See sifterly-indexd(1).\n");
        return 0;
    }
    if (!args.empty() && args[0] == "--version") {
        std::printf("sifterly-indexd (Sifterly) %s\n", SIFTERLY_VERSION);
        return 0;
    }
    auto arg = args.begin();
    for (; arg != args.end() && (*arg == "--rescan-interval" || *arg == "--max-watches" || *arg == "--max-marks");
         ++arg) {
        const std::string_view option = *arg;
        const bool marks = option == "--max-marks"; // where 0 takes none
        const std::string text = ++arg == args.end() ? std::string() : std::string(*arg);
        const long value = text.empty() || text.find_first_not_of("0123456789") != std::string::npos
                               ? -1 : std::atol(text.c_str());
        if (value < (marks ? 0 : 1)) {
            std::fprintf(stderr, "sifterly-indexd: %.*s needs a number%s\n%s", static_cast<int>(option.size()),
                         option.data(), marks ? "" : " above 0", kUsage);
            return 2;
        }
        if (option == "--rescan-interval")
            settings.rescanSeconds = static_cast<int>(std::min(value, 86400L * 365));
        else if (marks)
            settings.maxMarks = value == 0 ? -1 : value;
        else
            settings.maxWatches = value;
    }
    if (args.end() - arg > 1 || (arg != args.end() && arg->starts_with("-"))) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    settings.drives = arg != args.end() ? std::string(*arg) : drivesFromConfig();
    if (settings.drives.empty()) {
        std::fprintf(stderr, "sifterly-indexd: no drives to keep: name them (sifterly-indexd CD) or in %s\n",
                     configPath().c_str());
        return 2;
    }
    done = false;
    return 0;
}

int runService(const Settings& settings) {
    // Buffers of a refresh or a rescan come from the system and go back to
    // it whole when freed. glibc's default threshold rises with each large
    // buffer freed, after which such buffers stay in the heap in pieces
    // that trimming leaves: the service's memory crept up by megabytes.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    return Service(settings).run();
}

int runIndexd(int argc, char** argv) {
    Settings settings;
    bool done = false;
    const int status = parseSettings(argc, argv, settings, done);
    return done ? status : runService(settings);
}

} // namespace sifterly::indexd
