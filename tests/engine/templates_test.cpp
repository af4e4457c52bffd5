// Matching upper-cased names against name templates.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using sifterly::cmptmpl;

struct TemplateCase {
    std::string name;
    std::string tmpl;
    int flag;
    int matches;
};

const std::string kLongName = std::string(299, 'A') + "B";

const TemplateCase kTemplateCases[] = {
    {"README", "*", 1, 1},
    {"README", "**", 1, 1},
    {"README", "*.*", 1, 0},
    {"A.B", "*.*", 1, 1},
    {"NOTES.TXT", "*.TXT", 1, 1},
    {"A.TXT.TXT", "*.TXT", 1, 1},
    {"TXT", "*.TXT", 1, 0},
    {"NOTES.TXT.BAK", "*.TXT", 1, 0},
    {"A.DOC", "A*.DOC", 1, 1},
    {"ABC.DOC", "A*.DOC", 1, 1},
    {"BA.DOC", "A*.DOC", 1, 0},
    {"README", "README", 1, 1},
    {"README.TXT", "README", 1, 0},
    {"XREADME", "README", 1, 0},
    {"XTEMPY", "*TEMP*", 1, 1},
    {"TEMP", "*TEMP*", 1, 1},
    {"TEM", "*TEMP*", 1, 0},
    {"STATUS", "*S", 1, 1},
    {"MAIN.C", "*.C", 1, 1},
    {"MAIN.C", "*.H", 1, 0},
    {"A?C.TXT", "A?C.TXT", 1, 1},
    {"ABC.TXT", "A?C.TXT", 1, 0},
    {"ABC", "A*", 1, 1},
    {"BA", "A*", 1, 0},
    {"AB", "A**B", 1, 1},
    {"ABCDEF", "A*C*E*F", 1, 1},
    {"ABCDEF", "A*E*C*F", 1, 0},
    // A later piece may not reuse bytes an earlier piece took.
    {"XAB", "*AB*B", 1, 0},
    {"XABB", "*AB*B", 1, 1},
    {"AA", "*A*A", 1, 1},
    {"A", "*A*A", 1, 0},
    {"A", "A*A", 1, 0},
    {"AB", "AB*B", 1, 0},
    {"ABB", "AB*B", 1, 1},
    {"ABA", "A*BA*B", 1, 0},
    // Templates longer than the name.
    {"AB", "ABC", 1, 0},
    {"AB", "A*BC", 1, 0},
    {"AB", "*ABC", 1, 0},
    // Flag 0: as if the template began with '*'.
    {"XREADME", "README", 0, 1},
    {"README.TXT", "README", 0, 0},
    {"BA.DOC", "A*.DOC", 0, 1},
    {"B.DOC", "A*.DOC", 0, 0},
    // Bytes outside ASCII compare as they are.
    {"\xC3\x89T\xC3\x89.TXT", "*.TXT", 1, 1},
    {"\xC3\x89T\xC3\x89.TXT", "\xC3\x89*", 1, 1},
    // Nothing is cut: the difference lies beyond 255 bytes.
    {kLongName, kLongName, 1, 1},
    {kLongName, std::string(299, 'A') + "C", 1, 0},
    {kLongName + ".TXT", "*B.TXT", 1, 1},
};

TEST(Templates, MatchTable) {
    for (const TemplateCase& c : kTemplateCases)
        EXPECT_EQ(cmptmpl(c.name, c.tmpl, c.flag), c.matches)
            << "name \"" << c.name << "\" template \"" << c.tmpl << "\" flag " << c.flag;
}

// Both strings are views: nothing past their ends may take part, as when
// a template is a piece of the whole template list.
TEST(Templates, ReadsNothingBeyondTheViews) {
    const std::string_view list = "*.TXT *.H";
    EXPECT_EQ(cmptmpl("MAIN.H", list.substr(0, 5), 1), 0);
    EXPECT_EQ(cmptmpl("A.TXT", list.substr(0, 5), 1), 1);
    const std::string_view names = "NOTES.TXT.BAK";
    EXPECT_EQ(cmptmpl(names.substr(0, 9), "*.TXT", 1), 1);
    EXPECT_EQ(cmptmpl(names.substr(0, 9), "NOTES.TXT", 1), 1);
}

} // namespace
