#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <designlib/planoptions.h>
#include <designlib/planoutput.h>
#include <modelapi/modelapi.h>

namespace {

std::string planOf(const char* settings) {
    char* csv = makeDesignPlan(settings);
    if (!csv) return std::string("error: ") + getDesignMessage();
    std::string text = csv;
    freeDesignMemory(csv);
    return text;
}

// The C API gives designtool's plan: the design library's, from the same settings.
TEST(DesignApi, GivesThePlanOfTheSettingsOnAnyThread) {
    const char* settings = "inputs=x1:0:1,x2:-5:10,n:1:4:int,c=2 points=12 seed=5";
    const auto [space, plan] = designlib::planFromSettings(settings);
    const std::string expected = designlib::planCsv(space, plan);
    EXPECT_EQ(planOf(settings), expected);
    EXPECT_EQ(expected.substr(0, expected.find('\n')), "x1,x2,n,c");
    std::vector<std::string> others(4);
    std::vector<std::thread> threads;
    for (std::string& other : others) threads.emplace_back([&other, settings] { other = planOf(settings); });
    for (std::thread& t : threads) t.join();
    for (const std::string& other : others) EXPECT_EQ(other, expected);
    EXPECT_NE(std::string(getDesignKeys()).find("criterion\tname\t"), std::string::npos);
}

TEST(DesignApi, RefusesBadSettingsWithTheReason) {
    struct Case {
        const char* settings;
        const char* message;
    } cases[] = {
        {"points=4", "error: inputs= is missing: the inputs and their bounds"},
        {"inputs=x:0:1", "error: points= is missing: the number of runs"},
        {"inputs=x:0:1 points=4 colour=red", "error: unknown key 'colour'"},
        {"inputs=x:0:1 points", "error: 'points' is not key=value"},
        {"inputs=x:2:1 points=4", "error: input 'x': the lower bound must be below the upper bound"},
        {"inputs=a:0:1:int points=3", "error: 3 points were asked for but the integer inputs have only 2 combinations"},
    };
    for (const Case& c : cases) EXPECT_EQ(planOf(c.settings), c.message) << c.settings;
    EXPECT_EQ(makeDesignPlan(nullptr), nullptr);
    EXPECT_STREQ(getDesignMessage(), "no settings were given");
}

}  // namespace
