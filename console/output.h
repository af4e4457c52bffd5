// Buffered output to a file descriptor whose failures are values.
#pragma once

#include <string_view>
#include <vector>

namespace sifterly::console {

enum class WriteResult {
    Ok,
    ReaderGone, // the reading end of a pipe was closed: nobody wants more
    Failed,     // errno says why
};

class Output {
public:
    explicit Output(int fd);
    WriteResult write(std::string_view bytes);
    WriteResult flush();
    int error() const { return error_; }

private:
    WriteResult writeAll(const char* data, std::size_t size);

    int fd_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    int error_ = 0;
};

} // namespace sifterly::console
