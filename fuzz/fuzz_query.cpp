// Fuzzes the query lexer and evaluator with arbitrary query text.
//
// The query is every input byte up to the first NUL. The bytes after it, if
// any, describe the current file (FAT flag, size, stamps), so the fuzzer can
// steer the record while the query seeds stay plain text.
#include "engine/engine.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace sifterly {
namespace {
std::vector<std::string> errorMessages; // Error() calls of the running evaluation
}

void addString(std::string_view, const FILEFINDBUF3&) {}
void Stop() {}
void Error(const char* message) { errorMessages.emplace_back(message); }
} // namespace sifterly

namespace {
using namespace sifterly;

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz_query: %s\n", what);
        std::abort();
    }
}

bool isTokenKind(int kind) { return kind >= TOK_ERROR && kind <= TOK_TIME && kind != 11; }

bool isQueryErrorMessage(const std::string& message) {
    for (int code = ERR_BAD_CHAR; code <= ERR_TOO_DEEP; ++code) {
        if (message.starts_with(table[code])) return true;
    }
    return false;
}

// Stamps stay within what a directory entry can carry, but the year spans
// far more than real file systems hand out.
LocalStamp stampFrom(FuzzedDataProvider& bytes) {
    LocalStamp stamp;
    stamp.year = bytes.ConsumeIntegralInRange(1, 9999);
    stamp.month = bytes.ConsumeIntegralInRange(1, 12);
    stamp.day = bytes.ConsumeIntegralInRange(1, 31);
    stamp.hours = bytes.ConsumeIntegralInRange(0, 23);
    stamp.minutes = bytes.ConsumeIntegralInRange(0, 59);
    stamp.seconds = bytes.ConsumeIntegralInRange(0, 59);
    return stamp;
}

void loadRecordFrom(const std::uint8_t* data, std::size_t size) {
    FILEFINDBUF3 entry;
    entry.name = "FUZZ.TXT";
    if (size == 0) { // no record bytes: an ordinary file on an ordinary drive
        FAT = false;
        entry.cbFile = 123456;
        entry.creation = {2024, 6, 1, 12, 30, 15};
        entry.lastAccess = entry.lastWrite = entry.creation;
        SetVars(entry);
        return;
    }
    FuzzedDataProvider bytes(data, size);
    FAT = bytes.ConsumeBool();
    entry.cbFile = bytes.ConsumeIntegral<std::int64_t>();
    entry.attrFile = bytes.ConsumeIntegral<std::uint8_t>();
    entry.creation = stampFrom(bytes);
    entry.lastAccess = stampFrom(bytes);
    entry.lastWrite = stampFrom(bytes);
    SetVars(entry);
}

// Every token must consume input, so the loop ends; tokPtr must stay within
// the text, the terminating NUL included, even when asked past the end.
void checkLexer(const char* query, std::size_t length) {
    const char* const terminator = query + length;
    tokPtr = query;
    for (;;) {
        const char* const before = tokPtr;
        const int kind = getToken();
        check(isTokenKind(kind), "getToken returned no token kind");
        check(tokPtr >= before && tokPtr <= terminator, "tokPtr left the query text");
        if (kind == TOK_ERROR) return;
        if (kind == TOK_END) break;
        check(tokPtr > before, "getToken returned a token without consuming input");
    }
    check(getToken() == TOK_END, "getToken after the end returned something else");
    check(tokPtr <= terminator, "getToken after the end passed the terminating NUL");
}

// Evaluating the query read once must be indistinguishable from reading
// the text: same result, same messages, same token and kind left over.
void checkEvaluation(const char* query) {
    errorMessages.clear();
    token = "BEFORE";
    const bool matched = evaluateQuery(query);
    check(errorMessages.empty() || !matched, "evaluateQuery matched although Error was called");
    check(isTokenKind(currTok), "currTok is no token kind after evaluateQuery");
    for (const std::string& message : errorMessages) {
        check(isQueryErrorMessage(message), "Error message does not start with a table entry");
    }
    const std::vector<std::string> messages = errorMessages;
    const std::string tokenLeft = token;
    const int kindLeft = currTok;
    const PreparedQuery prepared = prepareQuery(query);
    errorMessages.clear();
    token = "BEFORE";
    check(evaluateQuery(prepared) == matched, "the prepared query gave another result");
    check(errorMessages == messages, "the prepared query reported other errors");
    check(token == tokenLeft && currTok == kindLeft, "the prepared query left another token");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t length = nul ? static_cast<std::size_t>(nul - data) : size;
    // Exactly length + 1 bytes, so a read past the NUL is a heap overflow.
    std::vector<char> query(length + 1);
    std::memcpy(query.data(), data, length);
    query[length] = '\0';

    const std::size_t recordStart = nul ? length + 1 : size;
    loadRecordFrom(data + recordStart, size - recordStart);
    checkEvaluation(query.data());
    checkLexer(query.data(), length);
    return 0;
}
