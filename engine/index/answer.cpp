#include "engine/index/answer.h"

#include "engine/index/hits.h"

#include "engine/index/changedin.h"
#include "engine/index/journal.h"
#include "engine/index/mark.h"
#include "engine/index/narrowing.h"
#include "engine/index/store.h"
#include "engine/nametemplate.h"
#include "engine/treewalk.h"

#include "platform/drives.h"
#include "platform/fileinfo.h"

#include <fcntl.h>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace sifterly {
namespace {

// The names of an index opened without their checksums, checked on a
// thread of their own while the search goes through them: a rare name then
// costs the longer of the two, not both.
class NamesCheck {
public:
    explicit NamesCheck(const index::ImageView& view) : view_(view) {
        if (view.namesChecked())
            return;
        try {
            thread_ = std::thread([this] { check(); });
        } catch (const std::system_error&) {
            problem_ = view_.checkNameChecksums();
        }
    }
    ~NamesCheck() {
        if (thread_.joinable())
            thread_.join();
    }
    NamesCheck(const NamesCheck&) = delete;
    NamesCheck& operator=(const NamesCheck&) = delete;

    // Empty once the names are known sound, else what is wrong. Running
    // out of memory on the checking thread is the search's, as on its own.
    const std::string& verdict() {
        if (thread_.joinable())
            thread_.join();
        if (std::exchange(outOfMemory_, false))
            throw std::bad_alloc();
        return problem_;
    }

private:
    void check() noexcept {
        try {
            problem_ = view_.checkNameChecksums();
        } catch (const std::bad_alloc&) {
            outOfMemory_ = true;
        }
    }

    const index::ImageView& view_;
    std::string problem_;
    bool outOfMemory_ = false;
    std::thread thread_;
};

// Files side by side often share a moment: the last one converted is
// kept, since a local time costs more than the rest of a row.
class StampMemo {
public:
    const LocalStamp& of(std::int64_t moment) {
        if (moment != moment_ || !held_) {
            stamp_ = platform::localStamp(moment);
            moment_ = moment;
            held_ = true;
        }
        return stamp_;
    }

private:
    std::int64_t moment_ = 0;
    bool held_ = false;
    LocalStamp stamp_{};
};

// One template over the whole index: the rows whose names match, each
// loaded into the entry and reported like a walked file.
class TemplateAnswer {
public:
    // The rows of `changedIn`'s directories, and else of the journal's,
    // stand in for the index's.
    TemplateAnswer(const IndexedFilesRef& files, const index::Overlay& changedIn, const std::string& root,
                   const std::atomic<bool>& stop)
        : files_(files), view_(files->view()), names_(view_.section(index::kNames)), namesCheck_(view_),
          path_(root), rootLength_(root.size()), stop_(stop),
          inspect_(searchIndex.query != nullptr && readsAccessTimes(*searchIndex.query)),
          indexValues_(!inspect_ && (!searchIndex.pathsOnly || searchIndex.query == nullptr ||
                                     readsFileValues(*searchIndex.query))),
          narrowing_(indexValues_ ? searchIndex.query : nullptr) {
        const index::Overlay& journal = files->journal().overlay;
        auto fromJournal = journal.begin();
        for (const auto& [dir, rows] : changedIn) {
            for (; fromJournal != journal.end() && fromJournal->first < dir; ++fromJournal)
                replace(fromJournal->first, fromJournal->second);
            if (fromJournal != journal.end() && fromJournal->first == dir)
                ++fromJournal;
            replace(dir, rows);
        }
        for (; fromJournal != journal.end(); ++fromJournal)
            replace(fromJournal->first, fromJournal->second);
        replaced_.push_back({view_.dirs(), view_.files(), view_.files(), nullptr});
    }

    // The first row whose name matches is always evaluated, so that a query
    // error comes at the same file as in the walk. Every value a row needs
    // is checked before the first row is reported: false, with nothing
    // reported, when some turn out damaged.
    bool run(std::string_view tmpl) {
        const NameTemplate name(tmpl);
        evaluated_ = false;
        std::vector<Match> few;
        const bool onlyFew = findFew(name, few);
        problem_ = namesCheck_.verdict();
        if (!problem_.empty())
            return false;
        if (onlyFew) {
            for (const Match& match : few)
                if (indexValues_ && match.fresh == nullptr && !valuesChecked(match.file))
                    return false;
            reportFew(few);
            return true;
        }
        if (indexValues_)
            problem_ = view_.checkValues();
        if (!problem_.empty())
            return false;
        reportAll(name);
        return true;
    }

    const std::string& problem() const { return problem_; }

private:
    // A row of the index, or a fresh one (of the journal, or read now) in
    // place of the rows of the directory whose first file is `file`.
    struct Match {
        std::uint64_t file;
        std::string_view name;
        const index::FileValues* fresh = nullptr;
    };
    // A directory whose fresh rows stand in for its files in the index,
    // [firstFile, endFile).
    struct Replaced {
        std::uint64_t dir, firstFile, endFile;
        const std::vector<index::Row>* rows;
    };
    void replace(std::uint64_t dir, const std::vector<index::Row>& rows) {
        const index::ImageView::Dir record = view_.dir(dir);
        replaced_.push_back({dir, record.firstFile, record.firstFile + record.fileCount, &rows});
    }

    // The rows whose names match, when there are no more of them than value
    // blocks, so that only their blocks are checked; false when there are
    // more, and checking every block costs no more.
    bool findFew(const NameTemplate& name, std::vector<Match>& few) {
        const std::uint64_t most = view_.valueBlocks();
        index::ImageView::Names names = view_.names();
        const Replaced* replaced = replaced_.data();
        for (std::uint64_t file = 0; file < view_.files() && !stopped(); ++file) {
            if (file == replaced->firstFile) {
                for (const index::Row& row : *replaced->rows)
                    if (name.matches(row.name, upperName_) && !keepFew({file, row.name, &row.values}, most, few))
                        return false;
                names.skip(replaced->endFile - file);
                file = (replaced++)->endFile - 1;
                continue;
            }
            const std::string_view fileName = names.next();
            if (name.matches(fileName, upperName_) && !keepFew({file, fileName}, most, few))
                return false;
        }
        return true;
    }
    static bool keepFew(const Match& match, std::uint64_t most, std::vector<Match>& few) {
        if (few.size() == most)
            return false;
        few.push_back(match);
        return true;
    }

    void reportFew(const std::vector<Match>& few) {
        std::uint64_t d = 0;
        for (const Match& match : few) {
            while (match.file >= view_.dir(d).firstFile + view_.dir(d).fileCount)
                ++d;
            if (mayHold(match) && !consider(d, match))
                return;
        }
    }

    void reportAll(const NameTemplate& name) {
        index::ImageView::Names names = view_.names();
        const Replaced* replaced = replaced_.data();
        for (std::uint64_t d = 0; d < view_.dirs(); ++d) {
            const index::ImageView::Dir dir = view_.dir(d);
            if (d == replaced->dir) {
                names.skip(dir.fileCount);
                for (const index::Row& row : *(replaced++)->rows)
                    if (name.matches(row.name, upperName_) && !consider(d, {dir.firstFile, row.name, &row.values}))
                        return;
                continue;
            }
            for (std::uint64_t file = dir.firstFile; file < dir.firstFile + dir.fileCount; ++file) {
                const Match match{file, names.next()};
                // The columns first: under a narrowing query most rows fail
                // them, which costs less to tell than a name.
                if (mayHold(match) && name.matches(match.name, upperName_) && !consider(d, match))
                    return;
            }
        }
    }

    // Whether the row's stored values leave the query open. The first row
    // whose name matches is evaluated whatever they are, and so is a fresh
    // row.
    bool mayHold(const Match& match) const {
        return match.fresh != nullptr || !indexValues_ || !evaluated_ || admitted(match.file);
    }

    // Reports the row of directory `d`; false once the search is stopped.
    bool consider(std::uint64_t d, const Match& match) {
        evaluated_ = true;
        if (stopped())
            return false;
        if (d != pathDir_) {
            path_.resize(rootLength_);
            path_.append(view_.dir(d).path);
            dirLength_ = path_.size();
            pathDir_ = d;
        }
        path_.resize(dirLength_);
        path_.append(match.name);
        if (load(match))
            report(dirLength_, placeOf(d, match));
        return true;
    }

    bool stopped() const { return stop_.load(std::memory_order_relaxed); }
    bool valuesChecked(std::uint64_t file) {
        if (view_.valuesChecked(file))
            return true;
        problem_ = view_.checkValuesOf(file);
        return problem_.empty();
    }
    bool admitted(std::uint64_t file) const {
        return narrowing_.admits(view_.storedSize(file), view_.storedWriteTime(file));
    }

    static bool readsAny(const PreparedQuery& query, std::initializer_list<int> kinds) {
        for (const QueryToken& token : query.tokens)
            if (std::find(kinds.begin(), kinds.end(), token.kind) != kinds.end())
                return true;
        return false;
    }
    static bool readsAccessTimes(const PreparedQuery& query) { return readsAny(query, {TOK_ADATE, TOK_ATIME}); }
    static bool readsFileValues(const PreparedQuery& query) {
        return readsAny(query, {TOK_SIZE, TOK_WDATE, TOK_WTIME, TOK_CDATE, TOK_CTIME, TOK_ADATE, TOK_ATIME});
    }

    // The stored values, or, for queries that read access times, the file's
    // as they are now, or none when nobody reads them; false when it is no
    // longer a regular file.
    bool load(const Match& match) {
        if (inspect_) {
            platform::FileInfo info;
            if (!platform::inspectAt(AT_FDCWD, path_.c_str(), info) || !info.regular)
                return false;
            values_ = index::valuesOf(info);
        } else if (match.fresh != nullptr) {
            values_ = *match.fresh;
        } else if (indexValues_) {
            values_ = view_.values(match.file);
        }
        return true;
    }

    // Hits carry their place, so that a front end may keep that instead of
    // a copy; not for a file inspected anew, whose values the index lacks,
    // nor for a fresh row.
    std::optional<IndexPlace> placeOf(std::uint64_t dir, const Match& match) const {
        const auto nameOffset = static_cast<std::uint64_t>(match.name.data() - names_.data());
        constexpr std::uint64_t kLast = std::numeric_limits<std::uint32_t>::max();
        if (inspect_ || match.fresh != nullptr || match.file > kLast || nameOffset > kLast)
            return std::nullopt;
        return IndexPlace{static_cast<std::uint32_t>(dir), static_cast<std::uint32_t>(match.file),
                          static_cast<std::uint32_t>(nameOffset)};
    }

    void report(std::size_t dirLength, std::optional<IndexPlace> place) {
        entry_.cbFile = values_.size;
        entry_.lastWrite = writeStamp_.of(values_.writeTime);
        entry_.creation = values_.birthTime == values_.writeTime ? entry_.lastWrite : birthStamp_.of(values_.birthTime);
        entry_.lastAccess = values_.accessTime == values_.writeTime ? entry_.lastWrite : accessStamp_.of(values_.accessTime);
        entry_.attrFile = values_.readOnly ? unsigned{FILE_READONLY} : 0u;
        entry_.name = std::string_view(path_).substr(dirLength);
        const IndexHit hit{files_, place.value_or(IndexPlace{})};
        entry_.indexHit = place ? &hit : nullptr;
        reportFile(path_, entry_);
        entry_.indexHit = nullptr;
    }

    const IndexedFilesRef& files_;
    const index::ImageView& view_;
    const std::string_view names_;
    NamesCheck namesCheck_;
    std::string path_;
    std::size_t rootLength_;
    const std::atomic<bool>& stop_;
    const bool inspect_;
    // Whether the rows' values are read from the index: not when they are
    // inspected anew, nor when neither the query nor the front end reads them.
    const bool indexValues_;
    const index::Narrowing narrowing_;
    // In walk order, ending with one past the index's last directory and file.
    std::vector<Replaced> replaced_;
    bool evaluated_ = false;
    std::uint64_t pathDir_ = ~std::uint64_t{0}; // the directory whose path path_ holds
    std::size_t dirLength_ = 0;
    std::string problem_;
    std::string upperName_;
    index::FileValues values_;
    StampMemo writeStamp_, birthStamp_, accessStamp_;
    FILEFINDBUF3 entry_;
};

// A front end that searches at every key asks for the same index again
// and again: the one open already, its blocks checked once, serves while
// the file in its place is the same, and its journal is read again only
// when it changed. One per drive directory is kept.
IndexedFilesRef openIndexed(const std::string& root, std::string& why) {
    static std::mutex mutex;
    static std::map<std::string, IndexedFilesRef> kept;
    const std::lock_guard lock(mutex);
    IndexedFilesRef& files = kept[root];
    const std::string directory = index::storeDirectory();
    // A journal read while its index was replaced may be the new one's,
    // or gone with the old one: then both are read again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::shared_ptr<const index::OpenIndex> base = files != nullptr ? files->shared() : nullptr;
        if (base == nullptr || !index::stillInPlace(*base))
            base = index::openIndex(root, why, index::NameChecksums::Later);
        if (base == nullptr)
            return files = nullptr;
        if (files != nullptr && files->shared() == base &&
            index::journalStamp(directory, root) == files->journal().stamp)
            return files;
        index::Journal journal = index::readJournal(directory, base->view);
        if (!index::stillInPlace(*base))
            continue;
        if (!journal.problem.empty()) {
            why = journal.problem;
            return files = nullptr;
        }
        return files = std::make_shared<const IndexedFiles>(std::move(base), std::move(journal));
    }
    why = "the index " + directory + "/" + index::indexFileName(root) + " keeps being replaced";
    return files = nullptr;
}

} // namespace

IndexOptions searchIndex;

// What a check finds wrong is left for the search to find again, and to
// walk instead; out of memory, the search pays for the checks itself.
void readyIndex(char drive) {
    try {
        const platform::DriveMap drives = platform::DriveMap::fromEnvironment();
        const platform::Drive* mapped = drives.find(drive);
        if (mapped == nullptr || index::judgeIndex(mapped->root).walk)
            return;
        std::string why;
        const IndexedFilesRef files = openIndexed(mapped->root, why);
        if (files == nullptr)
            return;
        if (!files->view().namesChecked())
            files->view().checkNameChecksums();
        files->view().checkValues();
    } catch (const std::bad_alloc&) {
    }
}

bool answerFromIndex(char drive, const std::string& root, std::string_view templates,
                     const std::atomic<bool>& stop) {
    const auto walkInstead = [&](const std::string& why, WalkReason reason) {
        if (searchIndex.walkingInstead != nullptr)
            searchIndex.walkingInstead(drive, why, reason);
        return false;
    };
    const index::Verdict verdict = index::judgeIndex(root);
    if (verdict.walk)
        return walkInstead(verdict.why, verdict.reason);
    std::string why;
    const IndexedFilesRef files = openIndexed(root, why);
    if (files == nullptr)
        return walkInstead(why, WalkReason::NoUsableIndex);
    if (verdict.unkept && searchIndex.unkeptIndex != nullptr)
        searchIndex.unkeptIndex(drive);
    const index::OpenIndex* index = &files->open();
    index::Overlay changedIn;
    if (std::string unread; !index::readChangedIn(files->view(), root, verdict.changedIn, changedIn, unread))
        return walkInstead(unread, WalkReason::ServiceBehind);
    TemplateAnswer answer(files, changedIn, root, stop);
    bool sound = true;
    forEachTemplate(templates, [&](std::string_view tmpl) {
        if (sound && !stop.load(std::memory_order_relaxed))
            sound = answer.run(tmpl);
    });
    if (!sound)
        return walkInstead("the index " + index->path + " " + answer.problem(), WalkReason::NoUsableIndex);
    return true;
}

} // namespace sifterly
