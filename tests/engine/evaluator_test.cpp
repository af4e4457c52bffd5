// Evaluating queries against the current-file record: grammar, values,
// literals and the error messages each evaluation reports.
#include "recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

// Counts every allocation of this program, for the test that evaluating a
// prepared query allocates nothing.
std::atomic<long> allocations{0};

// Replaces the global allocation function for the whole test program. The standard new[] and the
// nothrow forms forward to it, so they are counted too. The count goes up before malloc is tried,
// so a failed request counts as well.
void* operator new(std::size_t size) {
    ++allocations;
    // malloc(0) may return null, which here would look like exhausted memory, so a request for 0
    // bytes asks for 1.
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both forms of delete must hand it to
// free. The sized form below is the one a compiler may call when it knows the object's size.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using namespace sifterly;

// The fields default to 0, so a case names just those its query depends on. Designated
// initialisers must follow the order of declaration here.
struct Record {
    Value size = 0, wdate = 0, wtime = 0, cdate = 0, adate = 0, ctime = 0, atime = 0;
    bool fat = false;
};

// Overwrites every global that a Record stands for, so no value from the case before can leak into
// the next evaluation.
void load(const Record& r) {
    currSize = r.size;
    currWDate = r.wdate;
    currWTime = r.wtime;
    currCDate = r.cdate;
    currADate = r.adate;
    currCTime = r.ctime;
    currATime = r.atime;
    FAT = r.fat;
}

// The errors are the complete list in the order reported, and an empty list demands that nothing
// was reported.
struct EvalCase {
    std::string query;
    Record record;
    bool matches;
    std::vector<std::string> errors;
};

// The messages are compared whole, so the two spaces after the colon count, and the quoted token
// keeps the spelling of the query: "cdate" stays in lower case.
const std::string kInvalid = "Invalid expression:  ";
const std::string kClose = "\")\" needed:  ";
const std::string kDate = "Invalid date:  ";
const std::string kTime = "Invalid time:  ";
const std::string kUnknown = "Unknown token:  ";
const std::string kFat = "FAT does not support this function:  ";
const std::string kTooLarge = "Number too large:  ";
const std::string kTooDeep = "Expression nested too deeply:  ";

constexpr Value kMax = std::numeric_limits<Value>::max();
constexpr Value kMin = std::numeric_limits<Value>::min();

// Evaluates as a front end does, with a known token left over from before:
// from the text, then twice from the prepared query, which must give the
// same result, the same errors and leave the same token text behind.
bool evaluate(const std::string& query, const Record& record) {
    load(record);
    engine_test::recorder().reset();
    // An empty query quotes whatever token was there before, so a fixed text makes its message
    // predictable: "Unknown token:  PREV".
    token = "PREV";
    const bool matched = evaluateQuery(query.c_str());
    // Copied, because the rounds below reset the recorder before each evaluation.
    const std::vector<std::string> errors = engine_test::recorder().errors();
    const std::string left = token;
    const PreparedQuery prepared = prepareQuery(query.c_str());
    // The second round shows that evaluating a prepared query does not use it up or change it.
    // Each round resets the recorder and the token first, so nothing that prepareQuery itself
    // reported or left in token enters the comparison.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("prepared, evaluation " + std::to_string(round));
        engine_test::recorder().reset();
        token = "PREV";
        EXPECT_EQ(evaluateQuery(prepared), matched);
        EXPECT_EQ(engine_test::recorder().errors(), errors);
        EXPECT_EQ(token, left);
    }
    // The recorder still holds the messages of the last prepared round, and callers read them from
    // there.
    return matched;
}

void expectCases(const std::vector<EvalCase>& cases) {
    for (const EvalCase& c : cases) {
        SCOPED_TRACE("query \"" + c.query + "\"");
        // The evaluation has to come first, since it fills the recorder that the next line reads.
        EXPECT_EQ(evaluate(c.query, c.record), c.matches);
        EXPECT_EQ(engine_test::recorder().errors(), c.errors);
    }
}

// Some rows tell two readings apart. "5 - 2 - 1 = 2" holds only from the left, as 5 - (2 - 1) is
// 4. "SIZE > 1 < 2" at size 0 would match if chained, since 0 > 1 gives 0 and 0 < 2, but the first
// comparison alone is false. "SIZE AND 1" at size 6 is 6 & 1 = 0. The NOW row holds at any time of
// day, because 24:00 packs to 24 * 4096 = 98304, above the 98043 of 23:59:59.
TEST(Evaluator, GrammarAndValues) {
    expectCases({
        {"1", {}, true, {}},
        {"0", {}, false, {}},
        {"SIZE", {.size = 0}, false, {}},
        {"SIZE", {.size = 7}, true, {}},
        // AND and OR bind equally, from the left.
        {"SIZE < 10 OR SIZE > 100 AND SIZE < 50", {.size = 5}, true, {}},
        {"SIZE < 10 OR SIZE > 100 AND SIZE < 50", {.size = 200}, false, {}},
        // NOT binds tighter than a comparison.
        {"NOT SIZE > 100", {.size = 5}, false, {}},
        {"NOT SIZE > 100", {.size = 200}, false, {}},
        {"NOT (SIZE > 100)", {.size = 5}, true, {}},
        {"NOT (SIZE > 100)", {.size = 200}, false, {}},
        {"NOT SIZE", {.size = 0}, true, {}},
        {"NOT NOT SIZE", {.size = 7}, true, {}},
        {"NOT NOT SIZE", {.size = 0}, false, {}},
        // AND and OR work on bits.
        {"SIZE AND 1", {.size = 6}, false, {}},
        {"SIZE AND 1", {.size = 7}, true, {}},
        {"5 - 2 - 1 = 2", {}, true, {}},
        {"0 - 1 < 0", {}, true, {}},
        // One comparison per term; the rest of the text is ignored.
        {"SIZE > 1 < 2", {.size = 0}, false, {}},
        {"SIZE > 5 )", {.size = 6}, true, {}},
        {"SIZE > 5 10", {.size = 6}, true, {}},
        {"CDATE = 100 AND ADATE = 101 AND CTIME = 102 AND ATIME = 103",
         {.cdate = 100, .adate = 101, .ctime = 102, .atime = 103}, true, {}},
        {"NOW >= 0:00 AND NOW < 24:00", {}, true, {}},
    });
}

// Arithmetic wraps while literals do not: the largest value plus 1 equals kMin, and kMin - 1 is
// the largest value and so above 0, but a literal one past the largest is reported as too large.
TEST(Evaluator, SixtyFourBitValues) {
    expectCases({
        {"SIZE = 4294967296 + 1", {.size = 4294967297}, true, {}},
        {"SIZE > 4294967296", {.size = 5000000000}, true, {}},
        {"SIZE = 9223372036854775807", {.size = kMax}, true, {}},
        {"SIZE = 9223372036854775807 + 1", {.size = kMin}, true, {}},
        {"SIZE - 1 > 0", {.size = kMin}, true, {}},
        {"9223372036854775808", {}, false, {kTooLarge + "9223372036854775808"}},
        // The oversized literal is 0 and the evaluation goes on, but never matches.
        {"SIZE = 99999999999999999999", {.size = 0}, false, {kTooLarge + "99999999999999999999"}},
        {"99999999999999999999 OR 1", {}, false, {kTooLarge + "99999999999999999999"}},
    });
}

TEST(Evaluator, DateLiterals) {
    const Value dec31of1995 = codeDate(95, 12, 31);
    expectCases({
        {"WDATE = 12.31.95", {.wdate = dec31of1995}, true, {}},
        {"WDATE = 12.31.1995", {.wdate = dec31of1995}, true, {}},
        {"WDATE = 12.31.95.7", {.wdate = dec31of1995}, true, {}},
        {"WDATE = 06.01.2024", {.wdate = codeDate(124, 6, 1)}, true, {}},
        {"WDATE = 1.1.80", {.wdate = codeDate(80, 1, 1)}, true, {}},
        {"WDATE = 1.1.99", {.wdate = codeDate(99, 1, 1)}, true, {}},
        {"WDATE = 1.1.00", {.wdate = codeDate(100, 1, 1)}, true, {}},
        {"WDATE = 1.1.79", {.wdate = codeDate(179, 1, 1)}, true, {}},
        {"WDATE = 1.1.5", {.wdate = codeDate(105, 1, 1)}, true, {}},
        {"WDATE = 2.29.96", {.wdate = codeDate(96, 2, 29)}, true, {}},
        {"WDATE = 2.29.2100", {.wdate = codeDate(200, 2, 29)}, true, {}},
        {"WDATE = 12/31/95", {}, false, {kDate + "12/31/95"}},
        {"WDATE = 12.31", {}, false, {kDate + "12.31"}},
        {"WDATE = 1..95", {}, false, {kDate + "1..95"}},
        {"WDATE = 123.1.95", {}, false, {kDate + "123.1.95"}},
        {"WDATE = 1.123.95", {}, false, {kDate + "1.123.95"}},
        {"WDATE = 1.1.123", {}, false, {kDate + "1.1.123"}},
        {"WDATE = 1.1.12345", {}, false, {kDate + "1.1.12345"}},
        {"WDATE = 31.12.95", {}, false, {kDate + "31.12.95"}},
        {"WDATE = 13.1.95", {}, false, {kDate + "13.1.95"}},
        {"WDATE = 0.1.95", {}, false, {kDate + "0.1.95"}},
        {"WDATE = 1.0.95", {}, false, {kDate + "1.0.95"}},
        {"WDATE = 2.29.95", {}, false, {kDate + "2.29.95"}},
        {"WDATE = 2.30.96", {}, false, {kDate + "2.30.96"}},
        {"WDATE = 4.31.95", {}, false, {kDate + "4.31.95"}},
        {"WDATE = 13.1.95 OR 1", {}, false, {kDate + "13.1.95"}},
    });
}

// The colon makes a time: "12" alone is the plain number, so a packed time of 13 is above it,
// whereas 12:00 packs to 12 * 4096 = 49152. At most two digits of seconds are read, so 155 gives
// 15, and 99:99:99 passes because parts are not checked against the clock.
TEST(Evaluator, TimeLiterals) {
    expectCases({
        {"WTIME >= 12:00", {.wtime = codeTime(12, 0, 0)}, true, {}},
        {"WTIME >= 12:00:00", {.wtime = codeTime(12, 0, 0)}, true, {}},
        {"WTIME >= 12:00", {.wtime = codeTime(11, 59, 59)}, false, {}},
        {"WTIME > 12", {.wtime = 13}, true, {}},
        {"WTIME = 12:30.5", {.wtime = codeTime(12, 30, 0)}, true, {}},
        {"WTIME = 12:30:155", {.wtime = codeTime(12, 30, 15)}, true, {}},
        {"WTIME = 1:2:3", {.wtime = codeTime(1, 2, 3)}, true, {}},
        {"WTIME = 99:99:99", {.wtime = codeTime(99, 99, 99)}, true, {}},
        {"WTIME = 12:", {}, false, {kTime + "12:"}},
        {"WTIME = 123:45", {}, false, {kTime + "123:45"}},
    });
}

// Date codes of consecutive days are consecutive, so subtracting 7 goes back seven days across
// month and year ends too. The rows fix both edges: seven days ago still matches, eight does not,
// and a size of exactly 1000 is not above 1000.
TEST(Evaluator, TodayMinusDaysCountsCalendarDays) {
    const Value today = getToday();
    expectCases({
        {"WDATE >= TODAY - 7", {.wdate = today}, true, {}},
        {"WDATE >= TODAY - 7", {.wdate = today - 7}, true, {}},
        {"WDATE >= TODAY - 7", {.wdate = today - 8}, false, {}},
        {"SIZE > 1000 AND WDATE >= TODAY - 7", {.size = 1001, .wdate = today - 3}, true, {}},
        {"SIZE > 1000 AND WDATE >= TODAY - 7", {.size = 1000, .wdate = today - 3}, false, {}},
    });
}

// Evaluation goes on after an error, so one query can report several, even two about the same
// token, as FOO does. The end of the text leaves the token as it was, which is why "SIZE >" quotes
// ">". A later "OR 1" cannot turn a failed evaluation into a match. With FAT set, size and write
// date and time remain usable.
TEST(Evaluator, ErrorsAreReportedInTurnAndNeverMatch) {
    expectCases({
        {"", {}, false, {kUnknown + "PREV"}},
        {"SIZE >", {}, false, {kUnknown + ">"}},
        {"SIZE > FOO", {}, false, {kInvalid + "FOO", kUnknown + "FOO"}},
        {"(SIZE > 5", {.size = 6}, false, {kClose + "5"}},
        {"(", {}, false, {kUnknown + "(", kClose + "("}},
        {"NOT", {}, false, {kUnknown + "NOT"}},
        {"CDATE > 01.01.95 OR 1", {.fat = true}, false, {kFat + "CDATE"}},
        {"cdate > 01.01.95 OR 1", {.fat = true}, false, {kFat + "cdate"}},
        {"ADATE OR CTIME OR ATIME", {.fat = true}, false, {kFat + "ADATE", kFat + "CTIME", kFat + "ATIME"}},
        {"SIZE OR WDATE OR WTIME", {.size = 1, .fat = true}, true, {}},
    });
}

// The three steps of a front end: the outermost getExp yields 0 after any
// error of that evaluation, and the value of the expression in the next one.
TEST(Evaluator, OutermostGetExpYieldsValueOrZero) {
    struct Step {
        const char* query;
        Record record;
        Value result;
    };
    // The order matters: the first step fails where 8 OR 5 would have given 13, and the second
    // shows that the error does not carry over to the next evaluation.
    const Step steps[] = {
        {"CDATE OR 5", {.cdate = 8, .fat = true}, 0},
        {"SIZE + 1", {.size = 41}, 42},
    };
    for (const Step& step : steps) {
        engine_test::recorder().reset();
        load(step.record);
        // getExp starts from a token already read, so the text is set and getToken called before
        // it.
        tokPtr = step.query;
        getToken();
        EXPECT_EQ(getExp(), step.result) << step.query;
    }
}

// Between two searches the end token of an empty query quotes the token
// where the last evaluation stopped, not the last one read ahead.
TEST(Evaluator, PreparedQueryLeavesTheTokenItStoppedAt) {
    // The recorder is reset just once, so the single message expected at the end also proves that
    // the first query reported nothing. The token is deliberately not reset between the two: the
    // first query stops at ")", and the empty one must quote that.
    engine_test::recorder().reset();
    load({.size = 1});
    EXPECT_TRUE(evaluateQuery(prepareQuery("SIZE < 5 ) 7")));
    EXPECT_FALSE(evaluateQuery(prepareQuery("")));
    EXPECT_EQ(engine_test::recorder().errors(), std::vector<std::string>{kUnknown + ")"});
}

// Each file's evaluation of a prepared query allocates nothing once the
// first one has sized the token text.
TEST(Evaluator, PreparedQueryEvaluatesWithoutAllocating) {
    engine_test::recorder().reset();
    const PreparedQuery prepared = prepareQuery(
        "SIZE > 10000 AND WDATE >= 06.01.2024 AND (NOT WTIME < 12:00:00 OR CDATE = TODAY - 7) OR "
        "ATIME + 123456789012345678 > 0");
    // Runs before the count is taken, because this first evaluation may still allocate room for
    // the token text.
    evaluateQuery(prepared);
    const long before = allocations.load();
    // The values cross the query's limits: SIZE > 10000 turns true at step 11, and WTIME reaches
    // 12:00:00, which is 49152, at step 55. The counter sees the whole program, so nothing that
    // allocates, such as building a message, may go into this loop.
    for (Value size = 0; size < 100; ++size) {
        load({.size = size * 1000, .wdate = codeDate(124, 6, 1), .wtime = size * 900});
        evaluateQuery(prepared);
    }
    EXPECT_EQ(allocations.load(), before);
    EXPECT_TRUE(engine_test::recorder().errors().empty());
}

std::string repeated(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// A depth of 2 gives "((1))".
std::string parenthesised(int depth) {
    return repeated("(", depth) + "1" + repeated(")", depth);
}

// Nesting beyond the limit is an error instead of a stack overflow; what
// follows the first message is not fixed.
TEST(Evaluator, NestingLimit) {
    struct Case {
        std::string query;
        bool matches;
        std::string firstError; // empty: no error at all
    };
    // The rows lie on both sides of the limit: kMaxNesting levels are accepted and one more is
    // refused. An even count of NOTs gives back the truth of the final value, so look at the NOT
    // rows again if kMaxNesting is ever changed to an odd number.
    const Case cases[] = {
        {parenthesised(kMaxNesting + 1), false, kTooDeep + "("},
        {parenthesised(kMaxNesting), true, ""},
        {repeated("NOT ", kMaxNesting + 1) + "0", false, kTooDeep + "NOT"},
        {repeated("NOT ", kMaxNesting) + "1", true, ""},
        {repeated("(", 100000), false, kTooDeep + "("},
        {repeated("NOT ", 100000), false, kTooDeep + "NOT"},
        {repeated("NOT (", 100000), false, kTooDeep + "NOT"},
    };
    for (const Case& c : cases) {
        // Queries here reach 500000 bytes, so the trace shows the length and the first 20
        // characters.
        SCOPED_TRACE("query of " + std::to_string(c.query.size()) + " bytes: " + c.query.substr(0, 20));
        EXPECT_EQ(evaluate(c.query, {}), c.matches);
        std::vector<std::string> errors = engine_test::recorder().errors();
        // An empty list stands for "no error", and front() must not be called on it.
        EXPECT_EQ(errors.empty() ? "" : errors.front(), c.firstError);
    }
}

} // namespace
