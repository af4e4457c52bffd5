// The query parser, which evaluates as it parses: every function returns
// the value of its part of the query for the current file at once.
#include "engine/tokens.h"

namespace sifterly {
namespace {

int expressionDepth = 0; // getExp calls in progress
int nesting = 0;         // parentheses and NOTs open
bool errorSeen = false;  // an error was reported in this evaluation
std::string message;

Value wrappingAdd(Value a, Value b) {
    return static_cast<Value>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
Value wrappingSubtract(Value a, Value b) {
    return static_cast<Value>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// The current token's value, then on to the next token.
Value advanceWith(Value value) {
    getToken();
    return value;
}

// A literal's value; on a malformed literal the error, and 0. Either way
// parsing goes on with the next token.
Value literal() {
    const QueryToken& read = *tokens::current;
    if (read.error != 0)
        error(read.error);
    return advanceWith(read.value);
}

// Creation and last-access values do not exist on FAT drives.
Value fatGuarded(Value (*read)()) {
    if (FAT)
        error(ERR_FAT);
    return advanceWith(read());
}

// Runs one nested level (after NOT or "("), refusing to nest deeper than
// kMaxNesting so that no query can exhaust the stack.
Value nested(Value (*level)()) {
    if (nesting >= kMaxNesting) {
        error(ERR_TOO_DEEP);
        return 0;
    }
    ++nesting;
    const Value value = level();
    --nesting;
    return value;
}

// "NOT" primary
Value notPrimary() {
    getToken();
    return getPrim() == 0 ? 1 : 0;
}

// "(" expression ")"
Value parenthesised() {
    getToken();
    const Value value = getExp();
    if (currTok != TOK_CLOSE)
        error(ERR_CLOSE_NEEDED);
    return advanceWith(value);
}

bool isComparison(int kind) {
    return kind == TOK_EQ || kind == TOK_LT || kind == TOK_GT || kind == TOK_GE || kind == TOK_LE;
}

Value compare(int op, Value left, Value right) {
    switch (op) {
    case TOK_EQ: return left == right;
    case TOK_LT: return left < right;
    case TOK_GT: return left > right;
    case TOK_GE: return left >= right;
    default: return left <= right;
    }
}

// The outermost expression of an evaluation yields 0 once any error was
// reported in it.
Value leaveExpression(Value value) {
    if (--expressionDepth > 0)
        return value;
    const bool failed = errorSeen;
    errorSeen = false;
    return failed ? 0 : value;
}

// Evaluates from the first token, wherever getToken reads it from.
bool evaluateFromStart() {
    errorSeen = false;
    expressionDepth = 0;
    nesting = 0;
    getToken();
    return getExp() != 0;
}

} // namespace

const char* const table[10] = {
    "",
    "Invalid expression",
    "Invalid expression",
    "\")\" needed",
    "Invalid date",
    "Invalid time",
    "Unknown token",
    "FAT does not support this function",
    "Number too large",
    "Expression nested too deeply",
};

// expression: term { ("AND" | "OR") term }
Value getExp() {
    ++expressionDepth;
    Value value = getTerm();
    for (;;) {
        if (currTok == TOK_AND) {
            getToken();
            value &= getTerm();
        } else if (currTok == TOK_OR) {
            getToken();
            value |= getTerm();
        } else {
            break;
        }
    }
    return leaveExpression(currTok == TOK_ERROR ? 0 : value);
}

// term: sum [ ("=" | "<" | ">" | ">=" | "<=") sum ]
Value getTerm() {
    const Value left = getNumber();
    if (!isComparison(currTok))
        return left;
    const int op = currTok;
    getToken();
    return compare(op, left, getNumber());
}

// sum: primary { ("+" | "-") primary }
Value getNumber() {
    Value value = getPrim();
    while (currTok == TOK_PLUS || currTok == TOK_MINUS) {
        const bool plus = currTok == TOK_PLUS;
        getToken();
        const Value operand = getPrim();
        value = plus ? wrappingAdd(value, operand) : wrappingSubtract(value, operand);
    }
    return value;
}

// primary: "NOT" primary | "(" expression ")" | number | date | time
//        | "SIZE" | "CDATE" | "WDATE" | "ADATE" | "CTIME" | "WTIME" | "ATIME"
//        | "TODAY" | "NOW"
Value getPrim() {
    switch (currTok) {
    case TOK_NOT: return nested(notPrimary);
    case TOK_OPEN: return nested(parenthesised);
    case TOK_NUMBER:
    case TOK_DATE:
    case TOK_TIME: return literal();
    case TOK_SIZE: return advanceWith(getSize());
    case TOK_WDATE: return advanceWith(getWDate());
    case TOK_WTIME: return advanceWith(getWTime());
    case TOK_TODAY: return advanceWith(getToday());
    case TOK_NOW: return advanceWith(getTime());
    case TOK_CDATE: return fatGuarded(getCDate);
    case TOK_ADATE: return fatGuarded(getADate);
    case TOK_CTIME: return fatGuarded(getCTime);
    case TOK_ATIME: return fatGuarded(getATime);
    default:
        error(ERR_UNKNOWN_TOKEN);
        return 0;
    }
}

void error(int code) {
    tokens::quoteCurrent();
    message.assign(table[code]).append(":  ").append(token);
    errorSeen = true;
    Error(message.c_str());
    currTok = TOK_ERROR;
}

bool evaluateQuery(const char* query) {
    tokPtr = query;
    return evaluateFromStart();
}

bool evaluateQuery(const PreparedQuery& query) {
    tokens::readPrepared(query);
    const bool matched = evaluateFromStart();
    tokens::quoteCurrent();
    tokens::readText();
    return matched;
}

} // namespace sifterly
