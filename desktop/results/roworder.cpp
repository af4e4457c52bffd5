#include "desktop/results/roworder.h"

#include "desktop/results/model.h"
#include "desktop/results/pathtext.h"

#include "platform/priority.h"

#include <QCollator>

#include <algorithm>
#include <bit>
#include <functional>
#include <thread>
#include <utility>

namespace sifterly {
namespace {

// Below this many items one thread sorts faster than two start.
constexpr std::size_t kParallelFrom = 50'000;

unsigned workers(std::size_t items) {
    return items < kParallelFrom ? 1u : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// Runs part(number, first, last) over [0, items) cut into one span per worker.
void inParallel(std::size_t items, const std::function<void(unsigned, std::size_t, std::size_t)>& part) {
    const unsigned count = workers(items);
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < count; ++i)
        threads.emplace_back(part, i, items * i / count, items * (i + 1) / count);
    part(0, 0, items / count);
    for (std::thread& thread : threads)
        thread.join();
}

// Sorts each worker's span, then merges the spans.
template <typename T, typename Less>
void parallelSort(std::vector<T>& items, Less less) {
    const unsigned count = workers(items.size());
    inParallel(items.size(), [&](unsigned, std::size_t first, std::size_t last) {
        std::sort(items.begin() + static_cast<std::ptrdiff_t>(first), items.begin() + static_cast<std::ptrdiff_t>(last),
                  less);
    });
    for (unsigned width = 1; width < count; width *= 2)
        for (unsigned i = 0; i + width < count; i += 2 * width) {
            const auto at = [&](unsigned part) {
                return items.begin() + static_cast<std::ptrdiff_t>(items.size() * std::min(part, count) / count);
            };
            std::inplace_merge(at(i), at(i + width), at(i + 2 * width), less);
        }
}

// The collation rank of each of `count` distinct texts, made by textOf(i)
// (equal collation keys share one rank); none once `stop` is set.
std::vector<std::uint32_t> keyRanks(std::size_t count, const std::function<QString(std::size_t)>& textOf,
                                    const std::atomic<bool>& stop) {
    std::vector<std::vector<QCollatorSortKey>> parts(workers(count));
    std::vector<std::size_t> firsts(parts.size());
    inParallel(count, [&](unsigned part, std::size_t first, std::size_t last) {
        QCollator collator;
        collator.setNumericMode(true);
        firsts[part] = first;
        parts[part].reserve(last - first);
        for (std::size_t i = first; i < last && !stop.load(std::memory_order_relaxed); ++i)
            parts[part].push_back(collator.sortKey(textOf(i)));
    });
    if (stop)
        return {};
    const auto keyOf = [&](std::uint32_t i) -> const QCollatorSortKey& {
        const auto part = static_cast<std::size_t>(std::upper_bound(firsts.begin(), firsts.end(), i) - firsts.begin()) - 1;
        return parts[part][i - firsts[part]];
    };
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = static_cast<std::uint32_t>(i);
    parallelSort(order, [&](std::uint32_t a, std::uint32_t b) { return keyOf(a).compare(keyOf(b)) < 0; });
    std::vector<std::uint32_t> ranks(count);
    std::uint32_t rank = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0 && keyOf(order[i - 1]).compare(keyOf(order[i])) != 0)
            ++rank;
        ranks[order[i]] = rank;
    }
    return ranks;
}

QString textOf(std::string_view bytes) {
    return displayText(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string_view viewOf(const QByteArray& bytes) { return {bytes.constData(), static_cast<std::size_t>(bytes.size())}; }

// The collation rank of each text given as bytes, none once `stop` is set.
// Names repeat (a million files may have some tens of thousands of names):
// the bytes are sorted first, and each distinct text is collated once.
std::vector<std::uint32_t> collationRanks(const std::vector<std::string_view>& texts, const std::atomic<bool>& stop) {
    std::vector<std::uint32_t> order(texts.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint32_t>(i);
    parallelSort(order, [&](std::uint32_t a, std::uint32_t b) { return texts[a] < texts[b]; });
    std::vector<std::uint32_t> distinctOf(texts.size());
    std::vector<std::string_view> distinct;
    for (const std::uint32_t i : order) {
        if (distinct.empty() || distinct.back() != texts[i])
            distinct.push_back(texts[i]);
        distinctOf[i] = static_cast<std::uint32_t>(distinct.size() - 1);
    }
    const std::vector<std::uint32_t> distinctRanks =
        keyRanks(distinct.size(), [&](std::size_t i) { return textOf(distinct[i]); }, stop);
    if (stop)
        return {};
    std::vector<std::uint32_t> ranks(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        ranks[i] = distinctRanks[distinctOf[i]];
    return ranks;
}

// A directory of an index as the Folder column shows it.
QByteArray folderBytes(const IndexedFiles& files, std::uint32_t dir) {
    const QByteArray path = QByteArray(indexedRoot(files).data(), static_cast<qsizetype>(indexedRoot(files).size())) +
                            QByteArray::fromRawData(indexedDirPath(files, dir).data(),
                                                    static_cast<qsizetype>(indexedDirPath(files, dir).size()));
    return path.left(std::max<qsizetype>(path.size() - 1, 1));
}

// Ranks of texts that must be made first, kept while they are ranked.
std::vector<std::uint32_t> collationRanks(const std::vector<QByteArray>& made, const std::atomic<bool>& stop) {
    std::vector<std::string_view> texts;
    texts.reserve(made.size());
    for (const QByteArray& bytes : made)
        texts.push_back(viewOf(bytes));
    return collationRanks(texts, stop);
}

using Keyed = SortRoom::Keyed;

// Sorts by key, a digit of 11 bits at a time from the lowest, over only
// the bits in which the keys differ: a few passes over the entries instead
// of a comparison sort's many. Stable, so equal keys keep the walk order
// they came in.
void radixSort(std::vector<Keyed>& items, std::vector<Keyed>& sorted) {
    constexpr int kDigitBits = 11;
    constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
    if (items.size() < 2)
        return;
    const auto [low, high] = std::minmax_element(items.begin(), items.end(),
                                                 [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    const std::uint64_t base = low->key;
    const int bits = std::bit_width(high->key - base);
    sorted.resize(items.size());
    for (int shift = 0; shift < bits; shift += kDigitBits) {
        const auto digit = [&](const Keyed& item) { return (item.key - base) >> shift & (kDigits - 1); };
        std::vector<std::size_t> next(kDigits, 0);
        for (const Keyed& item : items)
            ++next[digit(item)];
        std::size_t start = 0;
        for (std::size_t& count : next)
            start += std::exchange(count, start);
        for (const Keyed& item : items)
            sorted[next[digit(item)]++] = item;
        items.swap(sorted);
    }
}

} // namespace

// Two indexes: the one searched now and the one before, say a drive's
// and its refreshed successor while both are shown.
constexpr std::size_t kKeptIndexes = 2;

CollationRanks::CollationRanks() : thread_([this] { prepareAhead(); }) {}

CollationRanks::~CollationRanks() {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

CollationRanks::Kept& CollationRanks::keptFor(std::uint64_t identity) {
    Kept& kept = kept_[identity];
    kept.used = ++uses_;
    while (kept_.size() > kKeptIndexes) {
        auto oldest = std::min_element(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) {
            return a.second.used < b.second.used;
        });
        if (oldest->second.busy[0] || oldest->second.busy[1])
            break; // dropped once made
        kept_.erase(oldest);
    }
    return kept;
}

void CollationRanks::prepare(const IndexedFilesRef& files) {
    {
        std::lock_guard lock(mutex_);
        ahead_.push_back(files);
    }
    changed_.notify_all();
}

// At the lowest priority: ranking a million names ahead takes seconds of
// processor time that the searches typed meanwhile must not wait for.
void CollationRanks::prepareAhead() {
    platform::becomeIdle();
    for (;;) {
        IndexedFilesRef files;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return quitting_ || !ahead_.empty(); });
            if (quitting_)
                return;
            files = std::move(ahead_.back());
            ahead_.clear(); // only the latest index is worth ranking ahead
        }
        of(files, true);
        of(files, false);
    }
}

CollationRanks::Ranks CollationRanks::of(const IndexedFilesRef& files, bool byName) {
    const std::uint64_t identity = indexedIdentity(*files);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !keptFor(identity).busy[byName]; });
    Kept& kept = keptFor(identity);
    if (kept.ranks[byName])
        return kept.ranks[byName];
    kept.busy[byName] = true;
    lock.unlock();
    std::vector<std::uint32_t> ranks;
    if (byName) {
        std::vector<std::string_view> names;
        for (const std::uint32_t offset : indexedNameOffsets(*files))
            names.push_back(indexedName(*files, {0, 0, offset}));
        ranks = collationRanks(names, quitting_);
    } else {
        std::vector<QByteArray> folders(indexedDirCount(*files));
        for (std::size_t dir = 0; dir < folders.size(); ++dir)
            folders[dir] = folderBytes(*files, static_cast<std::uint32_t>(dir));
        ranks = collationRanks(folders, quitting_);
    }
    auto made = std::make_shared<const std::vector<std::uint32_t>>(std::move(ranks));
    lock.lock();
    Kept& done = keptFor(identity);
    done.ranks[byName] = made;
    done.busy[byName] = false;
    changed_.notify_all();
    return made;
}

namespace {

// Collation ranks of the entries' names or folders: an index's own when
// every entry comes from one, else made for these entries.
void textKeys(const ResultRows& rows, bool byName, CollationRanks* ranks, const std::atomic<bool>& superseded,
              std::vector<std::uint64_t>& keys) {
    keys.resize(rows.size());
    const ResultRow& first = rows.row(0);
    bool oneIndex = ranks != nullptr && first.source != ResultRow::kOwned;
    for (std::size_t i = 0; i < rows.size() && oneIndex; ++i)
        oneIndex = rows.row(i).source == first.source;
    if (oneIndex) {
        const CollationRanks::Ranks ranked = ranks->of(rows.sourceRef(first), byName);
        if (ranked->empty())
            return; // the window is closing
        for (std::size_t i = 0; i < rows.size(); ++i)
            keys[i] = (*ranked)[byName ? rows.row(i).place.file : rows.row(i).place.dir];
        return;
    }
    std::vector<QByteArray> texts(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        texts[i] = byName ? rows.name(i) : rows.folder(i);
    const std::vector<std::uint32_t> ranked = collationRanks(texts, superseded);
    std::copy(ranked.begin(), ranked.end(), keys.begin());
}

std::uint64_t valueKey(const ResultRows& rows, std::size_t i, int column) {
    switch (column) {
    case ResultsModel::SizeColumn:
        return static_cast<std::uint64_t>(rows.size(i)) ^ (std::uint64_t{1} << 63); // negatives first
    case ResultsModel::ModifiedColumn: return static_cast<std::uint64_t>(rows.modified(i));
    default: return static_cast<std::uint64_t>(rows.created(i));
    }
}

} // namespace

std::vector<std::uint32_t> SortRoom::takeOrder() {
    if (orders.empty())
        return {};
    std::vector<std::uint32_t> order = std::move(orders.back());
    orders.pop_back();
    return order;
}

std::vector<std::uint32_t> sortedRows(const ResultRows& rows, int column, bool descending, CollationRanks* ranks,
                                      const std::atomic<bool>& superseded, SortRoom& room) {
    if (rows.empty())
        return {};
    const bool text = column == ResultsModel::NameColumn || column == ResultsModel::FolderColumn;
    std::vector<std::uint64_t>& texts = room.texts;
    if (text)
        textKeys(rows, column == ResultsModel::NameColumn, ranks, superseded, texts);
    if (superseded)
        return {};
    std::vector<Keyed>& keyed = room.keyed;
    keyed.resize(rows.size());
    inParallel(rows.size(), [&](unsigned, std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const std::uint64_t key = text ? texts[i] : valueKey(rows, i, column);
            keyed[i] = {descending ? ~key : key, static_cast<std::uint32_t>(i)};
        }
    });
    if (superseded)
        return {};
    radixSort(keyed, room.spare);
    std::vector<std::uint32_t> order = room.takeOrder();
    order.resize(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i)
        order[i] = keyed[i].row;
    return order;
}

} // namespace sifterly
