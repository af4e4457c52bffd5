#include "engine/index/narrowing.h"

#include "engine/index/format.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace sifterly::index {
namespace {

// The local date of a moment is at most this many date codes from its UTC
// date: a day either way for the time zone, and the leap day that the date
// codes count in 2100.
constexpr Value kDateMargin = 3;

bool isOperand(int kind) {
    switch (kind) {
    case TOK_SIZE: case TOK_WDATE: case TOK_WTIME: case TOK_CDATE: case TOK_CTIME: case TOK_ADATE:
    case TOK_ATIME: case TOK_NUMBER: case TOK_DATE: case TOK_TIME: case TOK_TODAY: case TOK_NOW:
        return true;
    default:
        return false;
    }
}

bool isLiteral(int kind) { return kind == TOK_NUMBER || kind == TOK_DATE || kind == TOK_TIME; }

bool isComparison(int kind) { return kind >= TOK_EQ && kind <= TOK_LE; }

// The date code of a moment's UTC date.
Value utcDateCode(std::int64_t moment) {
    const std::time_t t = static_cast<std::time_t>(moment);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return codeDate(tm.tm_year, tm.tm_mon + 1, tm.tm_mday);
}

// The first moment a 32-bit write time can hold whose UTC date code is at
// least `code`; the date code grows with the moment.
std::int64_t firstMomentOf(Value code) {
    std::int64_t low = 0, high = kWide;
    while (low < high) {
        const std::int64_t middle = low + (high - low) / 2;
        if (utcDateCode(middle) >= code)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

} // namespace

// query: comparison { "AND" comparison } end, every token read without error
Narrowing::Narrowing(const PreparedQuery* query) {
    if (query == nullptr)
        return;
    const std::vector<QueryToken>& tokens = query->tokens;
    for (const QueryToken& token : tokens)
        if (token.kind == TOK_ERROR || token.error != 0)
            return;
    std::size_t at = 0;
    for (;; at += 4) {
        if (at + 4 > tokens.size() || !isOperand(tokens[at].kind) || !isComparison(tokens[at + 1].kind) ||
            !isOperand(tokens[at + 2].kind))
            break;
        if (isLiteral(tokens[at + 2].kind))
            bound(tokens[at].kind, tokens[at + 1].kind, tokens[at + 2].value);
        if (tokens[at + 3].kind == TOK_END)
            return;
        if (tokens[at + 3].kind != TOK_AND)
            break;
    }
    *this = Narrowing(nullptr); // not such a query: no bounds
}

void Narrowing::bound(int field, int comparison, Value value) {
    const bool below = comparison == TOK_LT || comparison == TOK_LE || comparison == TOK_EQ;
    const bool above = comparison == TOK_GT || comparison == TOK_GE || comparison == TOK_EQ;
    const Value strict = comparison == TOK_LT ? -1 : comparison == TOK_GT ? 1 : 0;
    if (field == TOK_SIZE) {
        if (above && value < kMost)
            sizeLow_ = std::max(sizeLow_, value + strict);
        if (below && value > kLeast)
            sizeHigh_ = std::min(sizeHigh_, value + strict);
    } else if (field == TOK_WDATE && value > kLeast + kDateMargin && value < kMost - kDateMargin) {
        if (above)
            writeLow_ = std::max(writeLow_, firstMomentOf(value + strict - kDateMargin));
        if (below)
            writeHigh_ = std::min(writeHigh_, firstMomentOf(value + strict + kDateMargin + 1) - 1);
    }
}

} // namespace sifterly::index
