/*
 * Tests the settings store, whose values are read from a command file or set directly and looked
 * up by name, section kind and optional sub-kind, all compared without regard to case. A command's
 * kind gives its section after the first twelve characters: a remainder of SET makes its settings
 * global, and a kind of twelve characters or fewer is refused. An environment may extend a parent,
 * falling back to it on lookup and changing the parent's existing settings in place. It may also
 * be frozen, which keeps existing values but still takes new ones.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cmdlib/command.h>
#include <cmdlib/environment.h>

#include "treetools.h"

namespace {

using namespace cmdtest;
using EnvironmentPtr = std::unique_ptr<sys::IEnvironment>;

// Valid only for an int32 setting.
int32_t intOf(const IProperty* p) { return *static_cast<const int32_t*>(p->getValue(0)); }

// A line starting with an apostrophe is a comment; each command is a dot, the kind, the sub-kind
// in parentheses, and then one name,type,value line per property inside braces.
const char* const kSettings =
    "' global settings, then three sections; the last kind is too short to carry a word\n"
    ".XXXXXXXXXXXXSET()  {\n"
    "\ttol,double,0.5\n"
    "\tname,string,\"abc\"\n"
    "}\n"
    ".XXXXXXXXXXXXKRIGING()  {\n"
    "\tn,int,3\n"
    "}\n"
    ".XXXXXXXXXXXXRBF(mq)  {\n"
    "\tflag,bool,1\n"
    "}\n"
    ".XXXXXXXXXXXXRBF(gauss)  {\n"
    "\tflag,bool,0\n"
    "}\n"
    ".SHORT()  {\n"
    "\tignored,int,1\n"
    "}\n";

class EnvironmentFile : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = std::filesystem::path(::testing::TempDir()) /
                ("cmdlib_env_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
        std::ofstream(path_) << kSettings;
    }
    void TearDown() override { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

TEST_F(EnvironmentFile, GlobalSettingsAndSections) {
    EnvironmentPtr env(newEnvironmentFromFile(path().c_str()));
    ASSERT_NE(env, nullptr);
    IProperty* tol = env->getSetting("TOL", nullptr, nullptr);
    ASSERT_NE(tol, nullptr);
    EXPECT_EQ(*static_cast<const double*>(tol->getValue(0)), 0.5);
    // Global settings sit outside every section, so asking for tol under KRIGING misses.
    EXPECT_EQ(env->getSetting("tol", "KRIGING", nullptr), nullptr) << "a global setting is not in a section";

    IProperty* n = env->getSetting("n", "kriging", nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(intOf(n), 3);
    // A section setting is not visible globally either.
    EXPECT_EQ(env->getSetting("n", nullptr, nullptr), nullptr);

    IProperty* gauss = env->getSetting("flag", "rbf", "GAUSS");
    ASSERT_NE(gauss, nullptr);
    EXPECT_FALSE(*static_cast<const bool*>(gauss->getValue(0)));
    IProperty* first = env->getSetting("flag", "rbf", nullptr);
    ASSERT_NE(first, nullptr);
    // With no sub-kind, the lookup takes the first RBF section in the file, mq, whose flag is 1.
    EXPECT_TRUE(*static_cast<const bool*>(first->getValue(0))) << "no sub-kind: the first section of the kind";
    EXPECT_EQ(env->getSetting("flag", "rbf", "other"), nullptr);
    // SHORT was refused, so its property is found nowhere.
    EXPECT_EQ(env->getSetting("ignored", "", nullptr), nullptr);
}

TEST_F(EnvironmentFile, AddingReportsRefusedCommandsAndMissingFiles) {
    EnvironmentPtr env(newEnvironment(nullptr));
    // A false return here reports a partial load, not a failed one.
    EXPECT_FALSE(addEnvironmentFromFile(path().c_str(), env.get())) << "the SHORT command is refused";
    EXPECT_NE(env->getSetting("n", "KRIGING", nullptr), nullptr) << "the rest is still added";

    EXPECT_FALSE(addEnvironmentFromFile("/nonexistent/settings.txt", env.get()));
    EXPECT_FALSE(addEnvironmentFromFile(nullptr, env.get()));
    EXPECT_FALSE(addEnvironmentFromFile(path().c_str(), nullptr));
    EXPECT_EQ(newEnvironmentFromFile("/nonexistent/settings.txt"), nullptr);
    EXPECT_EQ(newEnvironmentFromFile(nullptr), nullptr);
}

TEST_F(EnvironmentFile, WriteModesCannotDamageTheFile) {
    // Opened with output and truncation flags, yet the file is only read: its size afterwards
    // still equals the text written in SetUp.
    EnvironmentPtr env(newEnvironmentFromFile(path().c_str(), std::ios::out | std::ios::trunc));
    ASSERT_NE(env, nullptr);
    EXPECT_NE(env->getSetting("tol", nullptr, nullptr), nullptr);
    EXPECT_EQ(std::filesystem::file_size(path()), std::string(kSettings).size());
}

TEST_F(EnvironmentFile, PrintListsGlobalsSectionsThenTheParent) {
    EnvironmentPtr parent(newEnvironment(nullptr));
    PropertyPtr p(newInt64Property("p", 9));
    ASSERT_TRUE(parent->setSetting(p.get(), nullptr, nullptr));
    EnvironmentPtr env(newEnvironment(parent.get()));
    // Returns false because SHORT is refused; the other sections load anyway.
    ASSERT_FALSE(addEnvironmentFromFile(path().c_str(), env.get()));
    std::ostringstream out;
    EXPECT_TRUE(env->print(out));
    // The header comes once per environment, the child's settings first and then the parent's;
    // section lines show the kind, the sub-kind or (none), and the name.
    const std::string header = "***\n***\n*** OSTRA LOCAL ENVIRONMENT: \n***\n***\n";
    EXPECT_EQ(out.str(), header +
                             "\ttol\t\t\t0.5\n"
                             "\tname\t\t\tabc\n"
                             "\tKRIGING (none) n\t3\n"
                             "\tRBF mq flag\t1\n"
                             "\tRBF gauss flag\t0\n" +
                             header + "\tp\t\t\t9\n");
}

TEST(Environment, FrozenKeepsExistingSettingsButTakesNewOnes) {
    EnvironmentPtr env(newEnvironment(nullptr));
    PropertyPtr one(newInt32Property("n", 1));
    PropertyPtr two(newInt32Property("N", 2));
    ASSERT_TRUE(env->setSetting(one.get(), "S", "x"));
    // This is the same setting because name, section and sub-kind are compared without case, so
    // the second value replaces the first.
    EXPECT_TRUE(env->setSetting(two.get(), "s", "X")) << "same setting, any case";
    EXPECT_EQ(intOf(env->getSetting("n", "S", "x")), 2);

    env->setFrozen(true);
    EXPECT_TRUE(env->isFrozen());
    // Once frozen, the existing setting is not changed, but a new name outside any section is
    // still added.
    EXPECT_FALSE(env->setSetting(one.get(), "S", "x"));
    EXPECT_EQ(intOf(env->getSetting("n", "S", "x")), 2);
    EXPECT_TRUE(env->setSetting(one.get(), nullptr, nullptr)) << "a new setting is still taken";
    EXPECT_EQ(intOf(env->getSetting("n", nullptr, nullptr)), 1);
}

TEST(Environment, OnlyScalarsOfTheSameTypeAreStored) {
    EnvironmentPtr env(newEnvironment(nullptr));
    const double values[] = {1, 2};
    PropertyPtr set(newDoubleSetProperty("v", 2, values));
    // Sets and null are refused; only single values are stored.
    EXPECT_FALSE(env->setSetting(set.get(), nullptr, nullptr));
    EXPECT_FALSE(env->setSetting(nullptr, nullptr, nullptr));

    PropertyPtr empty(newStringProperty("s", ""));
    EXPECT_TRUE(env->setSetting(empty.get(), nullptr, nullptr));
    // An empty string is accepted but stores nothing, so the lookup finds nothing.
    EXPECT_EQ(env->getSetting("s", nullptr, nullptr), nullptr) << "accepted, but nothing stored";

    // Copying a value of another type would read past it (a bool into a double) or treat
    // a number as text.
    PropertyPtr count(newInt32Property("count", 5));
    PropertyPtr flag(newBoolProperty("count", true));
    PropertyPtr text(newStringProperty("count", "many"));
    ASSERT_TRUE(env->setSetting(count.get(), nullptr, nullptr));
    EXPECT_FALSE(env->setSetting(flag.get(), nullptr, nullptr));
    EXPECT_FALSE(env->setSetting(text.get(), nullptr, nullptr));
    // The int32 keeps its 5 after a bool and a string of the same name are refused.
    EXPECT_EQ(intOf(env->getSetting("count", nullptr, nullptr)), 5);

    PropertyPtr word(newStringProperty("w", "one"));
    PropertyPtr other(newStringProperty("w", "two"));
    ASSERT_TRUE(env->setSetting(word.get(), nullptr, nullptr));
    ASSERT_TRUE(env->setSetting(other.get(), nullptr, nullptr));
    // With the same type, the later string replaces the earlier one.
    EXPECT_STREQ(static_cast<const char*>(env->getSetting("w", nullptr, nullptr)->getValue(0)), "two");
}

TEST(Environment, ExtendedEnvironmentFallsBackToItsParent) {
    EnvironmentPtr parent(newEnvironment(nullptr));
    PropertyPtr base(newInt32Property("depth", 1));
    ASSERT_TRUE(parent->setSetting(base.get(), "NET", nullptr));
    EnvironmentPtr child(newEnvironment(parent.get()));

    IProperty* found = child->getSetting("depth", "net", nullptr);
    ASSERT_NE(found, nullptr);
    // The child has no depth of its own, so it hands out the parent's own property object.
    EXPECT_EQ(found, parent->getSetting("depth", "NET", nullptr));

    PropertyPtr changed(newInt32Property("depth", 4));
    ASSERT_TRUE(child->setSetting(changed.get(), "NET", nullptr));
    // Setting a name that the parent already holds writes into the parent, not into a copy in the
    // child.
    EXPECT_EQ(intOf(parent->getSetting("depth", "NET", nullptr)), 4) << "changed in the parent";

    PropertyPtr own(newInt32Property("width", 8));
    ASSERT_TRUE(child->setSetting(own.get(), "NET", nullptr));
    EXPECT_EQ(parent->getSetting("width", "NET", nullptr), nullptr) << "new settings stay with the child";

    EnvironmentPtr copy(child->clone());
    EXPECT_EQ(intOf(copy->getSetting("width", "NET", nullptr)), 8);
    // The clone copies the child's own settings and shares its parent, so depth still resolves to
    // the parent's object.
    EXPECT_EQ(copy->getSetting("depth", "NET", nullptr), found) << "the clone keeps the same parent";
    ASSERT_TRUE(copy->setSetting(base.get(), nullptr, nullptr));
    EXPECT_EQ(child->getSetting("depth", nullptr, nullptr), nullptr) << "the clone has its own store";
}

TEST(Environment, AddFromCommandNeedsASectionWord) {
    EnvironmentPtr env(newEnvironment(nullptr));
    CommandPtr twelve(newCommand("XXXXXXXXXXXX", nullptr));
    twelve->addProperty(newInt32Property("a", 1));
    // Twelve characters leave no section word, so the command is refused; null and kindless
    // commands are refused as well.
    EXPECT_FALSE(env->addFromCommand(twelve.get()));
    EXPECT_FALSE(env->addFromCommand(nullptr));
    CommandPtr kindless(newCommand(nullptr, nullptr));
    EXPECT_FALSE(env->addFromCommand(kindless.get()));

    CommandPtr section(newCommand("XXXXXXXXXXXXA", "sub"));
    section->addProperty(newInt32Property("a", 1));
    const double values[] = {1};
    section->addProperty(newDoubleSetProperty("refused", 1, values));
    section->addProperty(newInt32Property("b", 2));
    EXPECT_FALSE(env->addFromCommand(section.get())) << "one refused property";
    EXPECT_NE(env->getSetting("b", "a", "SUB"), nullptr) << "the others are still set";

    CommandPtr holder(newCommand("ROOT", nullptr));
    // release hands the section to holder, which owns it from then on; global is handed over the
    // same way below.
    holder->addCommand(section.release());
    CommandPtr global(newCommand("123456789012set", nullptr));
    global->addProperty(newInt32Property("g", 7));
    holder->addCommand(global.release());
    // Built from holder's children: "123456789012set" gives the global g, and XXXXXXXXXXXXA gives
    // section A with a set to 1.
    EnvironmentPtr fromCmd(newEnvironmentFromCmd(holder.get()));
    EXPECT_EQ(intOf(fromCmd->getSetting("g", nullptr, nullptr)), 7);
    EXPECT_EQ(intOf(fromCmd->getSetting("a", "A", nullptr)), 1);
}

// settingName(42) gives "s42".
std::string settingName(int k) {
    std::string name = std::to_string(k);
    name.insert(name.begin(), 's');
    return name;
}

TEST(Environment, ConcurrentWritersAndReaders) {
    EnvironmentPtr env(newEnvironment(nullptr));
    // Four threads each set and read back 200 distinct names, s0 to s799, putting odd loop indexes
    // in section SEC and the rest in no section.
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string name = settingName(t * kEach + i);
                PropertyPtr p(newInt32Property(name.c_str(), i));
                env->setSetting(p.get(), i % 2 ? "SEC" : nullptr, nullptr);
                env->getSetting(name.c_str(), i % 2 ? "SEC" : nullptr, nullptr);
            }
        });
    for (auto& t : threads) t.join();
    int found = 0;
    for (int k = 0; k < kThreads * kEach; ++k)
        found += env->getSetting(settingName(k).c_str(), (k % kEach) % 2 ? "SEC" : nullptr, nullptr) != nullptr;
    EXPECT_EQ(found, kThreads * kEach);
}

}  // namespace
