// The query lexer: cuts the query text into tokens on demand.
#include "engine/engine.h"

#include <array>

namespace sifterly {
namespace {

struct Keyword {
    std::string_view text;
    int kind;
};

// In the order a word is compared with them.
constexpr std::array<Keyword, 12> kKeywords{{
    {"AND", TOK_AND},
    {"OR", TOK_OR},
    {"NOT", TOK_NOT},
    {"SIZE", TOK_SIZE},
    {"CDATE", TOK_CDATE},
    {"WDATE", TOK_WDATE},
    {"ADATE", TOK_ADATE},
    {"TODAY", TOK_TODAY},
    {"ATIME", TOK_ATIME},
    {"CTIME", TOK_CTIME},
    {"WTIME", TOK_WTIME},
    {"NOW", TOK_NOW},
}};

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsIgnoringCase(std::string_view word, std::string_view keyword) {
    if (word.size() != keyword.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (upper(word[i]) != keyword[i])
            return false;
    return true;
}

// Ends the token at tokPtr: its text runs from `start`.
int finish(const char* start, int kind) {
    token.clear();
    token.append(start, static_cast<std::size_t>(tokPtr - start));
    currTok = kind;
    return kind;
}

// literal: digit { digit | "." | ":" | "/" }
// A colon makes a time, else a point or slash a date, else a number.
int lexLiteral(const char* start) {
    bool colon = false, dateMark = false;
    for (;; ++tokPtr) {
        const char c = *tokPtr;
        if (c == ':')
            colon = true;
        else if (c == '.' || c == '/')
            dateMark = true;
        else if (!isDigit(c))
            break;
    }
    return finish(start, colon ? TOK_TIME : dateMark ? TOK_DATE : TOK_NUMBER);
}

// word: any-character letter { letter | digit }, which must be a keyword.
int lexWord(const char* start) {
    if (!isLetter(*tokPtr)) {
        finish(start, TOK_ERROR);
        error(ERR_BAD_CHAR);
        return TOK_ERROR;
    }
    while (isLetter(*tokPtr) || isDigit(*tokPtr))
        ++tokPtr;
    const std::string_view word(start, static_cast<std::size_t>(tokPtr - start));
    for (const Keyword& keyword : kKeywords)
        if (equalsIgnoringCase(word, keyword.text))
            return finish(start, keyword.kind);
    finish(start, TOK_ERROR);
    error(ERR_NOT_KEYWORD);
    return TOK_ERROR;
}

// comparison: "<" ["="] | ">" ["="]
int lexComparison(const char* start, int alone, int withEquals) {
    if (*tokPtr != '=')
        return finish(start, alone);
    ++tokPtr;
    return finish(start, withEquals);
}

} // namespace

const char* tokPtr = "";
std::string token;
int currTok = TOK_END;

// token: "(" | ")" | "+" | "-" | "=" | comparison | literal | word,
// separated by spaces (only the space character).
int getToken() {
    while (*tokPtr == ' ')
        ++tokPtr;
    if (*tokPtr == '\0')
        return currTok = TOK_END; // token keeps the previous text
    const char* start = tokPtr++;
    switch (*start) {
    case '(': return finish(start, TOK_OPEN);
    case ')': return finish(start, TOK_CLOSE);
    case '+': return finish(start, TOK_PLUS);
    case '-': return finish(start, TOK_MINUS);
    case '=': return finish(start, TOK_EQ);
    case '<': return lexComparison(start, TOK_LT, TOK_LE);
    case '>': return lexComparison(start, TOK_GT, TOK_GE);
    default: return isDigit(*start) ? lexLiteral(start) : lexWord(start);
    }
}

} // namespace sifterly
