// Searching a file's bytes for a fixed text or a regular expression.
//
// A file is read in windows of a fixed size through one buffer per
// thread, reused from file to file, so memory does not grow with a file's
// size. What a window cannot decide is carried into the next: the last
// bytes that could begin the text, or, for a pattern, the part that
// matched so far when the window ended (PCRE2's partial matching), so a
// match across a window's edge is found like any other. Every match of at
// most kLongestMatch bytes is found; a longer one that crosses a window's
// edge may not be. A hole of a sparse file is not read: it counts as zero
// bytes, as many as a match could span (at most kLongestMatch), which is
// all that any match can see of it.
//
// Matching is on bytes, not characters: a file is searched whatever its
// encoding, and a file that is not valid UTF-8 is never refused. Ignoring
// case folds the ASCII letters, as the name templates do; a UTF-8 text
// still finds itself, byte for byte.
#pragma once

#include "engine/engine.h"
#include "platform/filecontents.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;

namespace sifterly {

// Bytes read at a time, per thread.
inline constexpr std::size_t kContentsWindow = 256 * 1024;
// The longest match that is always found; see above.
inline constexpr std::size_t kLongestMatch = 64 * 1024;
// A matching line is kept to this many bytes, around the match.
inline constexpr std::size_t kMatchingLineLimit = 1024;

// Tests only: runs on the reading thread after each stretch of data read,
// with the file's path below the drive's root and the bytes read so far.
inline std::function<void(std::string_view path, std::int64_t bytesRead)> afterContentsRead;

// A compiled text or pattern; matching is thread-safe.
class ContentsMatcher {
public:
    // The library's message (with the offset of the fault) for a bad
    // pattern, else nullopt with `matcher` set.
    static std::optional<std::string> compile(std::string_view text, ContentsOptions options,
                                              std::unique_ptr<ContentsMatcher>& matcher);
    ~ContentsMatcher();
    ContentsMatcher(const ContentsMatcher&) = delete;
    ContentsMatcher& operator=(const ContentsMatcher&) = delete;

    enum class Found { Yes, No, Partial };
    struct Match {
        std::size_t start = 0;
        std::size_t end = 0;
    };
    // Searches subject[from, length). Partial (only before the file's end):
    // a match may begin at `match.start` and go on past the window.
    Found find(const char* subject, std::size_t length, std::size_t from, bool atFileEnd,
               pcre2_real_match_data_8* scratch, Match& match) const;
    // Bytes at the end of a window without a match that could still begin one.
    std::size_t undecidedTail() const { return literal_ ? (text_.empty() ? 0 : text_.size() - 1) : 0; }
    // The room a window needs besides kContentsWindow.
    std::size_t extraRoom() const { return 2 * text_.size(); }

private:
    ContentsMatcher() = default;

    std::string text_;     // the fixed text, searched byte for byte
    bool literal_ = false; // text_ decides alone, without PCRE2
    pcre2_real_code_8* code_ = nullptr;
};

// What one thread reuses from file to file: the window and the matcher's
// scratch space, made at the first file.
class ContentsReader {
public:
    ContentsReader();
    ~ContentsReader();
    ContentsReader(const ContentsReader&) = delete;
    ContentsReader& operator=(const ContentsReader&) = delete;

    // Whether the file `relativePath` (NUL-terminated) below `dirFd`, if
    // still the one inspected, holds a match; the line of the first match
    // goes to `line`. A file that cannot be opened or read holds none.
    // Gives up, with false, between two reads once `halted` says so.
    bool fileHolds(const ContentsMatcher& matcher, int dirFd, std::string_view relativePath,
                   const platform::FileIdentity& identity, bool keepAccessTime,
                   const std::function<bool()>& halted, std::string& line);

private:
    bool search(const ContentsMatcher& matcher, std::string_view relativePath, const std::function<bool()>& halted,
                std::string& line);
    bool fill(std::size_t capacity, std::string_view relativePath, const std::function<bool()>& halted);
    void slide(std::size_t keep);

    platform::FileContents file_;
    std::vector<char> window_;
    pcre2_real_match_data_8* matchData_ = nullptr;
    std::size_t filled_ = 0;
    std::int64_t zerosOwed_ = 0; // of a hole, still to be put into the window
    std::int64_t bytesRead_ = 0;
    bool atEnd_ = false;
};

} // namespace sifterly
