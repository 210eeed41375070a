/*
 * Tests the command tree on its own: name lookup, ownership of children and properties, deep
 * cloning and teardown. Lookups take a name, an index among the matches and a case flag; with
 * false, names are compared without regard to ASCII case. A command owns what it holds, so each
 * test hands the tree to a unique_ptr at the root and deletes only what it has removed from the
 * tree.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <cmdlib/command.h>

namespace {

using CommandPtr = std::unique_ptr<ICommand>;

// Valid only for string properties, whose element 0 is the text.
const char* stringOf(const IProperty* p) { return static_cast<const char*>(p->getValue(0)); }

TEST(CommandLookup, NamesMatchWithOrWithoutCase) {
    CommandPtr cmd(newCommand("MODEL_INFO", nullptr));
    IProperty* upper = newInt32Property("NAME", 1);
    cmd->addProperty(upper);
    // With the case flag false, "Name" finds "NAME"; with true, the exact spelling is needed.
    EXPECT_EQ(cmd->findProperty("Name", 0, false), upper);
    EXPECT_EQ(cmd->findProperty("Name", 0, true), nullptr);
    EXPECT_EQ(cmd->findProperty("NAME", 0, true), upper);
    // A null name matches no property.
    EXPECT_EQ(cmd->findProperty(nullptr, 0, false), nullptr);
    EXPECT_EQ(cmd->findProperty("NAMEX", 0, false), nullptr);

    ICommand* child = newCommand("Input_Create", "sub");
    // addCommand also sets the child's parent, which is checked below.
    ASSERT_TRUE(cmd->addCommand(child));
    EXPECT_EQ(cmd->findCommand("INPUT_CREATE", 0, false), child);
    EXPECT_EQ(cmd->findCommand("INPUT_CREATE", 0, true), nullptr);
    EXPECT_EQ(child->getParent(), cmd.get());
    EXPECT_STREQ(child->getSubKind(), "sub");
}

TEST(CommandLookup, EqualNamesKeepInsertionOrder) {
    CommandPtr cmd(newCommand("c", nullptr));
    IProperty* a = newStringProperty("x", "a");
    IProperty* other = newStringProperty("y", "other");
    IProperty* b = newStringProperty("X", "b");
    IProperty* c = newStringProperty("x", "c");
    for (IProperty* p : {a, other, b, c}) ASSERT_TRUE(cmd->addProperty(p));

    EXPECT_EQ(cmd->findProperty("x", 0, false), a);
    // The index counts matches only: with case ignored, x, X and x are matches 0, 1 and 2, and y
    // is skipped.
    EXPECT_EQ(cmd->findProperty("x", 1, false), b);
    EXPECT_EQ(cmd->findProperty("x", 2, false), c);
    EXPECT_EQ(cmd->findProperty("x", 3, false), nullptr);
    // The case-sensitive matches are a and c, so index 1 gives c.
    EXPECT_EQ(cmd->findProperty("x", 1, true), c) << "case-sensitive skips X";
    EXPECT_EQ(cmd->getNProperties(), 4u);
    // getProperty indexes every property in insertion order, whatever its name, and an index past
    // the end gives null.
    EXPECT_EQ(cmd->getProperty(1), other);
    EXPECT_EQ(cmd->getProperty(3), c);
    EXPECT_EQ(cmd->getProperty(4), nullptr);
}

TEST(CommandLookup, AbsentKindIsFoundOnlyByAnAbsentKey) {
    CommandPtr parent(newCommand("root", nullptr));
    ICommand* anonymous = newCommand(nullptr, nullptr);
    ICommand* named = newCommand("", nullptr);
    EXPECT_EQ(anonymous->getKind(), nullptr);
    EXPECT_EQ(anonymous->getSubKind(), nullptr);
    parent->addCommand(named);
    parent->addCommand(anonymous);
    // A null key finds the kindless child whatever the case flag, never the child whose kind is
    // the empty string.
    EXPECT_EQ(parent->findCommand(nullptr, 0, false), anonymous);
    EXPECT_EQ(parent->findCommand(nullptr, 0, true), anonymous);
    EXPECT_EQ(parent->findCommand("", 0, false), named);
    EXPECT_EQ(parent->findCommand(nullptr, 1, false), nullptr);
}

TEST(CommandOwnership, AChildBelongsToOneCommandOnly) {
    CommandPtr first(newCommand("first", nullptr));
    CommandPtr second(newCommand("second", nullptr));
    ICommand* child = newCommand("child", nullptr);
    EXPECT_FALSE(first->addCommand(nullptr));
    // Refused: null, the command itself, a child it already holds, and a child whose parent is
    // another command.
    EXPECT_FALSE(first->addCommand(first.get())) << "not its own child";
    ASSERT_TRUE(first->addCommand(child));
    EXPECT_FALSE(first->addCommand(child)) << "added twice";
    EXPECT_FALSE(second->addCommand(child));
    EXPECT_EQ(first->getNCommands(), 1u);
    EXPECT_EQ(second->getNCommands(), 0u);
    EXPECT_EQ(child->getParent(), first.get());

    // Removed, it keeps its parent link and may come back to that command only.
    EXPECT_TRUE(first->removeCommand(child));
    // A second removal fails because the child is no longer held.
    EXPECT_FALSE(first->removeCommand(child));
    EXPECT_EQ(first->findCommand("child", 0, false), nullptr);
    // The parent link survives removal, so only first may take the child back.
    EXPECT_FALSE(second->addCommand(child));
    EXPECT_TRUE(first->addCommand(child));
    EXPECT_EQ(first->findCommand("CHILD", 0, false), child);
}

TEST(CommandOwnership, SetParentOnlyOnce) {
    CommandPtr a(newCommand("a", nullptr));
    CommandPtr b(newCommand("b", nullptr));
    CommandPtr free(newCommand("free", nullptr));
    EXPECT_TRUE(free->setParent(a.get()));
    // setParent succeeds once; a second call changes nothing and fails, and addCommand on another
    // command is refused as well.
    EXPECT_FALSE(free->setParent(b.get()));
    EXPECT_EQ(free->getParent(), a.get());
    EXPECT_FALSE(b->addCommand(free.get()));
}

TEST(CommandOwnership, RemovedPropertyGoesBackToTheCaller) {
    CommandPtr cmd(newCommand("c", nullptr));
    IProperty* p = newDoubleProperty("p", 2.5);
    IProperty* q = newDoubleProperty("p", 3.5);
    cmd->addProperty(p);
    cmd->addProperty(q);
    // Removal hands p back undeleted, so the test deletes it itself; q becomes the only match and
    // index 0.
    EXPECT_TRUE(cmd->removeProperty(p));
    EXPECT_FALSE(cmd->removeProperty(p));
    EXPECT_FALSE(cmd->removeProperty(nullptr));
    EXPECT_EQ(cmd->getNProperties(), 1u);
    EXPECT_EQ(cmd->getProperty(0), q);
    EXPECT_EQ(cmd->findProperty("p", 0, false), q);
    EXPECT_EQ(cmd->findProperty("p", 0, true), q);
    EXPECT_EQ(cmd->findProperty("p", 1, false), nullptr);
    EXPECT_EQ(*static_cast<const double*>(p->getValue(0)), 2.5);  // still alive, ours
    delete p;
    EXPECT_FALSE(cmd->addProperty(nullptr));
}

TEST(CommandClone, CopiesTheWholeSubtreeIndependently) {
    ICommand* source = newCommand("RSPSRF_STATUS", "v1");
    source->addProperty(newStringProperty("factory", "Kriging"));
    ICommand* info = newCommand("MODEL_INFO", nullptr);
    info->addProperty(newInt32Property("nInputs", 2));
    const double xs[] = {1, 2, 3};
    info->addProperty(newDoubleSetProperty("xs", 3, xs));
    ICommand* input = newCommand("INPUT_CREATE", nullptr);
    input->addProperty(newStringProperty("name", "x1"));
    info->addCommand(input);
    source->addCommand(info);
    source->addCommand(newCommand(nullptr, nullptr));

    // clone copies kinds, properties and children deeply; deleting the source first shows that the
    // copy shares none of them.
    CommandPtr copy(source->clone());
    delete source;

    // A clone has no parent, while each cloned child points to its cloned parent.
    EXPECT_EQ(copy->getParent(), nullptr);
    EXPECT_STREQ(copy->getKind(), "RSPSRF_STATUS");
    EXPECT_STREQ(copy->getSubKind(), "v1");
    EXPECT_STREQ(stringOf(copy->findProperty("FACTORY", 0, false)), "Kriging");
    ICommand* infoCopy = copy->findCommand("model_info", 0, false);
    ASSERT_NE(infoCopy, nullptr);
    EXPECT_EQ(infoCopy->getParent(), copy.get());
    EXPECT_EQ(*static_cast<const int32_t*>(infoCopy->findProperty("nInputs", 0, true)->getValue(0)), 2);
    // Property 1 of the info copy is the set xs, and its element 2 is 3.
    EXPECT_EQ(*static_cast<const double*>(infoCopy->getProperty(1)->getValue(2)), 3.0);
    ICommand* inputCopy = infoCopy->getCommand(0);
    EXPECT_STREQ(stringOf(inputCopy->findProperty("name", 0, false)), "x1");
    // The kindless child is cloned with its kind still absent, and a null key still finds it.
    EXPECT_EQ(copy->getCommand(1)->getKind(), nullptr);
    EXPECT_EQ(copy->findCommand(nullptr, 0, false), copy->getCommand(1));
}

TEST(CommandOwnership, DestroyingAVeryDeepTreeDoesNotRecurse) {
    ICommand* root = newCommand("level", nullptr);
    ICommand* tip = root;
    // Builds a chain one million levels deep, each level holding one property.
    for (int i = 0; i < 1000000; ++i) {
        ICommand* next = newCommand("level", nullptr);
        next->addProperty(newInt32Property("depth", i));
        tip->addCommand(next);
        tip = next;
    }
    delete root;  // a recursive teardown would overflow the stack here
    SUCCEED();
}

}  // namespace
