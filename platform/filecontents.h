// Reading the bytes of a file that a walk found, for a search by contents.
#pragma once

#include "platform/fileinfo.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sifterly::platform {

// One regular file, read from start to end with its holes passed over: the
// data is read, a hole is only reported with its length, so a sparse file
// costs what its data costs.
class FileContents {
public:
    FileContents() = default;
    ~FileContents();
    FileContents(const FileContents&) = delete;
    FileContents& operator=(const FileContents&) = delete;

    // Opens `relativePath` (NUL-terminated after its last byte) below the
    // open directory `dirFd` for reading, without following a symbolic link
    // anywhere on the way or crossing a mount, and keeps it only when it is
    // the regular file `expected`: a name swapped for another entry since
    // it was inspected is not read. Opening never blocks (a FIFO swapped in
    // does not hang it). With `keepAccessTime`, reading leaves the access
    // time alone (O_NOATIME), which the kernel allows the file's owner and
    // root only; refused, the file is opened without it. False when the
    // file cannot be read as it was.
    bool open(int dirFd, std::string_view relativePath, const FileIdentity& expected, bool keepAccessTime);

    enum class PieceKind { Data, Hole, End, Failed };
    struct Piece {
        PieceKind kind = PieceKind::End;
        std::size_t size = 0;       // Data: bytes read into the buffer
        std::int64_t holeBytes = 0; // Hole: its length
    };
    // The next piece from where the last one ended: up to `room` bytes of
    // data, a hole, the end, or a read error. A file that grows or shrinks
    // meanwhile is read as far as it reaches at each step.
    Piece next(char* buffer, std::size_t room);
    void close();

private:
    void findNextData();

    int fd_ = -1;
    std::int64_t offset_ = 0;      // where the next read starts
    std::int64_t dataEnd_ = 0;     // end of the data being read; past it a hole or the end
    std::int64_t pendingHole_ = 0; // a hole passed over, not reported yet
    bool atEnd_ = false;
    bool lookForHoles_ = false;
};

} // namespace sifterly::platform
