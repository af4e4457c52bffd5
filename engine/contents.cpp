/*
 * Decides whether a file's bytes hold a text or pattern and picks out the line of the first match.
 * A compiled matcher is only read while searching, so what changes from file to file, the window,
 * its fill level and the PCRE2 match data, lives in the reader. For each file the reader opens it,
 * resets that state, then alternates filling the window and searching it. Between two windows it
 * slides the undecided bytes, with some context before them, to the front and goes on from there.
 */
#include "engine/contents.h"

// Must come before pcre2.h, which refuses to compile without it; 8 maps the unsuffixed names to
// the byte-wide functions and to the _8 types the header declares.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstring>

namespace sifterly {
namespace {

// Bytes kept before what a window carries over, so that "^", "\b" and
// look-behinds see what precedes it.
constexpr std::size_t kContext = 4 * 1024;

std::string libraryMessage(int code, std::size_t offset) {
    PCRE2_UCHAR text[256];
    if (pcre2_get_error_message(code, text, sizeof text) < 0)
        return "invalid pattern";
    return reinterpret_cast<const char*>(text) + std::string(" at offset ") + std::to_string(offset);
}

// The line around a match, at most kMatchingLineLimit bytes of it, without
// its line end.
void lineAround(const char* window, std::size_t filled, const ContentsMatcher::Match& match, std::string& line) {
    // A newline at match.start itself ends the line rather than beginning it, since this looks
    // only at the bytes before the match. Where no newline is found, the window's edge bounds the
    // line.
    const void* before = ::memrchr(window, '\n', match.start);
    std::size_t start = before ? static_cast<const char*>(before) - window + 1 : 0;
    const void* after = std::memchr(window + match.start, '\n', filled - match.start);
    std::size_t end = after ? static_cast<const char*>(after) - window : filled;
    if (end - start > kMatchingLineLimit) {
        // Keeps up to 256 bytes before the match and fills the rest from there on: a match at 5000
        // in a line from 0 to 9000 gives 4744 to 5768. The inner min stops the unsigned
        // subtraction from wrapping near the window's start.
        start = std::max(start, match.start - std::min(match.start, kMatchingLineLimit / 4));
        end = std::min(end, start + kMatchingLineLimit);
    }
    if (end > start && window[end - 1] == '\r')
        --end;
    line.assign(window + start, end - start);
}

} // namespace

std::optional<std::string> ContentsMatcher::compile(std::string_view text, ContentsOptions options,
                                                    std::unique_ptr<ContentsMatcher>& matcher) {
    std::unique_ptr<ContentsMatcher> made(new ContentsMatcher);
    made->text_.assign(text);
    // A fixed text that ignores case still goes through PCRE2, as a literal pattern, so the reader
    // must expect partial matches from it too.
    made->literal_ = !options.regex && !options.ignoreCase;
    if (made->literal_) {
        matcher = std::move(made);
        return std::nullopt;
    }
    std::uint32_t flags = options.regex ? PCRE2_MULTILINE : PCRE2_LITERAL;
    if (options.ignoreCase)
        flags |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    made->code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), flags, &error, &offset,
                                nullptr);
    // On failure the caller's matcher is left untouched.
    if (made->code_ == nullptr)
        return libraryMessage(error, offset);
    // Without the JIT (not built for this processor) the interpreter matches alike.
    pcre2_jit_compile(made->code_, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD);
    matcher = std::move(made);
    return std::nullopt;
}

// code_ is null for a literal text, which PCRE2 accepts here.
ContentsMatcher::~ContentsMatcher() { pcre2_code_free(code_); }

ContentsMatcher::Found ContentsMatcher::find(const char* subject, std::size_t length, std::size_t from,
                                             bool atFileEnd, pcre2_real_match_data_8* scratch, Match& match) const {
    if (literal_) {
        const void* at = ::memmem(subject + from, length - from, text_.data(), text_.size());
        if (at == nullptr)
            return Found::No;
        match.start = static_cast<const char*>(at) - subject;
        match.end = match.start + text_.size();
        return Found::Yes;
    }
    // The search offset is passed separately, so look-behinds can read the bytes before it. Hard
    // partial matching reports a match that reaches the window's end as partial even if a shorter
    // one is complete, so "a+" is not cut there; at the file's end no more can follow and the flag
    // goes.
    const int result = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject), length, from,
                                   atFileEnd ? 0 : PCRE2_PARTIAL_HARD, scratch, nullptr);
    // Zero counts as a match: it only says that the pattern has more groups than the single pair
    // in the match data can hold.
    if (result < 0 && result != PCRE2_ERROR_PARTIAL)
        return Found::No; // no match, or one the library gives up on (too much backtracking)
    const PCRE2_SIZE* found = pcre2_get_ovector_pointer(scratch);
    match.start = found[0];
    match.end = found[1];
    return result == PCRE2_ERROR_PARTIAL ? Found::Partial : Found::Yes;
}

ContentsReader::ContentsReader() = default;

ContentsReader::~ContentsReader() { pcre2_match_data_free(matchData_); }

bool ContentsReader::fileHolds(const ContentsMatcher& matcher, int dirFd, std::string_view relativePath,
                               const platform::FileIdentity& identity, bool keepAccessTime,
                               const std::function<bool()>& halted, std::string& line) {
    if (!file_.open(dirFd, relativePath, identity, keepAccessTime))
        return false;
    // Twice the text's length is added so that a long fixed text's undecided tail stays below half
    // the window and is never cut by the limit in search.
    const std::size_t capacity = kContext + kContentsWindow + matcher.extraRoom();
    if (window_.size() < capacity)
        window_.resize(capacity);
    if (matchData_ == nullptr)
        matchData_ = pcre2_match_data_create(1, nullptr);
    // The reader is reused, so zeros owed or an end reached in the previous file must not leak
    // into this one.
    filled_ = 0;
    zerosOwed_ = bytesRead_ = 0;
    atEnd_ = false;
    const bool holds = search(matcher, relativePath, halted, line);
    file_.close();
    return holds;
}

// Window by window until a match, the file's end, a read error or a halt.
bool ContentsReader::search(const ContentsMatcher& matcher, std::string_view relativePath,
                            const std::function<bool()>& halted, std::string& line) {
    const std::size_t capacity = window_.size();
    std::size_t from = 0;
    for (;;) {
        if (!fill(capacity, relativePath, halted))
            return false;
        ContentsMatcher::Match match;
        const auto found = matcher.find(window_.data(), filled_, from, atEnd_, matchData_, match);
        if (found == ContentsMatcher::Found::Yes) {
            lineAround(window_.data(), filled_, match, line);
            return true;
        }
        // Tested only after searching, so the last window, even an empty one, is still searched.
        if (atEnd_)
            return false;
        std::size_t keep = found == ContentsMatcher::Found::Partial
                               ? match.start
                               : filled_ - std::min(filled_ - from, matcher.undecidedTail());
        // What is carried never takes more than half the window, so that
        // each window reads at least half a window of new bytes.
        if (filled_ - keep > (capacity - kContext) / 2)
            keep = filled_ - kLongestMatch;
        // With a 5-byte text and a new window of 266250 bytes, keep is 266246 and context 4096:
        // the slide drops 262150 bytes, leaving 4100, and the search resumes at 4096, on the 4
        // undecided bytes.
        const std::size_t context = std::min(keep, kContext);
        slide(keep - context);
        from = context;
    }
}

// Fills the window to its end, or up to the file's end. False on a read
// error or a halt.
bool ContentsReader::fill(std::size_t capacity, std::string_view relativePath, const std::function<bool()>& halted) {
    while (!atEnd_ && filled_ < capacity) {
        // Owed zeros go in before the next piece is asked for, so they keep their place ahead of
        // the data after the hole. Those that do not fit stay owed to the next window.
        if (zerosOwed_ > 0) {
            const std::size_t zeros = static_cast<std::size_t>(std::min<std::int64_t>(zerosOwed_, capacity - filled_));
            std::memset(window_.data() + filled_, 0, zeros);
            filled_ += zeros;
            zerosOwed_ -= static_cast<std::int64_t>(zeros);
            continue;
        }
        const auto piece = file_.next(window_.data() + filled_, capacity - filled_);
        switch (piece.kind) {
        case platform::FileContents::PieceKind::Data:
            filled_ += piece.size;
            bytesRead_ += static_cast<std::int64_t>(piece.size);
            if (afterContentsRead)
                afterContentsRead(relativePath, bytesRead_);
            if (halted())
                return false;
            break;
        case platform::FileContents::PieceKind::Hole:
            zerosOwed_ = std::min<std::int64_t>(piece.holeBytes, kLongestMatch);
            break;
        case platform::FileContents::PieceKind::End: atEnd_ = true; break;
        case platform::FileContents::PieceKind::Failed: return false;
        }
    }
    return true;
}

// Here keep is the index of the first byte kept, not a count. The two ranges may overlap, hence
// memmove.
void ContentsReader::slide(std::size_t keep) {
    std::memmove(window_.data(), window_.data() + keep, filled_ - keep);
    filled_ -= keep;
}

} // namespace sifterly
