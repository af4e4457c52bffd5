// Cutting query text into tokens, and the two lexer errors.
#include "recorder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace sifterly;

struct Token {
    int kind;
    std::string text;
    bool operator==(const Token&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Token& t) {
    return out << "{" << t.kind << ", \"" << t.text << "\"}";
}

struct LexCase {
    std::string text;
    std::vector<Token> tokens; // up to and including the first end token
    std::vector<std::string> errors;
};

// Reads tokens until the end of the text and once more after it, which must
// change nothing.
std::vector<Token> lex(const std::string& text) {
    token = "prev"; // what the end token keeps when nothing was read
    tokPtr = text.c_str();
    std::vector<Token> tokens;
    for (int calls = 0; calls < 100; ++calls) {
        int kind = getToken();
        EXPECT_EQ(kind, currTok);
        tokens.push_back({kind, token});
        if (kind == TOK_END)
            break;
    }
    EXPECT_EQ(getToken(), TOK_END);
    EXPECT_EQ(token, tokens.back().text);
    return tokens;
}

const std::string kLongWord = "S" + std::string(200, 'Z');
const std::string kLongNumber(100, '9');
const std::string kBadLetter = "Invalid expression:  ";

const LexCase kLexCases[] = {
    {"SIZE>100", {{TOK_SIZE, "SIZE"}, {TOK_GT, ">"}, {TOK_NUMBER, "100"}, {TOK_END, "100"}}, {}},
    {"SIZE > 100", {{TOK_SIZE, "SIZE"}, {TOK_GT, ">"}, {TOK_NUMBER, "100"}, {TOK_END, "100"}}, {}},
    {"size >= 100", {{TOK_SIZE, "size"}, {TOK_GE, ">="}, {TOK_NUMBER, "100"}, {TOK_END, "100"}}, {}},
    {"<= < =", {{TOK_LE, "<="}, {TOK_LT, "<"}, {TOK_EQ, "="}, {TOK_END, "="}}, {}},
    {"()+-=", {{TOK_OPEN, "("}, {TOK_CLOSE, ")"}, {TOK_PLUS, "+"}, {TOK_MINUS, "-"}, {TOK_EQ, "="},
               {TOK_END, "="}}, {}},
    {"12:30 12:30:15 12.31.95 12/31/95 12:30.5 1.2.3:4",
     {{TOK_TIME, "12:30"}, {TOK_TIME, "12:30:15"}, {TOK_DATE, "12.31.95"}, {TOK_DATE, "12/31/95"},
      {TOK_TIME, "12:30.5"}, {TOK_TIME, "1.2.3:4"}, {TOK_END, "1.2.3:4"}}, {}},
    {"and Or NOT Size cDate wdate ADATE today atime ctime wtime now",
     {{TOK_AND, "and"}, {TOK_OR, "Or"}, {TOK_NOT, "NOT"}, {TOK_SIZE, "Size"}, {TOK_CDATE, "cDate"},
      {TOK_WDATE, "wdate"}, {TOK_ADATE, "ADATE"}, {TOK_TODAY, "today"}, {TOK_ATIME, "atime"},
      {TOK_CTIME, "ctime"}, {TOK_WTIME, "wtime"}, {TOK_NOW, "now"}, {TOK_END, "now"}}, {}},
    {"SIZE(NOW)", {{TOK_SIZE, "SIZE"}, {TOK_OPEN, "("}, {TOK_NOW, "NOW"}, {TOK_CLOSE, ")"},
                   {TOK_END, ")"}}, {}},
    // A number ends where a letter starts; the word after it stands alone.
    {"10AND", {{TOK_NUMBER, "10"}, {TOK_AND, "AND"}, {TOK_END, "AND"}}, {}},
    {"", {{TOK_END, "prev"}}, {}},
    {"   ", {{TOK_END, "prev"}}, {}},
    {kLongNumber, {{TOK_NUMBER, kLongNumber}, {TOK_END, kLongNumber}}, {}},
    // A word character followed by no letter: error 1 on that one character.
    {"100K", {{TOK_NUMBER, "100"}, {TOK_ERROR, "K"}, {TOK_END, "K"}}, {kBadLetter + "K"}},
    {"# SIZE", {{TOK_ERROR, "#"}, {TOK_SIZE, "SIZE"}, {TOK_END, "SIZE"}}, {kBadLetter + "#"}},
    {"A1", {{TOK_ERROR, "A"}, {TOK_NUMBER, "1"}, {TOK_END, "1"}}, {kBadLetter + "A"}},
    {"*.", {{TOK_ERROR, "*"}, {TOK_ERROR, "."}, {TOK_END, "."}}, {kBadLetter + "*", kBadLetter + "."}},
    {"\xC3\xA9", {{TOK_ERROR, "\xC3"}, {TOK_ERROR, "\xA9"}, {TOK_END, "\xA9"}},
     {kBadLetter + "\xC3", kBadLetter + "\xA9"}},
    // A word that is no keyword: error 2 on the whole word.
    {"SIZ > 1", {{TOK_ERROR, "SIZ"}, {TOK_GT, ">"}, {TOK_NUMBER, "1"}, {TOK_END, "1"}},
     {kBadLetter + "SIZ"}},
    {"#SIZE", {{TOK_ERROR, "#SIZE"}, {TOK_END, "#SIZE"}}, {kBadLetter + "#SIZE"}},
    {"\tSIZE", {{TOK_ERROR, "\tSIZE"}, {TOK_END, "\tSIZE"}}, {kBadLetter + "\tSIZE"}},
    {"SIZE2", {{TOK_ERROR, "SIZE2"}, {TOK_END, "SIZE2"}}, {kBadLetter + "SIZE2"}},
    {kLongWord, {{TOK_ERROR, kLongWord}, {TOK_END, kLongWord}}, {kBadLetter + kLongWord}},
};

TEST(Lexer, TokenSequencesAndErrors) {
    for (const LexCase& c : kLexCases) {
        SCOPED_TRACE("query \"" + c.text + "\"");
        engine_test::recorder().reset();
        EXPECT_EQ(lex(c.text), c.tokens);
        EXPECT_EQ(engine_test::recorder().errors(), c.errors);
    }
}

// A query read once holds the same tokens, reports nothing while it is
// read, and keeps each error for when the parser reaches the token.
TEST(Lexer, PreparedQueryHoldsTheSameTokens) {
    for (const LexCase& c : kLexCases) {
        SCOPED_TRACE("query \"" + c.text + "\"");
        engine_test::recorder().reset();
        const PreparedQuery prepared = prepareQuery(c.text.c_str());
        EXPECT_TRUE(engine_test::recorder().errors().empty());
        std::vector<Token> tokens;
        std::vector<std::string> errors;
        for (const QueryToken& read : prepared.tokens) {
            tokens.push_back({read.kind, read.kind == TOK_END ? c.tokens.back().text : read.text});
            if (read.kind == TOK_ERROR)
                errors.push_back(std::string(table[read.error]) + ":  " + read.text);
        }
        EXPECT_EQ(tokens, c.tokens);
        EXPECT_EQ(errors, c.errors);
    }
}

// Literals are read once with the query; a malformed one keeps its error.
TEST(Lexer, PreparedLiteralValues) {
    struct Literal {
        const char* text;
        int kind;
        Value value;
        int error;
    };
    const Literal literals[] = {
        {"9223372036854775807", TOK_NUMBER, 9223372036854775807, 0},
        {"9223372036854775808", TOK_NUMBER, 0, ERR_NUMBER_TOO_LARGE},
        {"12.31.95", TOK_DATE, codeDate(95, 12, 31), 0},
        {"2.30.96", TOK_DATE, 0, ERR_BAD_DATE},
        {"12:30:15", TOK_TIME, codeTime(12, 30, 15), 0},
        {"12:", TOK_TIME, 0, ERR_BAD_TIME},
    };
    for (const Literal& l : literals) {
        SCOPED_TRACE(l.text);
        const PreparedQuery prepared = prepareQuery(l.text);
        ASSERT_EQ(prepared.tokens.size(), 2u);
        EXPECT_EQ(prepared.tokens[0].kind, l.kind);
        EXPECT_EQ(prepared.tokens[0].value, l.value);
        EXPECT_EQ(prepared.tokens[0].error, l.error);
    }
}

} // namespace
