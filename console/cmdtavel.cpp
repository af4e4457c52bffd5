/*
 * Turns arguments and one query line into a search whose matching paths are written to standard
 * output through one shared buffer. runCmdtavel parses the arguments, sets the globals below and
 * the engine's settings, starts the scan, waits for it and flushes. addString and Error, at the
 * end, use those same globals, so the query, template list and terminator must be in place before
 * scanAll runs. Argument errors come back as exit statuses, while a failed write or a query error
 * ends the process on the spot.
 */
#include "console/cmdtavel.h"

#include "console/output.h"
#include "engine/engine.h"
#include "platform/drives.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sifterly::console {
namespace {

constexpr const char* kUsage =
    "Usage: cmdtavel [-0] [-i] [-j N] [-e TEXT [-E] [-y]] drives mask1 [mask2] ...\n"
    "       cmdtavel [-j N] --update-index drives\n";
constexpr const char* kHelp =
    "Prints the path of every file on the drives whose name matches a mask and\n"
    "that satisfies the query read from the first line of standard input.\n"
    "\n"
    "  drives    drive letters to search, in order (see SIFTERLY_DRIVES)\n"
    "  mask      a name template; '*' stands for any run of characters\n"
    "  -0        end each path with a NUL byte instead of a newline\n"
    "  -i, --index\n"
    "            answer from each drive's index (see --update-index); a drive\n"
    "            without a usable one, or one whose index sifterly-indexd marks\n"
    "            as behind, is walked, with a note on standard error; with -e\n"
    "            every drive is walked\n"
    "  -j N      read directories, and files for -e, on N threads (default: one\n"
    "            per online core);\n"
    "            the output is the same for every N\n"
    "  -e TEXT, --contains TEXT\n"
    "            print only files whose bytes hold TEXT; a file is read only\n"
    "            when its name and the query match\n"
    "  -E, --regex\n"
    "            TEXT is a regular expression (PCRE2 syntax), '^' and '$' at\n"
    "            line ends\n"
    "  -y, --ignore-case\n"
    "            letters A to Z in TEXT match in either case\n"
    "  --update-index drives\n"
    "            build or refresh the indexes of the drives, then end (drives\n"
    "            a running sifterly-indexd keeps are left to it)\n"
    "  --help    show this text\n"
    "  --version show the version\n"
    "\n"
    "Example: echo 'SIZE > 10000 AND WDATE >= TODAY - 7' | cmdtavel C '*.txt'\n"
    "         echo 'WDATE >= TODAY - 7' | cmdtavel -y -e timeout C '*.log'\n"
    "Exit status: 0 search completed, 1 query error, 2 usage error,\n"
    "3 output could not be written or memory ran out.\n";

// Filled once, before prepareQuery gets its characters, and not changed afterwards.
std::string q;   // the query line
PreparedQuery query; // q, read once for the whole search
// Each mask is followed by one space, so the masks *.txt and *.log give "*.txt *.log " with a
// space at the end.
std::string buf; // the template list
// addString writes this by address with length 1, so a NUL goes out like any other byte.
char terminator = '\n';
Output out(STDOUT_FILENO);

void say(const char* text) { std::fputs(text, stderr); }

// Meaningful only after a write or flush returned Failed, because out.error() keeps the code of
// the last failed write.
void reportWriteFailure() {
    std::fprintf(stderr, "cmdtavel: cannot write the output: %s\n", std::strerror(out.error()));
}

// Output that cannot be written ends the program from whichever thread
// found out; a reader that has gone away needs no message.
[[noreturn]] void endOnWriteFailure(WriteResult result) {
    // A reader such as head that stops early has what it wanted, so the run still counts as
    // completed and ends with status 0.
    if (result == WriteResult::ReaderGone)
        std::_Exit(kExitSearched);
    reportWriteFailure();
    // _Exit runs no destructors and no exit handlers, so globals that other threads may still be
    // using are not torn down under them.
    std::_Exit(kExitCannotWork);
}

// Returns only if the bytes were buffered or written, so callers have no result to check.
void emit(std::string_view bytes) {
    if (const WriteResult result = out.write(bytes); result != WriteResult::Ok)
        endOnWriteFailure(result);
}

// Output has no destructor that flushes, so each normal ending has to come through here or the
// buffered tail is lost.
void flushOutput() {
    if (const WriteResult result = out.flush(); result != WriteResult::Ok)
        endOnWriteFailure(result);
}

// Texts that are the whole output of a run.
int print(std::string_view text) {
    emit(text);
    flushOutput();
    return kExitSearched;
}

// More threads than this would only cost memory.
constexpr unsigned kMostThreads = 1024;

// The views point into argv, which outlives the run, so nothing is copied.
struct Arguments {
    // The first operand is the drives and the rest are masks: at least two entries for a search,
    // none for --update-index.
    std::vector<std::string_view> operands;
    bool nulTerminated = false;
    bool fromIndex = false;
    std::optional<std::string_view> indexDrives; // --update-index
    unsigned threads = 0; // 0: the engine's default
    // Having a value is what switches the filter on: "--contains=" with nothing after it gives an
    // empty text, which still counts as given.
    std::optional<std::string_view> contains;
    ContentsOptions contentsOptions;
};

// Set when the search filters by contents: the query is then evaluated
// before a file is read, in queryHolds(), and not again in addString.
bool contentsFiltered = false;

// Returns the status so that a caller can report and leave in one statement.
int usageError(const std::string& message) {
    std::fprintf(stderr, "cmdtavel: %s\n", message.c_str());
    say(kUsage);
    return kExitUsage;
}

// threads: digit { digit }, from 1 to kMostThreads
std::optional<unsigned> parseThreads(std::string_view text) {
    unsigned value = 0;
    // Four digits hold the value to 9999 at most, so the sum below cannot overflow. "0008" is read
    // as 8, but "00008" is refused for its length.
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // "1025" gets through the digit loop and is refused here, as is "0"; that keeps 0 free to mean
    // the engine's default.
    if (value < 1 || value > kMostThreads)
        return std::nullopt;
    return value;
}

using ArgumentIt = std::vector<std::string_view>::const_iterator;

// contents option: ("-e" | "--contains") TEXT | "-e"TEXT | "--contains="TEXT | "-E" | "--regex"
//                 | "-y" | "--ignore-case"
// False when `option` is none of these; `status` is set when it is one but
// lacks its text.
bool takeContentsOption(ArgumentIt& option, ArgumentIt end, Arguments& args, std::optional<int>& status) {
    // `option` is a reference because a separate TEXT uses up the next argument as well; it is
    // then left on TEXT, and the caller's loop steps past it.
    if (*option == "-E" || *option == "--regex") {
        args.contentsOptions.regex = true;
    } else if (*option == "-y" || *option == "--ignore-case") {
        args.contentsOptions.ignoreCase = true;
    } else if (*option == "-e" || *option == "--contains") {
        // TEXT is taken whatever it looks like, so in "-e -y" the text is "-y". A later -e
        // replaces an earlier one.
        if (std::next(option) == end)
            status = usageError(std::string(*option) + " needs the text to look for");
        else
            args.contains = *++option;
    } else if (option->starts_with("--contains=")) {
        args.contains = option->substr(std::string_view("--contains=").size());
    } else if (option->starts_with("-e")) {
        // The exact "-e" was handled above, so something follows here: "-etimeout" gives
        // "timeout".
        args.contains = option->substr(2);
    } else {
        return false;
    }
    // True also when the text was missing, so the caller has to look at `status` before going on.
    return true;
}

// arguments: "--help" | "--version" | { "-0" | "-i" | "--index" | "--update-index" drives
//            | "-j" threads | "-j"threads | contents option } ["--"] [drives mask { mask }]
// Returns an exit status when the arguments alone decide the run.
std::optional<int> parseArguments(int argc, char** argv, Arguments& args) {
    std::vector<std::string_view> all(argv + 1, argv + argc);
    // Recognised only as the first argument; after another option, "--help" is reported as
    // unknown.
    if (!all.empty() && all.front() == "--help")
        return print(std::string(kUsage) + kHelp);
    if (!all.empty() && all.front() == "--version")
        return print("cmdtavel (Sifterly) " SIFTERLY_VERSION "\n");
    ArgumentIt operand = all.begin();
    std::optional<int> status;
    // Stops at the first argument that is not an option, so a "-0" after the drives is a mask. A
    // lone "-" is an operand too.
    for (; operand != all.end() && operand->size() > 1 && operand->front() == '-'; ++operand) {
        if (*operand == "--") {
            // The break skips the loop's own increment, so "--" is stepped over here.
            ++operand;
            break;
        }
        if (*operand == "-0") {
            args.nulTerminated = true;
        } else if (*operand == "-i" || *operand == "--index") {
            args.fromIndex = true;
        } else if (*operand == "--update-index") {
            // Moves on to the drives; the loop's increment then passes them.
            if (++operand == all.end())
                return usageError("--update-index needs the drives to index");
            args.indexDrives = *operand;
        } else if (operand->starts_with("-j")) {
            std::string_view value = operand->substr(2);
            // The increment happens only when nothing is joined to -j: "-j8" stays on its
            // argument, while "-j 8" moves on to "8".
            if (value.empty() && ++operand == all.end())
                return usageError("-j needs a number of threads");
            if (value.empty())
                value = *operand;
            const auto threads = parseThreads(value);
            if (!threads)
                return usageError("-j needs a number of threads from 1 to " + std::to_string(kMostThreads) +
                                  ", not '" + std::string(value) + "'");
            args.threads = *threads;
        } else if (takeContentsOption(operand, all.end(), args, status)) {
            if (status)
                return status;
        } else {
            return usageError("unknown option '" + std::string(*operand) + "'");
        }
    }
    // What remains is the operands. The erase invalidates `operand`, which must not be used below.
    all.erase(all.begin(), operand);
    // Checked after the loop because -y and -E may come before the -e they belong to.
    if (!args.contains && (args.contentsOptions.regex || args.contentsOptions.ignoreCase))
        return usageError("-E and -y need a text to look for (-e TEXT)");
    if (args.indexDrives && !all.empty())
        return usageError("--update-index takes no masks");
    // The operands stay empty in this case, so runCmdtavel must test indexDrives before it touches
    // them.
    if (args.indexDrives)
        return std::nullopt;
    if (all.size() < 2) {
        say(kUsage);
        return kExitUsage;
    }
    args.operands = std::move(all);
    return std::nullopt;
}

// The first line of standard input, whole, without its line end.
std::string readQueryLine() {
    char* line = nullptr;
    std::size_t capacity = 0;
    // Gives -1 at end of input or on an error, and the query is then an empty string.
    const ssize_t length = ::getline(&line, &capacity, stdin);
    // Building from the length keeps NUL bytes inside the line, which runCmdtavel needs to find
    // them.
    std::string text = length > 0 ? std::string(line, static_cast<std::size_t>(length)) : std::string();
    // getline may have allocated the buffer even when it failed, so it is freed in both cases.
    std::free(line);
    // The newline goes first and the carriage return second, so a line ending in "\r\n" loses both
    // and a last line without an end stays whole.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return text;
}

// Handed over as a plain function before the query has been read; it must not be called until
// runCmdtavel has set `query`.
bool queryHolds() { return evaluateQuery(query); }

// A bad pattern is refused before anything is read or searched.
std::optional<int> setUpContentsFilter(const Arguments& args) {
    if (!args.contains)
        return std::nullopt;
    // A value here is the reason for refusal; no value means that the filter was accepted.
    if (const auto bad = setContentsFilter(*args.contains, args.contentsOptions, &queryHolds))
        return usageError("bad pattern '" + std::string(*args.contains) + "': " + *bad);
    // Set only once the filter is in place. Otherwise addString would skip the query with nothing
    // else evaluating it.
    contentsFiltered = true;
    return std::nullopt;
}

// One line per drive, so that a refresh run from a timer leaves a trace.
int updateIndexes(std::string_view drives) {
    // A failed drive does not stop the ones after it, but its status is kept to the end.
    int status = kExitSearched;
    for (const char letter : drives) {
        const IndexUpdate update = updateIndex(letter);
        switch (update.outcome) {
        case IndexUpdate::Written:
        case IndexUpdate::Unchanged:
            std::printf("%c: %s: %llu files, %s %s\n", letter, update.root.c_str(),
                        static_cast<unsigned long long>(update.files),
                        update.outcome == IndexUpdate::Written ? "written to" : "unchanged in", update.path.c_str());
            break;
        case IndexUpdate::KeptByService:
            std::printf("%c: %s: kept fresh by sifterly-indexd, left to it\n", letter, update.root.c_str());
            break;
        case IndexUpdate::Stopped:
        case IndexUpdate::NoDrive:
            std::fprintf(stderr, "cmdtavel: %c names no drive\n", letter);
            break;
        case IndexUpdate::Failed:
            std::fprintf(stderr, "cmdtavel: %c: %s\n", letter, update.error.c_str());
            status = kExitCannotWork;
            break;
        }
    }
    // These lines go through stdio, not `out`, and may sit in its buffer until now. If they cannot
    // be flushed, the status is 3 even when each drive was updated.
    return std::fflush(stdout) == 0 ? status : kExitCannotWork;
}

// Given to the engine as searchIndex.walkingInstead. `why` is printed for two of the reasons only,
// and a reason without a case would print nothing.
void sayWalkingInstead(char drive, const std::string& why, WalkReason reason) {
    switch (reason) {
    case WalkReason::NoUsableIndex:
        std::fprintf(stderr, "cmdtavel: %c: %s; walking it instead (cmdtavel --update-index %c makes a new one)\n",
                     drive, why.c_str(), drive);
        break;
    case WalkReason::ServiceBehind:
        std::fprintf(stderr, "cmdtavel: %c: sifterly-indexd is bringing its index up to date; walking it instead\n",
                     drive);
        break;
    case WalkReason::ServiceStopped:
        std::fprintf(stderr,
                     "cmdtavel: %c: its index lacks changes sifterly-indexd saw before it ended; walking it instead "
                     "(cmdtavel --update-index %c or a new start of sifterly-indexd brings it up to date)\n",
                     drive, drive);
        break;
    case WalkReason::Unwatched:
        std::fprintf(stderr, "cmdtavel: %c: sifterly-indexd cannot watch it (%s); walking it instead\n", drive,
                     why.c_str());
        break;
    }
}

// Unlike the notes above, this one goes with an answer that still comes from the index.
void sayUnkept(char drive) {
    std::fprintf(stderr,
                 "cmdtavel: %c: sifterly-indexd, which kept its index fresh, ended without stopping; answering "
                 "from the index as it was then\n",
                 drive);
}

// The files' contents are read on the walk's threads, so -e walks.
void passOverIndexForContents(Arguments& args) {
    // Has to run before searchIndex.use is set from fromIndex, or -i would still take effect
    // alongside -e.
    if (!args.fromIndex || !args.contains)
        return;
    std::fprintf(stderr, "cmdtavel: -e reads the files themselves, so the drives are walked, not answered from "
                         "their indexes\n");
    args.fromIndex = false;
}

void warnAboutDriveMap() {
    // Built here only to list the rejected entries; a bad entry is a warning and the run goes on.
    const platform::DriveMap drives = platform::DriveMap::fromEnvironment();
    for (const std::string& entry : drives.rejected())
        std::fprintf(stderr, "cmdtavel: SIFTERLY_DRIVES: ignoring '%s' (expected LETTER=DIRECTORY)\n",
                     entry.c_str());
}

} // namespace

int runCmdtavel(int argc, char** argv) {
    // Comes first because --help and --version already write while the arguments are parsed. By
    // default the signal would kill the process before Output could report ReaderGone.
    std::signal(SIGPIPE, SIG_IGN); // a closed pipe shows up as EPIPE instead
    Arguments args;
    if (const auto status = parseArguments(argc, argv, args))
        return *status;
    // Done before standard input is read, so a bad pattern is reported without waiting for a
    // query.
    if (const auto status = setUpContentsFilter(args))
        return *status;
    passOverIndexForContents(args);
    warnAboutDriveMap();
    if (args.nulTerminated)
        terminator = '\0';
    // Set ahead of the branch below because -j applies to --update-index as well as to a search.
    scanThreads = args.threads;
    // An index update needs no query, so it returns without reading standard input.
    if (args.indexDrives)
        return updateIndexes(*args.indexDrives);
    // Starts at the second operand, as the first holds the drives.
    for (auto mask = args.operands.begin() + 1; mask != args.operands.end(); ++mask)
        buf.append(*mask).push_back(' ');
    q = readQueryLine();
    // prepareQuery gets a C string, which ends at the first NUL; without this check the rest of
    // the line would be dropped silently and a different query run.
    if (q.find('\0') != std::string::npos) {
        say("cmdtavel: the query line holds a NUL byte\n");
        return kExitUsage;
    }
    query = prepareQuery(q.c_str());
    searchIndex.use = args.fromIndex;
    // The address of a global, so it stays valid for as long as the scan runs.
    searchIndex.query = &query;
    // addString ignores its second argument, so a path is all it needs.
    searchIndex.pathsOnly = true;
    searchIndex.walkingInstead = sayWalkingInstead;
    searchIndex.unkeptIndex = sayUnkept;
    if (!scanAll(buf, args.operands.front())) {
        std::fprintf(stderr, "cmdtavel: cannot start the search: %s\n", std::strerror(errno));
        return kExitCannotWork;
    }
    // The flush below is right only after the scan has ended, since addString fills the same
    // buffer.
    waitScan();
    flushOutput();
    // Asked after the flush, so paths found before memory ran out are written ahead of the
    // message.
    if (scanFailure() == ScanFailure::OutOfMemory)
        return outOfMemory();
    // A search that matched nothing ends with this status too.
    return kExitSearched;
}

// The paths printed before stay printed, each whole.
int outOfMemory() {
    say("cmdtavel: out of memory; the search ended early\n");
    return kExitCannotWork;
}

} // namespace sifterly::console

namespace sifterly {

void addString(std::string_view path, const FILEFINDBUF3&) {
    // With a contents filter, queryHolds has already evaluated the query for this file, so the
    // path is printed as it comes.
    if (!console::contentsFiltered && !evaluateQuery(console::query))
        return;
    // Path and terminator are two separate writes and Output takes no lock, so calls must not
    // overlap or paths would mix.
    console::emit(path);
    console::emit(std::string_view(&console::terminator, 1));
}

// Nothing to do here: the main thread flushes once the thread has ended.
void Stop() {}

// A query error ends the program at once, with what was found so far; the
// message is given even when that output can no longer be written.
void Error(const char* message) {
    // Calls out.flush directly because flushOutput would end the process on failure, with another
    // status and before the message. ReaderGone adds no message, and the status is 1 whatever the
    // flush returned.
    const console::WriteResult flushed = console::out.flush();
    std::fprintf(stderr, "Error: %s\n", message);
    if (flushed == console::WriteResult::Failed)
        console::reportWriteFailure();
    std::_Exit(console::kExitQueryError);
}

} // namespace sifterly
