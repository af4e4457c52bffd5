/*
 * Turns a drive's overlay of changed directories into journal bytes and back, tied to one index.
 * On the way in, readJournal fetches the file, parseJournal checks the header against the open
 * index and then replays record after record into one overlay, the later record winning. On the
 * way out, journalRecord and journalHeader build the bytes and appendJournal places them. The link
 * between both is the Journal value: its soundEnd, set only when parsing went through, decides
 * whether the next append continues the file or starts it anew.
 */
#include "engine/index/journal.h"

#include "engine/index/checksum.h"
#include "engine/index/store.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace sifterly::index {
namespace {

// A journal stays far below this: it is folded into the index long before.
constexpr std::size_t kMostJournalBytes = 256u << 20;

// Covers the first 44 of the 48 bytes, unused included, so headerFor must start from a zeroed
// header for the sum to be repeatable.
std::uint32_t headerChecksum(const JournalHeader& header) {
    return crc32c({reinterpret_cast<const char*>(&header), offsetof(JournalHeader, headerChecksum)});
}

JournalHeader headerFor(const ImageView& index) {
    JournalHeader header{};
    std::memcpy(header.magic, kJournalMagic, sizeof kJournalMagic);
    header.byteOrder = kByteOrderMark;
    header.version = kJournalVersion;
    header.owner = static_cast<std::uint32_t>(::geteuid());
    header.indexIdentity = index.identity();
    header.indexFiles = index.files();
    header.indexDirs = index.dirs();
    header.headerChecksum = headerChecksum(header);
    return header;
}

// Writes the value as it lies in memory, in the machine's byte order; the header's byteOrder mark
// lets parseJournal refuse a file written with another one.
template <typename T>
void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads a record's fields in order; any read past its end fails it.
class Fields {
public:
    explicit Fields(std::string_view bytes) : bytes_(bytes) {}
    template <typename T>
    bool take(T& value) {
        if (bytes_.size() < sizeof value)
            return false;
        std::memcpy(&value, bytes_.data(), sizeof value);
        bytes_.remove_prefix(sizeof value);
        return true;
    }
    bool take(std::string& text, std::size_t length) {
        if (bytes_.size() < length)
            return false;
        text.assign(bytes_.substr(0, length));
        bytes_.remove_prefix(length);
        return true;
    }
    bool done() const { return bytes_.empty(); }

private:
    std::string_view bytes_;
};

// The length byte keeps names within 1 to 255 bytes. The set of refused characters is given with
// its length of 2, since a plain literal would end at the NUL and let names holding one through.
bool takeRow(Fields& fields, Row& row) {
    std::uint8_t length = 0, readOnly = 0;
    FileValues& values = row.values;
    if (!fields.take(length) || length == 0 || !fields.take(row.name, length) ||
        row.name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        return false;
    if (!fields.take(values.size) || !fields.take(values.writeTime) || !fields.take(values.accessTime) ||
        !fields.take(values.birthTime) || !fields.take(readOnly) || readOnly > 1)
        return false;
    values.readOnly = readOnly == 1;
    return true;
}

// Applies a record to the overlay; false when it makes no sense for the
// index: its directories must be the index's, in walk order.
bool applyRecord(std::string_view payload, const ImageView& index, Overlay& overlay) {
    Fields fields(payload);
    std::uint32_t dirs = 0;
    if (!fields.take(dirs))
        return false;
    // Gathered aside first, so that a record failing halfway leaves the overlay as the earlier
    // records made it.
    Overlay changed;
    for (std::uint32_t i = 0; i < dirs; ++i) {
        std::uint64_t dir = 0;
        std::uint32_t count = 0;
        if (!fields.take(dir) || !fields.take(count) || dir >= index.dirs() ||
            (!changed.empty() && dir <= changed.rbegin()->first))
            return false;
        std::vector<Row>& rows = changed[dir];
        // Rows are added one at a time rather than reserved by count: a count far beyond the bytes
        // present fails at the first missing row, before memory is taken for the rest.
        for (std::uint32_t row = 0; row < count; ++row)
            if (!takeRow(fields, rows.emplace_back()))
                return false;
    }
    // Bytes left over mean the counts and the length disagree, which is as wrong as too few.
    if (!fields.done())
        return false;
    // A directory's rows are replaced whole, not merged: an empty list here means the directory
    // now holds no files.
    for (auto& [dir, rows] : changed)
        overlay[dir] = std::move(rows);
    return true;
}

std::string journalPath(const std::string& directory, std::string_view root) {
    return directory + "/" + journalFileName(root);
}

} // namespace

std::string journalFileName(std::string_view root) {
    std::string name = indexFileName(root);
    return name.substr(0, name.rfind('.')) + ".journal";
}

Journal parseJournal(std::string_view bytes, const ImageView& index) {
    Journal journal;
    if (bytes.empty())
        return journal;
    JournalHeader header{};
    if (bytes.size() >= sizeof header)
        std::memcpy(&header, bytes.data(), sizeof header);
    if (bytes.size() < sizeof header || std::memcmp(header.magic, kJournalMagic, sizeof kJournalMagic) != 0 ||
        header.byteOrder != kByteOrderMark || header.version != kJournalVersion ||
        header.headerChecksum != headerChecksum(header)) {
        journal.problem = "is damaged (not a sound journal header)";
        return journal;
    }
    // The header this process would write for the index serves as the yardstick; its owner is the
    // effective user of this process.
    const JournalHeader mine = headerFor(index);
    if (header.owner != mine.owner) {
        journal.problem = "belongs to another user";
        return journal;
    }
    if (header.indexIdentity != mine.indexIdentity || header.indexFiles != mine.indexFiles ||
        header.indexDirs != mine.indexDirs)
        return journal; // another index's
    std::uint64_t at = sizeof header;
    // A record starts with 8 bytes of size and checksum. With the first at 48 and a payload of 20
    // bytes, the next starts at 76. Since the size is checked against what is left before the
    // step, `at` never passes the end and the subtraction cannot wrap.
    for (std::uint32_t size = 0, checksum = 0; bytes.size() - at >= 2 * sizeof size; at += 2 * sizeof size + size) {
        std::memcpy(&size, bytes.data() + at, sizeof size);
        std::memcpy(&checksum, bytes.data() + at + sizeof size, sizeof checksum);
        // Too short to be one: zeros where the file grew before its bytes landed.
        if (size < sizeof(std::uint32_t) || size > bytes.size() - at - 2 * sizeof size)
            break;
        const std::string_view payload = bytes.substr(at + 2 * sizeof size, size);
        if (crc32c(payload) != checksum)
            break;
        // The checksum held, so this is no torn tail: the whole journal is given up, earlier
        // records too, and soundEnd stays 0.
        if (!applyRecord(payload, index, journal.overlay)) {
            journal.problem = "is damaged (a record makes no sense)";
            journal.overlay.clear();
            return journal;
        }
    }
    journal.soundEnd = at;
    return journal;
}

Journal readJournal(const std::string& directory, const ImageView& index) {
    const std::string path = journalPath(directory, index.root());
    std::string bytes;
    platform::FileStamp stamp;
    // A missing file (ENOENT) is no problem: the journal stays empty with soundEnd 0, so the next
    // append creates it.
    const int error = platform::readPrivateFile(path, kMostJournalBytes, bytes, stamp);
    Journal journal;
    if (error == 0)
        journal = parseJournal(bytes, index);
    else if (error == EPERM)
        journal.problem = "belongs to another user";
    else if (error != ENOENT)
        journal.problem =
            error == EFBIG ? "is damaged (too long)" : std::string("cannot be read: ") + std::strerror(error);
    // The problems so far are only the ends of sentences; the path is put before them here, once
    // for all cases.
    if (!journal.problem.empty())
        journal.problem = "the journal " + path + " " + journal.problem;
    journal.stamp = stamp;
    return journal;
}

platform::FileStamp journalStamp(const std::string& directory, std::string_view root) {
    platform::FileStamp stamp;
    platform::stampOf(journalPath(directory, root), stamp);
    return stamp;
}

// The fields must come in the order applyRecord and takeRow read them. One directory without rows
// gives a payload of 4 + 8 + 4 = 16 bytes and a record of 24. Names must be 1 to 255 bytes long,
// as their length is cut to one byte. The map's order gives the ascending places the reader
// insists on.
std::string journalRecord(const Overlay& changed) {
    std::string payload;
    put(payload, static_cast<std::uint32_t>(changed.size()));
    for (const auto& [dir, rows] : changed) {
        put(payload, dir);
        put(payload, static_cast<std::uint32_t>(rows.size()));
        for (const Row& row : rows) {
            put(payload, static_cast<std::uint8_t>(row.name.size()));
            payload += row.name;
            const FileValues& values = row.values;
            for (const std::int64_t value : {values.size, values.writeTime, values.accessTime, values.birthTime})
                put(payload, value);
            put(payload, static_cast<std::uint8_t>(values.readOnly));
        }
    }
    std::string record;
    put(record, static_cast<std::uint32_t>(payload.size()));
    put(record, crc32c(payload));
    return record + payload;
}

std::string journalHeader(const ImageView& index) {
    const JournalHeader header = headerFor(index);
    return {reinterpret_cast<const char*>(&header), sizeof header};
}

int appendJournal(const std::string& directory, const ImageView& index, const Journal& journal,
                  std::string_view record) {
    // No sound journal of this index to add to: a new file takes the place of whatever is there,
    // header and record together.
    if (journal.soundEnd == 0)
        return platform::replacePrivateFile(directory, journalFileName(index.root()),
                                            journalHeader(index).append(record));
    // Written from the end of the last whole record, so the new one lands over a torn tail;
    // appended after that tail, it would never be reached by parseJournal.
    return platform::writeSyncedAt(journalPath(directory, index.root()), journal.soundEnd, record);
}

int removeJournal(const std::string& directory, std::string_view root) {
    return platform::removeFile(journalPath(directory, root));
}

} // namespace sifterly::index
