// Fuzzes cmptmpl against a reference matcher simple enough to trust.
//
// Input: the name is every byte up to the first NUL, the template the bytes
// after it up to the next NUL. Both are upper-cased first, as the scanner
// hands them over, and then compared byte for byte.
#include "engine/engine.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace sifterly {
// cmptmpl reports nothing; any callback here is a fault.
void addString(std::string_view, const FILEFINDBUF3&) { std::abort(); }
void Stop() { std::abort(); }
void Error(const char*) { std::abort(); }
} // namespace sifterly

namespace {

// Dynamic programming over bytes: reach[j] says whether the first j template
// bytes match the name bytes read so far. A '*' matches empty (reach from its
// left) or one more byte (reach from the previous name prefix).
bool referenceMatches(std::string_view name, std::string_view tmpl) {
    const std::size_t m = tmpl.size();
    std::vector<bool> reach(m + 1, false), next(m + 1);
    reach[0] = true;
    for (std::size_t j = 1; j <= m; ++j) reach[j] = reach[j - 1] && tmpl[j - 1] == '*';
    for (const char byte : name) {
        next[0] = false;
        for (std::size_t j = 1; j <= m; ++j) {
            next[j] = tmpl[j - 1] == '*' ? next[j - 1] || reach[j]
                                         : reach[j - 1] && tmpl[j - 1] == byte;
        }
        reach.swap(next);
    }
    return reach[m];
}

// Exactly sized, so a read past the end is a heap overflow.
std::vector<char> upperCased(const std::uint8_t* begin, const std::uint8_t* end) {
    std::vector<char> text(begin, end);
    for (char& byte : text) {
        if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
    }
    return text;
}

const std::uint8_t* findNul(const std::uint8_t* begin, const std::uint8_t* end) {
    while (begin != end && *begin != 0) ++begin;
    return begin;
}

void printEscaped(const char* label, std::string_view text) {
    std::fprintf(stderr, "%s (%zu bytes): \"", label, text.size());
    for (const char byte : text) {
        const auto code = static_cast<unsigned char>(byte);
        if (std::isprint(code) && byte != '"' && byte != '\\') std::fputc(byte, stderr);
        else std::fprintf(stderr, "\\x%02x", code);
    }
    std::fputs("\"\n", stderr);
}

void checkAgainstReference(std::string_view name, std::string_view tmpl, int flag) {
    const std::string effectiveTmpl = (flag ? "" : "*") + std::string(tmpl);
    const int expected = referenceMatches(name, effectiveTmpl) ? 1 : 0;
    const int actual = sifterly::cmptmpl(name, tmpl, flag);
    if (actual == expected) return;
    std::fprintf(stderr, "fuzz_cmptmpl: cmptmpl(name, tmpl, %d) returned %d, expected %d\n",
                 flag, actual, expected);
    printEscaped("name", name);
    printEscaped("tmpl", tmpl);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* const end = data + size;
    const std::uint8_t* const nameEnd = findNul(data, end);
    const std::uint8_t* const tmplBegin = nameEnd == end ? end : nameEnd + 1;
    const std::vector<char> name = upperCased(data, nameEnd);
    const std::vector<char> tmpl = upperCased(tmplBegin, findNul(tmplBegin, end));
    // The scanner never passes an empty template, and cmptmpl lets one match
    // every name rather than only the empty one.
    if (tmpl.empty()) return 0;
    const std::string_view nameView(name.data(), name.size());
    const std::string_view tmplView(tmpl.data(), tmpl.size());
    checkAgainstReference(nameView, tmplView, 1);
    checkAgainstReference(nameView, tmplView, 0);
    return 0;
}
