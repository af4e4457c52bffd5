// One upper-cased name template, ready to test many names against: most
// names fail at their start or their ending, which are checked before the
// name is copied and handed to cmptmpl.
#pragma once

#include <string>
#include <string_view>

namespace sifterly {

// ASCII letters to upper case, as templates and names are compared.
void upperCaseInto(std::string& out, std::string_view text);

class NameTemplate {
public:
    NameTemplate() = default;
    // The template must outlive this.
    explicit NameTemplate(std::string_view upperTemplate);

    // cmptmpl of the upper-cased name with flag 1; `upperName` is the
    // caller's buffer, so that threads may share one template. Inline to
    // this point, as an index tests a million names a search.
    bool matches(std::string_view name, std::string& upperName) const {
        // The letters first: most names fail one of them, a test whose
        // outcome is easy to foresee, while a length test often passes and
        // fails as if at random.
        return (firstLetter_ == 0 || (!name.empty() && (name[0] | kLower) == firstLetter_)) &&
               (lastLetter_ == 0 || (!name.empty() && (name.back() | kLower) == lastLetter_)) &&
               name.size() >= least_ && matchesWhole(name, upperName);
    }

private:
    // Letters compare in either case once this bit is set in both; other
    // bytes that differ from a template byte only in it are caught later.
    static constexpr char kLower = 0x20;

    bool matchesWhole(std::string_view name, std::string& upperName) const;

    std::size_t least_ = 0; // the bytes every matching name has at least: head and tail
    char firstLetter_ = 0;  // the head's first byte | kLower, or 0 without a head
    char lastLetter_ = 0;   // the tail's last byte | kLower, or 0 without a tail
    std::string_view tmpl_;
    std::string_view head_; // what every matching name starts with: the template before its first '*'
    std::string_view tail_; // what every matching name ends with: the template after its last '*'
    bool tailDecides_ = false; // the template is stars and then the tail
};

// Calls `each` for every template of a list separated by blanks and tabs.
template <typename Each>
void forEachTemplate(std::string_view list, Each each) {
    constexpr std::string_view kSeparators = " \t";
    for (auto start = list.find_first_not_of(kSeparators); start != std::string_view::npos;) {
        const auto end = list.find_first_of(kSeparators, start);
        each(list.substr(start, end - start));
        start = list.find_first_not_of(kSeparators, end);
    }
}

} // namespace sifterly
