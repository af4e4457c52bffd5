// The query lexer: cuts the query text into tokens and reads the value of
// each literal, either on demand from tokPtr or once for a whole query.
#include "engine/tokens.h"

#include <array>
#include <limits>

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

// ------------------------------------------------------ literal values

// Reads at most maxDigits decimal digits; the count read (0: none there).
int readDigits(std::string_view& text, int maxDigits, int& value) {
    int count = 0;
    value = 0;
    while (count < maxDigits && !text.empty() && isDigit(text[0])) {
        value = value * 10 + (text[0] - '0');
        text.remove_prefix(1);
        ++count;
    }
    return count;
}

bool skip(std::string_view& text, char separator) {
    if (text.empty() || text[0] != separator)
        return false;
    text.remove_prefix(1);
    return true;
}

// Two-digit years 80..99 are 1980..1999 and 00..79 are 2000..2079; four
// digits are the year itself. Other lengths are no year.
bool yearsSince1900(std::string_view& text, int& years) {
    int digits = 0;
    const int count = readDigits(text, 5, digits);
    if (count == 1 || count == 2)
        years = digits < 80 ? digits + 100 : digits;
    else if (count == 4)
        years = digits - 1900;
    else
        return false;
    return true;
}

// date: month "." day "." year, month and day of at most two digits and
// inside the calendar; anything after the year is ignored.
bool parseDate(std::string_view text, Value& code) {
    int month = 0, day = 0, years = 0;
    const bool read = readDigits(text, 2, month) > 0 && skip(text, '.') && readDigits(text, 2, day) > 0 &&
                      skip(text, '.') && yearsSince1900(text, years);
    if (!read || day < 1 || day > monthLength(years, month))
        return false;
    code = codeDate(years, month, day);
    return true;
}

// time: hours ":" minutes [":" seconds], fields of at most two digits,
// not range-checked; anything after them is ignored.
bool parseTime(std::string_view text, Value& code) {
    int hours = 0, minutes = 0, seconds = 0;
    if (readDigits(text, 2, hours) == 0 || !skip(text, ':') || readDigits(text, 2, minutes) == 0)
        return false;
    if (skip(text, ':'))
        readDigits(text, 2, seconds);
    code = codeTime(hours, minutes, seconds);
    return true;
}

// number: digit { digit }, which must fit a Value.
bool parseNumber(std::string_view text, Value& value) {
    Value sum = 0;
    for (char c : text) {
        const int digit = c - '0';
        if (sum > (std::numeric_limits<Value>::max() - digit) / 10)
            return false;
        sum = sum * 10 + digit;
    }
    value = sum;
    return true;
}

// --------------------------------------------------------------- tokens

// The token from `start` to `at`.
QueryToken finish(const char* start, const char* at, int kind, int error = 0) {
    return {kind, error, 0, std::string(start, static_cast<std::size_t>(at - start))};
}

// A literal's value, or the error a primary reports on reading it.
QueryToken withValue(QueryToken literal, bool (*parse)(std::string_view, Value&), int errorCode) {
    if (!parse(literal.text, literal.value))
        literal.error = errorCode;
    return literal;
}

// literal: digit { digit | "." | ":" | "/" }
// A colon makes a time, else a point or slash a date, else a number.
QueryToken lexLiteral(const char* start, const char*& at) {
    bool colon = false, dateMark = false;
    for (;; ++at) {
        const char c = *at;
        if (c == ':')
            colon = true;
        else if (c == '.' || c == '/')
            dateMark = true;
        else if (!isDigit(c))
            break;
    }
    if (colon)
        return withValue(finish(start, at, TOK_TIME), parseTime, ERR_BAD_TIME);
    if (dateMark)
        return withValue(finish(start, at, TOK_DATE), parseDate, ERR_BAD_DATE);
    return withValue(finish(start, at, TOK_NUMBER), parseNumber, ERR_NUMBER_TOO_LARGE);
}

// word: any-character letter { letter | digit }, which must be a keyword.
QueryToken lexWord(const char* start, const char*& at) {
    if (!isLetter(*at))
        return finish(start, at, TOK_ERROR, ERR_BAD_CHAR);
    while (isLetter(*at) || isDigit(*at))
        ++at;
    const std::string_view word(start, static_cast<std::size_t>(at - start));
    for (const Keyword& keyword : kKeywords)
        if (equalsIgnoringCase(word, keyword.text))
            return finish(start, at, keyword.kind);
    return finish(start, at, TOK_ERROR, ERR_NOT_KEYWORD);
}

// comparison: "<" ["="] | ">" ["="]
QueryToken lexComparison(const char* start, const char*& at, int alone, int withEquals) {
    if (*at != '=')
        return finish(start, at, alone);
    ++at;
    return finish(start, at, withEquals);
}

QueryToken lexed; // the current token while reading from tokPtr

// While a prepared query is read: its first and its next token.
const QueryToken* preparedFirst = nullptr;
const QueryToken* preparedNext = nullptr;

} // namespace

const char* tokPtr = "";
std::string token;
int currTok = TOK_END;

namespace tokens {

const QueryToken* current = &lexed;

// token: "(" | ")" | "+" | "-" | "=" | comparison | literal | word,
// separated by spaces (only the space character).
QueryToken readToken(const char*& at) {
    while (*at == ' ')
        ++at;
    if (*at == '\0')
        return {};
    const char* start = at++;
    switch (*start) {
    case '(': return finish(start, at, TOK_OPEN);
    case ')': return finish(start, at, TOK_CLOSE);
    case '+': return finish(start, at, TOK_PLUS);
    case '-': return finish(start, at, TOK_MINUS);
    case '=': return finish(start, at, TOK_EQ);
    case '<': return lexComparison(start, at, TOK_LT, TOK_LE);
    case '>': return lexComparison(start, at, TOK_GT, TOK_GE);
    default: return isDigit(*start) ? lexLiteral(start, at) : lexWord(start, at);
    }
}

void readPrepared(const PreparedQuery& query) {
    preparedFirst = preparedNext = query.tokens.data();
}

// The prepared query may go away now: nothing may point into it any more.
void readText() {
    preparedFirst = preparedNext = nullptr;
    current = &lexed;
}

void quoteCurrent() {
    if (preparedFirst == nullptr)
        return; // getToken has copied the text already
    const QueryToken* quoted = current;
    if (quoted->kind == TOK_END) {
        if (quoted == preparedFirst)
            return; // nothing read: token keeps what it held
        --quoted;
    }
    token = quoted->text;
}

} // namespace tokens

namespace {

// Kept out of getToken, which every file's evaluation calls once a token:
// reading a prepared token then saves no registers for the lexer.
[[gnu::noinline]] void lexFromText() {
    lexed = tokens::readToken(tokPtr);
    tokens::current = &lexed;
    if (lexed.kind != TOK_END)
        token = lexed.text;
}

} // namespace

// The end token keeps the previous token's text in token, and stays the
// current token on every later call.
int getToken() {
    using tokens::current;
    if (preparedNext != nullptr) {
        current = preparedNext;
        if (current->kind != TOK_END)
            ++preparedNext;
    } else {
        lexFromText();
    }
    currTok = current->kind;
    if (currTok == TOK_ERROR)
        error(current->error);
    return currTok;
}

PreparedQuery prepareQuery(const char* query) {
    PreparedQuery prepared;
    prepared.tokens.clear();
    do
        prepared.tokens.push_back(tokens::readToken(query));
    while (prepared.tokens.back().kind != TOK_END);
    return prepared;
}

} // namespace sifterly
