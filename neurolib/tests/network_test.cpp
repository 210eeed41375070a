/*
 * Exercises the builder's factories for transfer functions, scaling functions, inner, input and
 * output nodes, and node links, all created by kind name. The tests check computed values, exposed
 * parameters, wiring rules and the messages each factory reports. Every test runs on the NetTest
 * fixture: builder() creates the objects and drainMessages() returns the collected messages as
 * number-and-text pairs. The tests drain after each group of calls, so each expected list holds
 * only what those calls reported. Created objects sit in unique_ptr, except links a node has
 * accepted, which that node then holds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fixtures.h"

namespace {

using namespace nettest;
using namespace kvAnn;

// One row of the transfer table: the kind name handed to the builder, the input, and the value
// eval must return within 1e-15.
struct TransferCase {
    const char* kind;
    double x;
    double expected;
};

class Functions : public NetTest {};

// Kinds match without regard to case, as the LINEAR, logsig and posstep rows show. The TriBas rows
// expect 1 - x inside [-1, 1] and 0 outside, so -1 gives 2 while -1.0001 gives 0. PosStep gives 1
// only for strictly positive input, so 0 stays 0 but 1e-300 gives 1. The two saturating kinds
// clamp to [0, 1] and [-1, 1].
TEST_F(Functions, TransferFunctionsAndTheirKindsInAnyCase) {
    const TransferCase cases[] = {
        {"linear", -2.5, -2.5},
        {"LINEAR", 3.0, 3.0},
        {"LogSig", 0.0, 0.5},
        {"logsig", 2.0, 1.0 / (1.0 + std::exp(-2.0))},
        {"tansig", 0.5, std::tanh(0.5)},
        {"TanSig", -3.0, std::tanh(-3.0)},
        {"RadBas", 1.0, std::exp(-2.0)},
        {"RadBas", 0.0, 1.0},
        {"TriBas", -0.5, 1.5},
        {"TriBas", 1.0, 0.0},
        {"TriBas", -1.0, 2.0},
        {"TriBas", -1.0001, 0.0},
        {"TriBas", 0.25, 0.75},
        {"PosLinear", -1.0, 0.0},
        {"PosLinear", 2.0, 2.0},
        {"SatPosLinear", 3.0, 1.0},
        {"SatPosLinear", 0.3, 0.3},
        {"SatPosLinear", -0.3, 0.0},
        {"SatSymLinear", -3.0, -1.0},
        {"SatSymLinear", 0.5, 0.5},
        {"SatSymLinear", 1.5, 1.0},
        {"PosStep", 0.0, 0.0},
        {"PosStep", 1e-300, 1.0},
        {"posstep", -4.0, 0.0},
    };
    for (const TransferCase& c : cases) {
        // No definition command is passed; ASSERT_NE ends the test at the first kind the builder
        // rejects.
        std::unique_ptr<ITrnsFnc> f(builder().createTrnsFnc(c.kind, nullptr));
        ASSERT_NE(f, nullptr) << c.kind;
        EXPECT_NEAR(f->eval(c.x), c.expected, 1e-15) << c.kind << " at " << c.x;
        // A clone reports the same kind as the function it was made from.
        std::unique_ptr<ITrnsFnc> copy(f->clone());
        EXPECT_STREQ(copy->getKind(), f->getKind());
        std::vector<INetPrm*> prms;
        // Transfer functions expose no parameters: appendPrms succeeds but adds nothing to the
        // vector.
        EXPECT_TRUE(f->appendPrms(prms));
        EXPECT_TRUE(prms.empty());
    }
    // An unknown kind and a null kind both yield null; the null kind is reported with nothing
    // after "kind".
    EXPECT_EQ(builder().createTrnsFnc("Sigmoid", nullptr), nullptr);
    EXPECT_EQ(builder().createTrnsFnc(nullptr, nullptr), nullptr);
    EXPECT_EQ(drainMessages(),
              (std::vector<Message>{{0, "Unable to create transfer function. Unsupported or unknown kind Sigmoid"},
                                    {0, "Unable to create transfer function. Unsupported or unknown kind "}}));
}

// With min 0 and max 10, the expected values fit 2 * (x - min) / (max - min) - 1: 5 maps to 0, 10
// to 1, and unscale(-1) goes back to 0. The kind reads back in lower case although the function
// was created as "Linear".
TEST_F(Functions, LinearScalingMapsItsRangeOntoMinusOneToOne) {
    // Each property line is name, type, value; both bounds here are DOUBLE.
    CommandPtr definition = command(".SCALE_FUNCTION(\"linear\") {\n min,double,0\n max,double,10\n}\n");
    std::unique_ptr<IScaleFnc> f(builder().createScaleFnc("Linear", definition.get()));
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->getKind(), "linear");
    EXPECT_DOUBLE_EQ(f->scale(5), 0.0);
    EXPECT_DOUBLE_EQ(f->scale(10), 1.0);
    EXPECT_DOUBLE_EQ(f->unscale(-1), 0.0);
    EXPECT_DOUBLE_EQ(f->unscale(f->scale(7.25)), 7.25);

    std::vector<INetPrm*> prms;
    EXPECT_TRUE(f->appendPrms(prms));
    // The parameters come in the order min, then max.
    ASSERT_EQ(prms.size(), 2u);
    EXPECT_STREQ(prms[0]->getName(), "min");
    EXPECT_STREQ(prms[1]->getName(), "max");
    EXPECT_EQ(prms[1]->getLowerBound(), 10.0);
    // Parameter lookup ignores case; an unknown name gives null.
    EXPECT_EQ(f->findPrm("MAX"), prms[1]);
    EXPECT_EQ(f->findPrm("mean"), nullptr);

    // The range is read at every call; an empty range maps nothing.
    f->findPrm("max")->setValue(0.0);
    EXPECT_EQ(f->scale(5), 5.0);
    EXPECT_EQ(f->unscale(5), 5.0);
    // The clone carries the changed max of 0, not the definition's 10.
    std::unique_ptr<IScaleFnc> copy(f->clone());
    EXPECT_EQ(copy->findPrm("max")->getValue(), 0.0);

    // The "null" kind needs no definition and passes values through unchanged in both directions.
    std::unique_ptr<IScaleFnc> identity(builder().createScaleFnc("null", nullptr));
    EXPECT_EQ(identity->scale(-3.5), -3.5);
    EXPECT_EQ(identity->unscale(8), 8);
    // None of the calls in this test reported a message.
    EXPECT_TRUE(drainMessages().empty());
}

// A linear definition falls back to -1 for a missing min and to 1 for a missing max, with one
// warning per fallback. It is refused when the bounds do not leave max above min.
TEST_F(Functions, LinearScalingDefinitionsThatAreIncompleteOrEmpty) {
    const std::string warnMin =
        "Property 'min' is missing in linear scale function definition, -1.0 assumed as default.";
    const std::string warnMax =
        "Property 'max' is missing in linear scale function definition, 1.0 assumed as default.";
    const std::string refused = "Unable to create linear scaling function, property 'max' is lower than 'min'.";
    // The body of the definition, whether a function is expected, and the exact messages in order.
    struct Case {
        const char* body;
        bool created;
        std::vector<Message> messages;
    };
    // Equal bounds are refused. Min 2 with max defaulted to 1 warns and is then refused. An
    // INT-typed min counts as missing and defaults to -1 under max 5. An empty body takes both
    // defaults. A NaN min is refused.
    const Case cases[] = {
        {"min,double,1\n max,double,1\n", false, {{2, refused}}},
        {"min,double,2\n", false, {{1, warnMax}, {2, refused}}},
        {"min,int,0\n max,double,5\n", true, {{1, warnMin}}},
        {"", true, {{1, warnMin}, {1, warnMax}}},
        {"min,double,nan\n max,double,1\n", false, {{2, refused}}},
    };
    for (const Case& c : cases) {
        // Every body is wrapped in the same SCALE_FUNCTION header and closing brace.
        CommandPtr definition = command(std::string(".SCALE_FUNCTION(\"linear\") {\n ") + c.body + "}\n");
        std::unique_ptr<IScaleFnc> f(builder().createScaleFnc("linear", definition.get()));
        EXPECT_EQ(f != nullptr, c.created) << c.body;
        EXPECT_EQ(drainMessages(), c.messages) << c.body;
    }
    // Without a definition there is nothing to warn about.
    std::unique_ptr<IScaleFnc> plain(builder().createScaleFnc("linear", nullptr));
    ASSERT_NE(plain, nullptr);
    // The default range -1..1 maps 0.5 to 2 * (0.5 + 1) / 2 - 1 = 0.5.
    EXPECT_EQ(plain->scale(0.5), 0.5);
    EXPECT_TRUE(drainMessages().empty());
}

class Nodes : public NetTest {};

// A source node that counts how often it is asked for its output.
class CountingSource : public virtual INode {
public:
    bool appendPrms(std::vector<INetPrm*>&) override { return true; }
    INetPrm* findPrm(const char*) override { return nullptr; }
    // Ignores the index and returns 2 on every call, so the outputs of nodes it feeds can be
    // worked out by hand.
    double getOutput(uint32_t) override {
        ++calls;
        return 2.0;
    }
    const char* getKind() const override { return "counting"; }
    // Number of getOutput calls so far, read by the caching test.
    int calls = 0;
};

// An inner node whose only content is a linear transfer function; it is shared by the node tests.
CommandPtr linearNodeDefinition() { return command(".NODE() {\n .TRANSFER_FUNCTION(\"linear\") {\n }\n}\n"); }

// Links from -> to with the given weight and hands the link to `to`.
bool connect(INetBuilder& b, const char* kind, INode* from, IInnerNode* to, double weight) {
    // The link is created without a definition; its weight is set afterwards through its
    // linkWeight parameter.
    INodeLnk* link = b.createNodeLnk(kind, nullptr);
    link->setFromNode(from);
    link->setToNode(to);
    link->findPrm("linkWeight")->setValue(weight);
    // On success the node holds the link; if addLink refuses it, the link is deleted here so the
    // caller is left owning nothing.
    if (to->addLink(link)) return true;
    delete link;
    return false;
}

// The shared node is read by both a and b for index 1, yet its source is asked only once. A node
// therefore reuses its output within an index and computes again when a new index is requested.
TEST_F(Nodes, ANodeReadByTwoConsumersIsComputedOncePerIndex) {
    CommandPtr definition = linearNodeDefinition();
    CountingSource source;
    std::unique_ptr<IInnerNode> shared(builder().createInnerNode("FFInnerNode", definition.get()));
    std::unique_ptr<IInnerNode> a(builder().createInnerNode("FFInnerNode", definition.get()));
    std::unique_ptr<IInnerNode> b(builder().createInnerNode("FFInnerNode", definition.get()));
    ASSERT_TRUE(shared && a && b);
    ASSERT_TRUE(connect(builder(), "FFNodeLnk", &source, shared.get(), 3.0));
    ASSERT_TRUE(connect(builder(), "FFNodeLnk", shared.get(), a.get(), 1.0));
    ASSERT_TRUE(connect(builder(), "FFNodeLnk", shared.get(), b.get(), -1.0));

    // shared = 0.5 + 3 * 2; a = 0.5 + shared; b = 0.5 - shared.
    EXPECT_DOUBLE_EQ(a->getOutput(1), 7.0);
    EXPECT_DOUBLE_EQ(b->getOutput(1), -6.0);
    // Only one source call for index 1, although shared feeds two nodes.
    EXPECT_EQ(source.calls, 1);
    EXPECT_DOUBLE_EQ(a->getOutput(2), 7.0);
    EXPECT_EQ(source.calls, 2) << "a new index computes again";
}

// Each end of a link is set once: a second setToNode or setFromNode is refused and leaves the
// first end in place. A node accepts a link only if the link's to-node is that node, the link is
// of a kind the node supports, and the node does not already hold it.
TEST_F(Nodes, WiringSucceedsOnceAndOnlyWhereItFits) {
    CommandPtr definition = linearNodeDefinition();
    std::unique_ptr<IInnerNode> node(builder().createInnerNode("FFInnerNode", definition.get()));
    std::unique_ptr<IInnerNode> other(builder().createInnerNode("FFInnerNode", definition.get()));
    // Even without a definition, a radial-basis node gets a RadBas transfer function.
    std::unique_ptr<IInnerNode> basis(builder().createInnerNode("RBFInnerNode", nullptr));
    ASSERT_TRUE(node && other && basis);
    EXPECT_STREQ(basis->getTrnsFnc()->getKind(), "RadBas");

    // No node ever accepts this link, so the unique_ptr keeps it until the end of the test.
    std::unique_ptr<INodeLnk> link(builder().createNodeLnk("FFNodeLnk", nullptr));
    EXPECT_EQ(link->getFromNode(), nullptr);
    EXPECT_TRUE(link->setToNode(other.get()));
    EXPECT_FALSE(link->setToNode(node.get()));
    EXPECT_EQ(link->getToNode(), other.get());
    EXPECT_FALSE(node->addLink(link.get())) << "the link feeds another node";
    EXPECT_TRUE(link->setFromNode(node.get()));
    EXPECT_FALSE(link->setFromNode(other.get()));

    std::unique_ptr<INodeLnk> weighted(builder().createNodeLnk("FFNodeLnk", nullptr));
    weighted->setToNode(basis.get());
    EXPECT_FALSE(basis->addLink(weighted.get())) << "a radial-basis node takes difference links only";
    // Link kinds also match without regard to case.
    std::unique_ptr<INodeLnk> difference(builder().createNodeLnk("rbfnodelnk", nullptr));
    difference->setToNode(node.get());
    EXPECT_TRUE(node->addLink(difference.get())) << "a weighted-sum node takes both kinds";
    // Once a node has accepted the link it holds it, so the test releases its own pointer.
    INodeLnk* owned = difference.release();
    EXPECT_FALSE(node->addLink(owned)) << "owned once";

    std::vector<INodeLnk*> links;
    // getLinks fills the vector with the single accepted link.
    EXPECT_TRUE(node->getLinks(links));
    ASSERT_EQ(links.size(), 1u);
    // Removing a link the node does not hold fails.
    EXPECT_FALSE(node->removeLink(link.get()));
    EXPECT_TRUE(node->removeLink(owned));
    links.clear();
    node->getLinks(links);
    EXPECT_TRUE(links.empty());

    // An output node's source is also set once, and an output node cannot be its own source.
    std::unique_ptr<IOutputNode> output(builder().createOutputNode("FFOutputNode", nullptr));
    EXPECT_TRUE(output->setSource(node.get()));
    EXPECT_FALSE(output->setSource(other.get()));
    EXPECT_EQ(output->getSource(), node.get());
    EXPECT_FALSE(output->setSource(output.get()));

    // An unknown link kind and an unknown input node kind give null and one message each.
    EXPECT_EQ(builder().createNodeLnk("Synapse", nullptr), nullptr);
    EXPECT_EQ(builder().createInputNode("RBFInputNode", nullptr), nullptr);
    EXPECT_EQ(drainMessages(), (std::vector<Message>{
                                   {0, "Unable to create node link. Unsupported or unknown link of kind Synapse"},
                                   {0, "Unable to create input node. Unsupported or unknown node kind RBFInputNode"}}));
}

// The first definition has no transfer function at all. The second names an unknown kind, so the
// transfer factory's own message comes before the node's.
TEST_F(Nodes, InnerNodeDefinitionsNeedATransferFunction) {
    CommandPtr none = command(".NODE() {\n}\n");
    CommandPtr unknown = command(".NODE() {\n .TRANSFER_FUNCTION(\"Sigmoid\") {\n }\n}\n");
    EXPECT_EQ(builder().createInnerNode("FFInnerNode", none.get()), nullptr);
    EXPECT_EQ(builder().createInnerNode("FFInnerNode", unknown.get()), nullptr);
    EXPECT_EQ(drainMessages(),
              (std::vector<Message>{
                  {2, "Unable to create Network Node, definition of transfer function is missing."},
                  {0, "Unable to create transfer function. Unsupported or unknown kind Sigmoid"},
                  {2, "Unable to create Network Node, unable to created user required tranfer function."}}));
}

// An unknown scale kind does not stop an end node from being built. Each node reports the factory
// message plus a warning, then falls back to the "null" kind.
TEST_F(Nodes, EndNodesFallBackToNoScaling) {
    CommandPtr logScaling = command(".INPUT_NODE() {\n .SCALE_FUNCTION(\"log\") {\n }\n}\n");
    std::unique_ptr<IInputNode> input(builder().createInputNode("FFInputNode", logScaling.get()));
    ASSERT_NE(input, nullptr);
    EXPECT_STREQ(input->getScaleFnc()->getKind(), "null");
    std::unique_ptr<IOutputNode> output(builder().createOutputNode("FFOutputNode", logScaling.get()));
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(std::isnan(output->getOutput(1))) << "an output without a source has no value";
    EXPECT_EQ(
        drainMessages(),
        (std::vector<Message>{{0, "Unable to create scaling function. Unsupported or unknown kind log"},
                              {1, "Unable to create user required scaling function. Scaling will not be applied"},
                              {0, "Unable to create scaling function. Unsupported or unknown kind log"},
                              {1, "Unable to create user required scaling function. Ccaling will not be applied"}}));

    // setInput stores the value for index 7 only; asking for any other index returns positive
    // infinity.
    EXPECT_TRUE(input->setInput(4.0, 7));
    EXPECT_EQ(input->getOutput(7), 4.0);
    EXPECT_EQ(input->getOutput(8), std::numeric_limits<double>::infinity()) << "not fed for that index";
}

}  // namespace
