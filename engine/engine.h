// The Sifterly search engine: date and time codes, the current-file record,
// the query lexer and evaluator, name templates and the drive scanner.
//
// The engine is a set of functions over engine-wide variables. A front end
// starts a search with scanAll(); the scanning thread calls back into the
// three functions at the bottom of this header, which every front end
// defines itself. One search and one evaluation exist at a time.
//
// A search may also ask for what files hold (setContentsFilter below): a
// file is then read only once its name matched and the front end's query
// holds for it, on the walk's threads, and reported in walk order still.
//
// The engine's files by stage (docs/ARCHITECTURE.md follows a search
// through them, thread by thread):
//   query   lexer.cpp    the query text cut into tokens, read once (tokens.h)
//           parser.cpp   getExp..getPrim: evaluates as it parses
//   record  dates.cpp    the current-file record, date and time codes
//   names   templates.cpp  cmptmpl, name templates
//           nametemplate   a template as the walk and the index match it
//   walk    scanner.cpp  scanAll and the scanning thread, Delivery in walk order
//           treewalk.h   one tree for one template, for a search or an index
//           walkqueue    directories shared out to the walkers
//           dirhandles   open directory handles within a budget
//           readpace     whether reads wait on the disk, so helpers join
//   contents contents.cpp  the contents filter: files read on the walk's threads
//   index   index/       each user's index of a drive: build, store, journal, answer
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace sifterly {

// Every query value: sizes, date codes, time codes, numbers, truth values.
// Sums wrap modulo 2^64 without undefined behaviour.
using Value = std::int64_t;

// ---------------------------------------------------------------- entries

enum FileAttribute : unsigned {
    FILE_READONLY = 0x01, // the owner has no write permission
    FILE_HIDDEN = 0x02,   // the name begins with '.'
    FILE_SYSTEM = 0x04,   // neither a regular file nor a directory
    FILE_DIRECTORY = 0x10,
};

struct IndexHit;

// One directory entry as the walk reports it. The name points into the
// engine's own buffers and is valid only during the callback.
struct FILEFINDBUF3 {
    std::int64_t cbFile = 0;
    LocalStamp creation;   // birth time where the file system keeps it, else last write
    LocalStamp lastAccess;
    LocalStamp lastWrite;
    unsigned attrFile = 0; // FileAttribute bits
    std::string_view name;
    // With a contents filter: the line of the file's first match, without
    // its line end, at most 1024 bytes of it around the match (the bytes as
    // the file holds them, not necessarily UTF-8). Empty otherwise. Valid
    // only during the callback, like the name.
    std::string_view matchingLine;
    // Where the file sits in the index it was answered from (see IndexHit
    // below); nullptr for a walked file, and for one the search inspected
    // anew (a query reading access times), whose values the index lacks.
    // Valid only during the callback.
    const IndexHit* indexHit = nullptr;
};

// ------------------------------------------------ current-file record

extern Value currSize, currCDate, currWDate, currADate, currCTime, currWTime, currATime;
// True while the drive being scanned keeps no creation or last-access times.
extern bool FAT;

// Day count with 1 January 1900 as day 1; every year divisible by four
// (counted from 1900) is a leap year. Months outside 1..12 never index past
// the month tables: months below 1 add no days, months above 12 add a year.
Value codeDate(int yearsSince1900, int month, int day);
// (hours * 64 + minutes) * 64 + seconds, without range checks.
Value codeTime(int hours, int minutes, int seconds);
// Days in a month by the same leap rule, 0 for a month outside 1..12.
int monthLength(int yearsSince1900, int month);

void SetVars(const FILEFINDBUF3& entry);
Value getSize();
Value getCDate();
Value getWDate();
Value getADate();
Value getCTime();
Value getWTime();
Value getATime();
Value getToday(); // date code of the local date, read from the clock
Value getTime();  // time code of the local time of day

// ------------------------------------------------------------- lexer

// Token kinds as currTok holds them (11 is not used).
enum TokenKind : int {
    TOK_ERROR = -1,
    TOK_AND = 0,
    TOK_OR = 1,
    TOK_NOT = 2,
    TOK_SIZE = 3,
    TOK_CDATE = 4,
    TOK_END = 5,
    TOK_NUMBER = 6,
    TOK_MINUS = 7,
    TOK_PLUS = 8,
    TOK_CLOSE = 9,
    TOK_OPEN = 10,
    TOK_WDATE = 12,
    TOK_ADATE = 13,
    TOK_EQ = 14,
    TOK_LT = 15,
    TOK_GT = 16,
    TOK_GE = 17,
    TOK_LE = 18,
    TOK_DATE = 19,
    TOK_TODAY = 20,
    TOK_ATIME = 21,
    TOK_CTIME = 22,
    TOK_WTIME = 23,
    TOK_NOW = 24,
    TOK_TIME = 25,
};

extern const char* tokPtr; // next unread byte of the NUL-terminated query
extern std::string token;  // text of the current token, never cut
extern int currTok;        // TokenKind of the current token

// Reads the next token: from tokPtr, or from the prepared query being
// evaluated (see evaluateQuery below), which leaves tokPtr alone. A token
// the lexer refuses is reported through error() when it is reached.
int getToken();

// One token as the lexer read it, with what the parser needs of it later.
struct QueryToken {
    int kind = TOK_END; // TokenKind; TOK_ERROR for text the lexer refuses
    // TOK_ERROR: the lexer's error code. A literal: the error reading its
    // value gives once a primary takes it, or 0. Otherwise 0.
    int error = 0;
    Value value = 0;  // a literal's value (0 when it cannot be read)
    std::string text; // empty for the end token
};

// A query read once: its tokens in order, the end token last (never
// empty). Evaluating it walks these tokens instead of the text, so a
// search lexes its query once, not once per file.
struct PreparedQuery {
    std::vector<QueryToken> tokens = {QueryToken{}};
};

// Reads the NUL-terminated query to its end. Reports nothing: each error
// is reported when an evaluation reaches the token, as with the text.
PreparedQuery prepareQuery(const char* query);

// ------------------------------------------------ parser and evaluator

// Error codes, the index into table.
enum QueryError : int {
    ERR_BAD_CHAR = 1,
    ERR_NOT_KEYWORD = 2,
    ERR_CLOSE_NEEDED = 3,
    ERR_BAD_DATE = 4,
    ERR_BAD_TIME = 5,
    ERR_UNKNOWN_TOKEN = 6,
    ERR_FAT = 7,
    ERR_NUMBER_TOO_LARGE = 8,
    ERR_TOO_DEEP = 9,
};
extern const char* const table[10]; // messages by error code; [0] is unused

// Parentheses and NOTs nested deeper than this are a query error, so that
// no query text can exhaust the stack.
inline constexpr int kMaxNesting = 256;

Value getExp();
Value getTerm();
Value getNumber();
Value getPrim();
// Formats "<message>:  <token>", hands it to Error() and sets currTok to
// TOK_ERROR; the evaluation goes on but its outermost getExp() yields 0.
void error(int code);

// The three steps of one evaluation: point tokPtr at the query, read the
// first token, evaluate. True when the current file matches.
bool evaluateQuery(const char* query);
// The same over a prepared query, with the same result, the same errors in
// the same order and the same token text left over, but without reading
// the text again or allocating (once token has grown to the longest one).
bool evaluateQuery(const PreparedQuery& query);

// --------------------------------------------------------- templates

// 1 when the upper-cased name matches the template, where '*' stands for
// any run of bytes. With flag 0 the template is matched as if it began
// with '*'.
int cmptmpl(std::string_view name, std::string_view tmpl, int flag);

// ----------------------------------------------------------- scanner

extern std::string scanDisk;           // drive string of the running search
extern std::string exten;              // upper-cased template list
extern std::atomic<unsigned long> ti;  // non-zero while a search runs
extern std::atomic<char> currDisk;     // drive letter being scanned, as given
// Threads that read directories for the next search, besides the scanning
// thread; 0 (the default) means one per online core. While reads wait on
// the disk, two helpers per such thread read too.
extern std::atomic<unsigned> scanThreads;

// Copies both strings, upper-cases the templates and starts the scanning
// thread. Must not be called while ti is non-zero. Returns false (and
// starts nothing, errno telling why) when no thread can be started.
bool scanAll(std::string_view templates, std::string_view drives);
// Why the last search ended before it had walked everything: read it in
// Stop() or once waitScan() has returned.
enum class ScanFailure {
    None,
    OutOfMemory, // a thread of the search could not allocate; what was reported before stands
};
ScanFailure scanFailure();
// Ends a running search from outside: asks the scanning thread to stop and
// waits for it. No callback follows and Stop() is not called. Must not be
// called from the scanning thread itself.
void endScan();
// Waits until the scanning thread has ended.
void waitScan();

// The body of the scanning thread.
void _scanAll();
// Sets FAT for the drive mapped to the letter; leaves it unchanged when the
// drive's root cannot be queried. False when the letter names no drive.
bool SetFSType(char drive);
// Walks the tree below a drive's root (a path ending in '/') for one
// template: each directory's matching files, then its subdirectories.
void scanDir(std::string_view rootPath, std::string_view tmpl);

// --------------------------------------------------- contents filter

// How the text of a contents filter is matched against a file's bytes.
struct ContentsOptions {
    bool regex = false;      // a regular expression (PCRE2 syntax), else a fixed text
    bool ignoreCase = false; // ASCII letters match in either case
};

// The front end's verdict on the current file: whether its query holds.
// With a contents filter, the scanning thread asks it, in walk order, for
// each file whose name matched, with the record loaded, before the file is
// read; the front end evaluates its query here (reporting errors through
// Error() as usual) instead of in addString.
using QueryVerdict = bool (*)();

// Filters the searches started from now on by contents (the text is
// copied): a file is reported only when its bytes hold the text (or a
// match of the pattern, '^' and '$' at line ends). Matching is on bytes,
// whatever the encoding, ASCII letters folded with ignoreCase; every match
// of up to 64 KiB is found, also across the edges of the reading buffer
// (256 KiB per thread); the holes of sparse files are skipped. Files are
// read on the walk's threads, but addString still comes in walk order,
// only for files whose verdict held and whose contents matched, with the
// record loaded again and entry.matchingLine set; the front end does not
// evaluate its query there. A query error can only arise at the first file
// of a walk (no value of a file decides it), before any file of that walk
// is offered, so no report of that walk follows the error. A file that
// cannot be read, or is no longer the regular file the walk inspected,
// holds nothing, silently. A queryHolds of nullptr counts every file's
// query as holding. Returns the pattern library's message for a bad
// pattern (the filter is then left as it was), else nullopt. Not while a
// search runs.
//
// A desktop's feed, say, sets it before scanAll and clears it for a search
// without one:
//     if (auto bad = setContentsFilter(text, {regex, !matchCase}, &queryHolds)) show(*bad);
//     ... scanAll(templates, drives);
// with queryHolds() returning !failed && evaluateQuery(query), and its
// addString keeping every file it is given (and entry.matchingLine).
std::optional<std::string> setContentsFilter(std::string_view text, ContentsOptions options,
                                             QueryVerdict queryHolds);
// Searches from now on report files whatever they hold, as without a filter.
void clearContentsFilter();
// ------------------------------------------------------------- index

// Why a drive is walked instead of answered from its index.
enum class WalkReason {
    NoUsableIndex,    // none yet, or damaged, foreign or unreadable
    ServiceBehind,    // sifterly-indexd is bringing it up to date
    ServiceStopped,   // sifterly-indexd saw changes it lacks, then ended
    Unwatched,        // sifterly-indexd cannot watch the drive
};

// Each user's own index of a drive (engine/index/): what a walk of the
// drive with the template * finds, in walk order, with sizes and times, so
// that a search can be answered without walking. Every file read from it
// goes through SetVars and addString like a walked one.
struct IndexOptions {
    // Answer each drive of the searches from its index where it is usable,
    // and walk the others. A search with a contents filter walks, since
    // its files are read on the walk's threads.
    bool use = false;
    // The query addString evaluates, when it is one (else nullptr): rows
    // it cannot match by their stored size and write date are passed over
    // once a row of the template has been evaluated, and when it reads
    // last-access dates or times every file whose name matches is inspected
    // again before it is reported, as the kernel updates those lazily.
    const PreparedQuery* query = nullptr;
    // Told on the scanning thread, before a drive is walked instead, why.
    void (*walkingInstead)(char drive, const std::string& why, WalkReason reason) = nullptr;
    // Told on the scanning thread, before a drive is answered from an index
    // that sifterly-indexd kept fresh until it ended without a clean stop:
    // changes since then are not in it.
    void (*unkeptIndex)(char drive) = nullptr;
    // The front end reads nothing of a found file but its path. When the
    // query reads no file value either, the index's values are neither
    // checked nor read: a name search touches the names alone.
    bool pathsOnly = false;
};
extern IndexOptions searchIndex; // set before scanAll()

// A drive's index as one search mapped it. It stays mapped, and its files
// readable below, while any reference to it lives: a front end may keep
// hits for as long as it shows them, even after a newer index of the drive
// has been renamed into place.
class IndexedFiles;
using IndexedFilesRef = std::shared_ptr<const IndexedFiles>;

// A file's place in an index: enough to read its path, name, size and
// times back from the mapped file, in a few bytes instead of a copy.
struct IndexPlace {
    std::uint32_t dir = 0;        // its directory, in walk order
    std::uint32_t file = 0;       // its number, in walk order
    std::uint32_t nameOffset = 0; // where its name is kept
};

// What addString is told of a file answered from an index.
struct IndexHit {
    const IndexedFilesRef& files;
    IndexPlace place;
};

// Reading a kept place back; the place must come from a hit of `files`.
// The values are those the index holds (seconds since the epoch): those
// the search evaluated.
struct IndexedValues {
    std::int64_t size = 0;
    std::int64_t writeTime = 0;
    std::int64_t birthTime = 0;
};
std::string_view indexedName(const IndexedFiles& files, IndexPlace place);
// The drive's directory (ending in '/') and the file's directory below it
// (ending in '/', empty for the drive's own): the path is the three joined.
std::string_view indexedRoot(const IndexedFiles& files);
std::string_view indexedDirPath(const IndexedFiles& files, std::uint32_t dir);
IndexedValues indexedValues(const IndexedFiles& files, IndexPlace place);
std::uint64_t indexedFileCount(const IndexedFiles& files);
// The same for two mappings of one index file's content, so that what is
// worked out once for an index (say the collation order of its names) can
// be kept across searches; differs between files of different content.
std::uint64_t indexedIdentity(const IndexedFiles& files);
std::uint64_t indexedDirCount(const IndexedFiles& files);
// Every file's name offset in file order, for work over the whole index
// (say ranking the names once, in parallel, through indexedName).
std::vector<std::uint32_t> indexedNameOffsets(const IndexedFiles& files);

struct IndexUpdate {
    enum Outcome {
        Written,
        Unchanged,
        NoDrive,
        Failed,
        KeptByService, // sifterly-indexd keeps it fresh: nothing done
        Stopped,       // asked to stop during the walk: nothing written
    };
    Outcome outcome = Failed;
    std::uint64_t files = 0;
    std::string root;  // the drive's directory
    std::string path;  // the index file
    std::string error; // why it failed
    // A refresh found a file with other names (hard links) changed: the
    // rows of those names, in directories that did not change, may not be.
    bool otherNamesStale = false;
};
// Walks the drive mapped to the letter and replaces its index unless
// nothing changed. Independent of any search. Without `service`, a drive
// the running sifterly-indexd keeps is left to it (KeptByService), and
// any mark it left on a drive when it ended is removed once the index is
// written (the index then holds what is there now).
IndexUpdate updateIndex(char drive, bool service = false, const std::atomic<bool>* stop = nullptr);

// What a search from the index would make of a drive now, judged cheaply
// enough for every keystroke: the drive's mark, whether sifterly-indexd
// runs, and the index file's header, not its body. A search still checks
// the whole file and walks a drive whose index proves damaged, telling
// searchIndex.walkingInstead.
struct IndexState {
    bool usable = false;
    WalkReason reason = WalkReason::NoUsableIndex; // why it would be walked, unless usable
    std::string why;                               // the detail of that, unless usable
    std::int64_t builtAt = 0; // when the index was written, in seconds since the epoch
    bool kept = false;        // sifterly-indexd keeps it fresh and is running
    bool unkept = false;      // sifterly-indexd kept it until it ended without a clean stop
};
IndexState indexState(char drive);

// Maps a drive's index and checks it whole, as the first search from it
// would, and keeps it for the searches to come: a program that searches
// at every key calls this ahead, on a thread of its own, so that the first
// key finds the index ready. A drive without a usable index is left alone
// (its search says why). Safe beside a running search.
void readyIndex(char drive);

// What happened to a directory's entry: made (created or moved in), so
// that its place among the directory's entries is new, or only written,
// touched or removed, which leaves the others where they were.
enum class EntryEvent { Made, Changed };

// What changed on a drive since its index was written, as a watch of its
// directories saw it. Paths are below the drive's directory and end in
// '/'; the drive's own is "".
struct DriveChanges {
    std::set<std::string> listed; // entries came, went, were written or touched: read again
    std::set<std::string> whole;   // read again with all below them (new, moved, mode changed)
    // Of some listed directories, the names of the entries that changed,
    // each made or not: their other files keep the values the index holds,
    // which saves examining every file of a directory for one that changed,
    // and where no entry made is there now, the directory is not listed
    // again. A listed directory not named here is read whole.
    std::map<std::string, std::map<std::string, EntryEvent, std::less<>>, std::less<>> names{};
    std::size_t namesHeld = 0; // over all directories, so that a flood of changes stays small

    // Notes that the entry `name` of the directory at `path` came, went,
    // was written or touched. Past a bound (per directory, and in all) the
    // directory is read whole instead.
    void noteEntry(const std::string& path, std::string_view name, EntryEvent event = EntryEvent::Made);
};

// Told of every directory a refresh reads, open on `fd`, before reading
// it, so that a watch on it sees whatever changes after. False ends the
// refresh (Failed) with `why`.
class DirectoryWatcher {
public:
    virtual bool entering(int fd, std::string_view path, std::string& why) = 0;

protected:
    ~DirectoryWatcher() = default;
};

// Brings the drive's index up to date from the index as it stands and the
// directories that changed since it was written: those are read again by
// the walk's rules, the rest is copied, so that the file holds what
// updateIndex would write now. Fails (the index left as it was) when the
// index is missing or unsound, or the drive cannot be opened. For
// sifterly-indexd.
IndexUpdate refreshIndex(char drive, const DriveChanges& changes, DirectoryWatcher& watcher,
                         const std::atomic<bool>& stop);

// ------------------------------------------------ keeping indexes fresh
//
// sifterly-indexd keeps the indexes of some drives fresh. While it runs it
// holds a lock on indexServiceLockPath() (probed by searches, never taken
// by them), and beside each index it keeps a small mark saying whether the
// index holds every change it has seen. A search answers from an index
// only when it is Current, or Changed in the files of some of its
// directories alone while the service runs (those are then read as they
// are now); a drive marked otherwise is walked, also after the service has
// ended, until it or --update-index brings the index up to date. An index
// without a mark is used as of its time.
enum class IndexMark {
    Current,    // holds every change seen
    Changed,    // changes seen that it does not hold yet
    Rescanning, // being checked against the drive (a start, lost events)
    Unwatched,  // the drive cannot be watched; the detail says why
};
// Writes the mark of the drive directory's index (mode 0600, renamed into
// place, so that a reader sees the old mark or the new one whole; not
// synced, as a start always rescans). 0, or an error for
// platform::storeErrorText. A Changed mark may name the only directories
// (paths below the drive's directory, ending in '/') whose files changed,
// with no directory made, gone or moved.
int markIndex(const std::string& root, IndexMark mark, const std::string& detail = {},
              const std::set<std::string>& changedIn = {});
// Removes the mark: the index is then used as of its time.
void unmarkIndex(const std::string& root);
// The directory of the indexes (empty without a cache directory), made
// private with its tag when missing; "" or why it cannot be.
std::string prepareIndexDirectory(std::string& directory);
std::string indexServiceLockPath();

// ------------------------------------- callbacks every front end defines

// A file whose name matched (and, with a contents filter, whose verdict
// held and whose contents matched); the record is loaded. The path
// (NUL-terminated after its last byte) and the entry belong to the engine
// and are reused as soon as the call returns.
void addString(std::string_view path, const FILEFINDBUF3& entry);
// Every drive has been walked for every template, or the search has ended
// itself early (scanFailure() tells why); ti is already 0.
void Stop();
// A query error message, valid during the call.
void Error(const char* message);

} // namespace sifterly
