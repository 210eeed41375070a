// Runs the exprcalc program itself.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <testsupport/program.h>

namespace {

struct ToolRun {
    std::string out;
    int status;
};

// Runs the built program with the given arguments. Statuses of 1000 or more fold to -1, so they
// never match an expected exit code.
ToolRun exprcalc(const std::vector<std::string>& args) {
    const testsupport::Outcome outcome = testsupport::runProgram(EXPRCALC_PATH, args);
    return {outcome.out, outcome.status < 1000 ? outcome.status : -1};
}

// Values print with enough digits to round-trip a double, which is why 0.1+0.2 shows 17
// significant digits, and a status line follows.
TEST(Exprcalc, EvaluatesWithNamedInputs) {
    ToolRun r = exprcalc({"a + b*x", "a=1", "b=2", "x=3"});
    EXPECT_EQ(r.out, "7\nstatus 1\n");
    EXPECT_EQ(r.status, 0);
    r = exprcalc({"0.1+0.2"});
    EXPECT_EQ(r.out, "0.30000000000000004\nstatus 1\n");
    r = exprcalc({"kv('x')/3", "x=1e-2"});
    EXPECT_EQ(r.out, "0.0033333333333333335\nstatus 1\n");
}

// A failing formula still exits 1 and prints the parser's code and message before the status.
// 100000 open parentheses hit the nesting limit as code 1.
TEST(Exprcalc, ParserErrorsPrintCodeAndMessage) {
    const std::pair<std::string, std::string> cases[] = {
        {"foo(1)", "error 8: undefined function\nstatus 7\n"},
        {"(1+2", "error 3: parenthesis expected\nstatus 2\n"},
        {"1/x", "error 4: division by 0.0\nstatus 3\n"},
        {std::string(100000, '('), "error 1: sintax error\nstatus 2\n"},
    };
    for (const auto& [formula, expected] : cases) {
        const ToolRun r = exprcalc({formula, "x=0"});
        EXPECT_EQ(r.out, expected) << formula.substr(0, 20);
        EXPECT_EQ(r.status, 1);
    }
}

// Each variable name prints once, sorted, including the name inside kv, and function names are
// left out.
TEST(Exprcalc, ListsVariableNames) {
    const ToolRun r = exprcalc({"--vars", "b*x + a*sin(x) + kv('in')"});
    EXPECT_EQ(r.out, "a\nb\nin\nx\n");
    EXPECT_EQ(r.status, 0);
}

// These lines all exit 2: no arguments, an argument without '=', a value that is not a number, an
// empty name, and --vars with no formula.
TEST(Exprcalc, RejectsBadCommandLines) {
    EXPECT_EQ(exprcalc({}).status, 2);
    EXPECT_EQ(exprcalc({"x", "x"}).status, 2);
    EXPECT_EQ(exprcalc({"x", "x=abc"}).status, 2);
    EXPECT_EQ(exprcalc({"x", "=1"}).status, 2);
    EXPECT_EQ(exprcalc({"--vars"}).status, 2);
}

}  // namespace
