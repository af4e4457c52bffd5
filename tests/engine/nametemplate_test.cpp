// The quick tests a NameTemplate makes before cmptmpl never change its
// answer: every name against every template, both ways.
#include "engine/engine.h"
#include "engine/nametemplate.h"

#include <gtest/gtest.h>

namespace {

TEST(NameTemplate, AnswersAsCmptmplOnTheUpperCasedName) {
    // Templates are already in upper case, since only the name is raised. "\xc3*" and "*\xa9" each
    // hold half of a two-byte letter, so matching must go byte by byte.
    const std::vector<std::string> templates = {"*",      "**",    "*.TXT", "A*",    "A*A",  "INVOICE0003*",
                                                "README", "*ME",   "R*D*E", "*.*",   "X",    "*X*",
                                                "[1]*",   "\xc3*", "*\xa9", "A**B*", "@*`", "*_"};
    // "@" and "`" differ only in the bit that parses upper from lower case in letters, as do "_"
    // and "\x7f"; careless folding would mix them up.
    const std::vector<std::string> names = {"a",        "A",          "aa",       "readme",     "README.md",
                                            "notes.txt", "NOTES.TxT", "x",        "xx",         "Invoice0003.txt",
                                            "invoice00", "rde",       "r.d.e",    "\xc3\xa9t\xc3\xa9", "[1]x",
                                            "a b",       "@`",        "`@",       "_",          "ab",
                                            "aXb",       "ME",        "a.b.c",    "\x7f"};
    for (const std::string& tmpl : templates) {
        const sifterly::NameTemplate compiled(tmpl);
        // Shared by all names, so what "Invoice0003.txt" leaves in it must not affect "invoice00"
        // after it.
        std::string buffer;
        for (const std::string& name : names) {
            std::string upper;
            sifterly::upperCaseInto(upper, name);
            // Only a result of exactly 1 counts as a match.
            EXPECT_EQ(compiled.matches(name, buffer), sifterly::cmptmpl(upper, tmpl, 1) == 1)
                << "'" << name << "' against '" << tmpl << "'";
        }
    }
}

} // namespace
