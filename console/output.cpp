/*
 * Gathers bytes in a fixed 64 KiB buffer and hands them to ::write in order, returning failures as
 * values and keeping the error code for error().
 */
#include "console/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sifterly::console {
namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
}

Output::Output(int fd) : fd_(fd), buffer_(kBufferSize) {}

WriteResult Output::writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size);
        // Interrupted by a signal before any byte was written, so the same bytes are tried again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A result of 0 sets no errno, so EIO is recorded; going on instead could loop
            // forever.
            error_ = written < 0 ? errno : EIO;
            return error_ == EPIPE ? WriteResult::ReaderGone : WriteResult::Failed;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return WriteResult::Ok;
}

WriteResult Output::write(std::string_view bytes) {
    if (used_ + bytes.size() > buffer_.size()) {
        if (const WriteResult result = flush(); result != WriteResult::Ok)
            return result;
        // The buffer is empty by now, so a piece above 65536 bytes can go straight out without
        // overtaking earlier ones.
        if (bytes.size() > buffer_.size())
            return writeAll(bytes.data(), bytes.size());
    }
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return WriteResult::Ok;
}

WriteResult Output::flush() {
    const std::size_t pending = used_;
    // Cleared before writing, so after a failure the same bytes are not sent twice.
    used_ = 0;
    return writeAll(buffer_.data(), pending);
}

} // namespace sifterly::console
