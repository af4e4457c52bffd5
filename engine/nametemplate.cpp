/*
 * Tests names against a template by its fixed text around the stars. The constructor derives head,
 * tail and least length once; matches uses them for quick rejection, then matchesWhole compares
 * tail and head fully before cmptmpl decides.
 */
#include "engine/nametemplate.h"

#include "engine/engine.h"

namespace sifterly {
namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the bytes equal the (upper-case) text, letters in either case.
bool sameLetters(const char* bytes, std::string_view text) {
    // Checks no length: the caller must ensure that many bytes are there.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (upper(bytes[i]) != text[i])
            return false;
    return true;
}

} // namespace

void upperCaseInto(std::string& out, std::string_view text) {
    out.assign(text);
    for (char& c : out)
        c = upper(c);
}

NameTemplate::NameTemplate(std::string_view upperTemplate)
    : tmpl_(upperTemplate),
      head_(upperTemplate.substr(0, upperTemplate.find('*'))),
      tail_(upperTemplate.substr(upperTemplate.rfind('*') + 1)) {
    // True for "*.TXT", whose first non-star is at 1 = 5 - 4; false for "*A*.TXT", where 1 < 7 -
    // 4.
    tailDecides_ = tmpl_.starts_with('*') && tmpl_.find_first_not_of('*') >= tmpl_.size() - tail_.size();
    // Without a star, head and tail are both the whole template, so adding them would count it
    // twice.
    const bool starless = head_.size() == tmpl_.size();
    least_ = starless ? tmpl_.size() : head_.size() + tail_.size();
    firstLetter_ = head_.empty() ? 0 : static_cast<char>(head_.front() | kLower);
    lastLetter_ = tail_.empty() ? 0 : static_cast<char>(tail_.back() | kLower);
}

bool NameTemplate::matchesWhole(std::string_view name, std::string& upperName) const {
    if (name.size() < tail_.size() || !sameLetters(name.data() + (name.size() - tail_.size()), tail_))
        return false;
    // Returns with upperName untouched, so callers cannot rely on its contents.
    if (tailDecides_)
        return true;
    if (name.size() < head_.size() || !sameLetters(name.data(), head_))
        return false;
    upperCaseInto(upperName, name);
    return cmptmpl(upperName, tmpl_, 1);
}

} // namespace sifterly
