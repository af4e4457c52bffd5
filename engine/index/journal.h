// A drive's journal: the changes sifterly-indexd took in since it wrote
// the index, appended beside it record by record, so that a change costs
// the rows of the directories it touched rather than the whole index. A
// record holds, for each directory it names, every file the directory
// holds now; a later record stands in for an earlier one. Directories keep
// their places in the index: a change that makes, removes or moves a
// directory with files is written into a new index instead, which leaves
// the journal behind.
//
//   header   JournalHeader, naming the index it adds to
//   records  each: its length and CRC-32C (u32 each), then the directory
//            count (u32) and per directory its place (u64), its row count
//            (u32) and per row the name's length (u8), the name, size,
//            last write, last access, creation (i64 each) and read-only (u8)
#pragma once

#include "engine/index/indexfile.h"

#include "platform/cachefile.h"

#include <string>
#include <string_view>

namespace sifterly::index {

inline constexpr char kJournalMagic[8] = {'S', 'I', 'F', 'T', 'J', 'R', 'N', '\n'};
inline constexpr std::uint32_t kJournalVersion = 1;

struct JournalHeader {
    char magic[8];
    std::uint32_t byteOrder;
    std::uint32_t version;
    std::uint32_t owner;
    std::uint32_t indexIdentity; // ImageView::identity() of the index
    std::uint64_t indexFiles;
    std::uint64_t indexDirs;
    std::uint32_t unused;
    std::uint32_t headerChecksum; // CRC-32C of the header up to this field
};
static_assert(sizeof(JournalHeader) == 48);

// The journal file of a drive directory, beside its index file.
std::string journalFileName(std::string_view root);

// A journal as read against the index it must belong to.
struct Journal {
    Overlay overlay;            // what it adds to the index
    std::uint64_t soundEnd = 0; // where its last whole record ends; 0 when none applies
    std::string problem;        // when damaged: the index cannot answer without it
    platform::FileStamp stamp;  // of the file read; a default one when there is none
};

// What a journal's bytes add to the index. A record cut short or failing
// its checksum ends it: a torn tail, left by a crash or being written
// now, is dropped with whatever follows it. A journal of another index is
// a leftover of one that a newer index replaced: nothing applies. A
// header or a whole record that makes no sense is damage.
Journal parseJournal(std::string_view bytes, const ImageView& index);

// Reads the journal beside the index in the store directory.
Journal readJournal(const std::string& directory, const ImageView& index);

// The stamp of the drive directory's journal now; a default one when
// there is none.
platform::FileStamp journalStamp(const std::string& directory, std::string_view root);

// The bytes of a header naming the index.
std::string journalHeader(const ImageView& index);
// The bytes of a record holding these directories' rows.
std::string journalRecord(const Overlay& changed);

// Adds the record to the journal as read (its torn tail cut off), or,
// when none applies, replaces it with a new one holding the record alone.
// Synced: 0, or the errno.
int appendJournal(const std::string& directory, const ImageView& index, const Journal& journal,
                  std::string_view record);
// Removes the drive directory's journal, once an index holds what it held.
int removeJournal(const std::string& directory, std::string_view root);

} // namespace sifterly::index
