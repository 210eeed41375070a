/*
 * Tests that the network factories build feed-forward and radial-basis networks from definition
 * command text. It checks the parameter order, the results of evaluation, and the message queue.
 * Each test builds a network through the fixtures, writes parameters through a helper in
 * collection order, evaluates, and compares the outputs with values worked out by hand. The
 * failure cases check that a refused description yields null and queues exactly the listed codes
 * and texts. The queue is drained after each case, so one case's messages are not compared against
 * the next case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "fixtures.h"

namespace {

using namespace nettest;
using namespace kvAnn;

class Construction : public NetTest {
protected:
    // The parameter names in the order collectPrms appends them, which is also the order that
    // setPrmValues and getPrmValues use.
    static std::vector<std::string> prmNames(INetwork* network) {
        std::vector<INetPrm*> prms;
        helperOn(network)->collectPrms(prms);
        std::vector<std::string> names;
        for (INetPrm* prm : prms) names.push_back(prm->getName());
        return names;
    }
};

// A compact description of 2 inputs, 3 TanSig hidden nodes and 1 output gives 4 inner nodes: the 3
// hidden nodes plus the output node.
TEST_F(Construction, CompactFeedForwardDescription) {
    CommandPtr description = command(compactFeedForward(2, 3, "TanSig", 1));
    // The text is printed before the build so it can be compared with the description afterwards.
    const std::string before = [&] {
        std::ostringstream text;
        printCommand(text, description.get());
        return text.str();
    }();
    std::unique_ptr<INetwork> network(newFeedForward(description.get()));
    ASSERT_NE(network, nullptr);
    EXPECT_STREQ(network->getKind(), "FFNetwork");
    EXPECT_EQ(network->getNInputs(), 2u);
    EXPECT_EQ(network->getNOutputs(), 1u);
    EXPECT_EQ(network->getNInnerNodes(), 4u);
    std::ostringstream after;
    printCommand(after, description.get());
    EXPECT_EQ(after.str(), before) << "the caller's description is not touched";
    // A successful build queues no message.
    EXPECT_TRUE(drainMessages().empty());

    // Per hidden node its bias and one weight per input, then the output node's bias and
    // one weight per hidden node.
    const std::vector<std::string> names = prmNames(network.get());
    // 13 = 3 hidden × (1 bias + 2 input weights) + 1 output × (1 bias + 3 hidden weights) = 9 + 4.
    ASSERT_EQ(names.size(), 13u);
    // Each node's bias comes first: the hidden nodes start at 0, 3 and 6, and the output node at
    // 9.
    for (size_t i : {0u, 3u, 6u, 9u}) EXPECT_EQ(names[i], "nodeBase") << i;
    for (size_t i : {1u, 2u, 4u, 5u, 7u, 8u, 10u, 11u, 12u}) EXPECT_EQ(names[i], "linkWeight") << i;

    std::vector<IInnerNode*> inner;
    network->getInnerNodes(inner);
    EXPECT_STREQ(inner[0]->getTrnsFnc()->getKind(), "TanSig");
    // The compact form names only the hidden function; the output node is expected to be linear.
    EXPECT_STREQ(inner[3]->getTrnsFnc()->getKind(), "linear");
    EXPECT_NE(inner[0]->getTrnsFnc(), inner[1]->getTrnsFnc()) << "every node has its own function";
    std::vector<IInputNode*> inputs;
    network->getInputNodes(inputs);
    EXPECT_STREQ(inputs[1]->getScaleFnc()->getKind(), "linear");
    // The network holds no parameters of its own: findPrm does not reach its nodes, and appendPrms
    // reports false.
    EXPECT_EQ(network->findPrm("nodeBase"), nullptr);
    std::vector<INetPrm*> own;
    EXPECT_FALSE(network->appendPrms(own));
}

TEST_F(Construction, FeedForwardEvaluatesLayerByLayerInParameterOrder) {
    // The lowercase "tansig" is expected to be accepted, the same as "TanSig" above. 12 parameters
    // = 2 hidden × 3 + 2 outputs × 3.
    CommandPtr description = command(compactFeedForward(2, 2, "tansig", 2));
    std::unique_ptr<INetwork> network(newFeedForward(description.get()));
    ASSERT_NE(network, nullptr);
    auto helper = helperOn(network.get());
    ASSERT_EQ(helper->getNPrms(), 12u);
    const std::vector<double> w = {0.1,  0.2,  -0.3,  // hidden 1: bias, x0, x1
                                   -0.4, 0.5,  0.6,   // hidden 2
                                   0.7,  -0.8, 0.9,   // output 1: bias, h1, h2
                                   0.0,  1.0,  1.0};  // output 2
    // Reading the values back must give the same bits, in the same order.
    ASSERT_TRUE(helper->setPrmValues(w.data()));
    std::vector<double> back(w.size());
    ASSERT_TRUE(helper->getPrmValues(back.data()));
    EXPECT_EQ(back, w);

    const double x[] = {0.5, -2.0};
    double y[2] = {0, 0};
    EXPECT_TRUE(network->evaluate(x, y, 0));
    // Worked through: h1 = tanh(0.1 + 0.1 + 0.6) = tanh(0.8), and h2 = tanh(-0.4 + 0.25 - 1.2) =
    // tanh(-1.35).
    const double h1 = std::tanh(0.1 + 0.2 * 0.5 - 0.3 * -2.0);
    const double h2 = std::tanh(-0.4 + 0.5 * 0.5 + 0.6 * -2.0);
    EXPECT_NEAR(y[0], 0.7 - 0.8 * h1 + 0.9 * h2, 1e-15);
    // Output 2 has bias 0 and both weights 1, so it is simply h1 + h2.
    EXPECT_NEAR(y[1], h1 + h2, 1e-15);
    EXPECT_EQ(network->getEvalCount(), 1u);

    // The caller fed the inputs for the coming index itself.
    std::vector<IInputNode*> inputs;
    network->getInputNodes(inputs);
    // Both inputs are fed at index 2 so that the next call can pass null inputs for that index.
    inputs[0]->setInput(0.5, 2);
    inputs[1]->setInput(-2.0, 2);
    EXPECT_TRUE(network->evaluate(nullptr, y, 2)) << "inputs that are not read may be absent";
    EXPECT_NEAR(y[0], 0.7 - 0.8 * h1 + 0.9 * h2, 1e-15);
    // And inputs that nobody fed leave nothing usable.
    const double ignored[] = {100.0, 100.0};
    // An evaluation at a fresh index with its inputs given is still accepted and counted.
    EXPECT_TRUE(network->evaluate(ignored, y, 3));
    EXPECT_EQ(network->getEvalCount(), 3u);
    // Null inputs at index 0 are expected to be refused here, even though index 0 was evaluated
    // before.
    EXPECT_FALSE(network->evaluate(nullptr, y, 0));
    EXPECT_EQ(network->getEvalCount(), 3u) << "a refused call is not counted";
    // After the refusal both outputs are expected to be non-finite rather than the earlier
    // results.
    EXPECT_FALSE(std::isfinite(y[0]));
    EXPECT_FALSE(std::isfinite(y[1]));
}

TEST_F(Construction, ExplicitDescriptionWithScalingAndTwoLayers) {
    // The input is scaled from [0, 10] and the output from [100, 200]. The two one-node layers use
    // "LINEAR" and PosLinear, so kinds are matched in any letter case.
    CommandPtr description = command(
        ".NET() {\n"
        " .INPUT_NODE() {\n  .SCALE_FUNCTION(\"linear\") {\n   min,double,0\n   max,double,10\n  }\n }\n"
        " .INNER_LAYER() {\n  nodes,int,1\n  .TRANSFER_FUNCTION(\"LINEAR\") {\n  }\n }\n"
        " .INNER_LAYER() {\n  nodes,int,1\n  .TRANSFER_FUNCTION(\"PosLinear\") {\n  }\n }\n"
        " .OUTPUT_NODE() {\n  .TRANSFER_FUNCTION(\"linear\") {\n  }\n"
        "  .SCALE_FUNCTION(\"linear\") {\n   min,double,100\n   max,double,200\n  }\n }\n"
        "}\n");
    std::unique_ptr<INetwork> network(newFeedForward(description.get()));
    ASSERT_NE(network, nullptr);
    // 3 inner nodes: one node from each layer, plus the output node.
    EXPECT_EQ(network->getNInnerNodes(), 3u);
    auto helper = helperOn(network.get());
    // Every node gets bias 0 and weight 1, so each node passes its input on unchanged.
    const std::vector<double> w = {0.0, 1.0, 0.0, 1.0, 0.0, 1.0};
    ASSERT_TRUE(helper->setPrmValues(w.data()));
    // 7.5 scales to 0.5, passes the layers unchanged and unscales to 175.
    const double x = 7.5;
    double y = 0;
    network->evaluate(&x, &y, 0);
    // 175 = 100 + (0.5 + 1) / 2 × 100.
    EXPECT_DOUBLE_EQ(y, 175.0);
    const double negative = 0.0;  // scales to -1, which PosLinear cuts to 0
    network->evaluate(&negative, &y, 0);
    // 0 maps to the middle of [100, 200], which is 150.
    EXPECT_DOUBLE_EQ(y, 150.0);
}

TEST_F(Construction, RadialBasisNetworkFromNodeCount) {
    // nodes counts the basis nodes; one output node is added to them, which gives 3.
    CommandPtr description = command(".NET() {\n nInputs,int,1\n nOutputs,int,1\n nodes,int,2\n}\n");
    std::unique_ptr<INetwork> network(newRadialBasis(description.get()));
    ASSERT_NE(network, nullptr);
    EXPECT_STREQ(network->getKind(), "RBFNetwork");
    EXPECT_EQ(network->getNInnerNodes(), 3u);
    // The builder works on its own copy of the command and does not add INNER_LAYER children to
    // the caller's command.
    EXPECT_EQ(description->findCommand("INNER_LAYER", 0, false), nullptr) << "the caller's command is unchanged";

    std::vector<IInnerNode*> inner;
    network->getInnerNodes(inner);
    EXPECT_STREQ(inner[0]->getKind(), "RBFInnerNode");
    // The output is a feed-forward node whose links to the basis nodes are RBF links.
    EXPECT_STREQ(inner[2]->getKind(), "FFInnerNode");
    std::vector<INodeLnk*> links;
    inner[2]->getLinks(links);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_STREQ(links[0]->getKind(), "RBFNodeLnk");

    auto helper = helperOn(network.get());
    // Per basis node its spread and its centre, then the output's bias and one parameter
    // per basis node.
    const std::vector<double> w = {1.5, 0.2, 0.5, -0.4, 0.1, 2.0, 3.0};
    ASSERT_EQ(helper->getNPrms(), w.size());
    helper->setPrmValues(w.data());
    const double x = 0.7;
    double y = 0;
    network->evaluate(&x, &y, 0);
    // Worked through: b1 = exp(-2 × (1.5 × 0.5)²) = exp(-1.125), and b2 = exp(-2 × (0.5 × 1.1)²) =
    // exp(-0.605).
    const double b1 = std::exp(-2.0 * std::pow(1.5 * std::fabs(0.2 - x), 2));
    const double b2 = std::exp(-2.0 * std::pow(0.5 * std::fabs(-0.4 - x), 2));
    // Each link adds its weight minus the basis value, on top of the output bias of 0.1.
    EXPECT_NEAR(y, 0.1 + (2.0 - b1) + (3.0 - b2), 1e-14);
}

TEST_F(Construction, FailuresQueueTheirReasonAndBuildNothing) {
    struct Case {
        const char* what;
        std::string description;
        bool radial;
        // The exact codes and texts expected in the queue, in the order they are queued.
        std::vector<Message> messages;
    };
    // The texts must match what the library queues, byte for byte.
    const std::string ffLayer =
        "Unable to create FeedForward Network: at least a not-empty layer of nodes is requried.";
    const std::string rbLayer =
        "Unable to create radial basis network: a not-empty layer of radial basis nodes is requried.";
    const Case cases[] = {
        {"no layer", ".NET() {\n nInputs,int,2\n nOutputs,int,1\n}\n", false, {{0, ffLayer}}},
        {"negative first layer", compactFeedForward(2, -3, "TanSig", 1), false, {{0, ffLayer}}},
        {"no inputs",
         compactFeedForward(0, 3, "TanSig", 1),
         false,
         {{0, "Unable to create FeedForward Network: one or more input nodes are requried."}}},
        {"no outputs",
         compactFeedForward(1, 3, "TanSig", 0),
         false,
         {{0, "Unable to create FeedForward Network: one or more output nodes are requried."}}},
        {"second layer empty",
         ".NET() {\n nInputs,int,2\n nOutputs,int,1\n .INNER_LAYER() {\n  nodes,int,3\n  "
         "transferFnc,string,\"TanSig\"\n"
         " }\n .INNER_LAYER() {\n  nodes,int,0\n  transferFnc,string,\"TanSig\"\n }\n}\n",
         false,
         {{0, "Unable to create FeedForward Network: empty inner layer."}}},
        {"second layer negative",
         ".NET() {\n nInputs,int,2\n nOutputs,int,1\n .INNER_LAYER() {\n  nodes,int,3\n  "
         "transferFnc,string,\"TanSig\"\n"
         " }\n .INNER_LAYER() {\n  nodes,int,-5\n }\n}\n",
         false,
         {{0, "Unable to create FeedForward Network: empty inner layer."}}},
        {"unknown transfer function",
         compactFeedForward(2, 3, "Sigmoid", 1),
         false,
         {{0, "Unable to create transfer function. Unsupported or unknown kind Sigmoid"},
          {2, "Unable to create Network Node, unable to created user required tranfer function."}}},
        {"layer without transfer function",
         ".NET() {\n nInputs,int,1\n nOutputs,int,1\n .INNER_LAYER() {\n  nodes,int,2\n }\n}\n",
         false,
         {{2, "Unable to create Network Node, definition of transfer function is missing."}}},
        {"far too large",
         compactFeedForward(2, 2000000000, "TanSig", 1),
         false,
         {{0, "Unable to create FeedForward Network: the network is too large."}}},
        {"far too many inputs",
         compactFeedForward(2000000000, 1, "TanSig", 1),
         false,
         {{0, "Unable to create FeedForward Network: the network is too large."}}},
        // Each end within the budget, together beyond it: refused before a million end nodes
        // are spelled out as commands.
        {"inputs and outputs too many together",
         compactFeedForward(400000, 1, "linear", 300000),
         false,
         {{0, "Unable to create FeedForward Network: the network is too large."}}},
        {"layers too wide together",
         ".NET() {\n nInputs,int,1\n nOutputs,int,1\n .INNER_LAYER() {\n  nodes,int,5000\n  "
         "transferFnc,string,\"linear\"\n"
         " }\n .INNER_LAYER() {\n  nodes,int,5000\n  transferFnc,string,\"linear\"\n }\n}\n",
         false,
         {{0, "Unable to create FeedForward Network: the network is too large."}}},
        {"too many layers",
         [] {
             // 300 one-node layers are each small, but together they are refused as too large.
             std::string text = ".NET() {\n nInputs,int,1\n nOutputs,int,1\n";
             for (int i = 0; i < 300; ++i)
                 text += " .INNER_LAYER() {\n  nodes,int,1\n  transferFnc,string,\"linear\"\n }\n";
             return text + "}\n";
         }(),
         false,
         {{0, "Unable to create FeedForward Network: the network is too large."}}},
        {"radial without nodes", ".NET() {\n nInputs,int,1\n nOutputs,int,1\n}\n", true, {{0, rbLayer}}},
        {"radial nodes as double",
         ".NET() {\n nInputs,int,1\n nOutputs,int,1\n nodes,double,3\n}\n",
         true,
         {{0, rbLayer}}},
        {"radial zero nodes", ".NET() {\n nInputs,int,1\n nOutputs,int,1\n nodes,int,0\n}\n", true, {{0, rbLayer}}},
        {"radial without inputs",
         ".NET() {\n nInputs,int,0\n nOutputs,int,1\n nodes,int,2\n}\n",
         true,
         {{0, "Unable to create Radial Basis Network: one or more input nodes are requried."}}},
        {"radial too large",
         ".NET() {\n nInputs,int,100000\n nOutputs,int,1\n nodes,int,100000\n}\n",
         true,
         {{0, "Unable to create Radial Basis Network: the network is too large."}}},
    };
    for (const Case& c : cases) {
        CommandPtr description = command(c.description);
        ASSERT_NE(description, nullptr) << c.what;
        INetwork* network = c.radial ? newRadialBasis(description.get()) : newFeedForward(description.get());
        EXPECT_EQ(network, nullptr) << c.what;
        // Deleting the result means that a case which wrongly builds a network does not leak it.
        delete network;
        // Draining after each case also empties the queue for the next case.
        EXPECT_EQ(drainMessages(), c.messages) << c.what;
    }
    // A null description builds nothing.
    EXPECT_EQ(newFeedForward(nullptr), nullptr);
    EXPECT_EQ(newRadialBasis(nullptr), nullptr);
}

// getErrorMsg pops messages oldest first.
TEST_F(Construction, MessagesComeOutInTheOrderQueuedThenNull) {
    EXPECT_EQ(builder().createTrnsFnc("a", nullptr), nullptr);
    EXPECT_EQ(builder().createFitness("b", nullptr), nullptr);
    int code = -1;
    char* first = getErrorMsg(&code);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "Unable to create transfer function. Unsupported or unknown kind a");
    // The text belongs to the caller and is released with std::free.
    std::free(first);
    char* second = getErrorMsg(&code);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second, "Unable to create fitness function. Unsupported or unknown kind b");
    std::free(second);
    // code is preset to 5 to show that an empty queue overwrites it with 0.
    code = 5;
    EXPECT_EQ(getErrorMsg(&code), nullptr);
    EXPECT_EQ(code, 0);
    // A null code pointer is accepted and simply gives null.
    EXPECT_EQ(getErrorMsg(nullptr), nullptr);
}

TEST_F(Construction, AWideNetworkWithinTheLimits) {
    // 200000 inputs and 2 linear hidden nodes stay within the size limits that refused the larger
    // networks above.
    CommandPtr description = command(compactFeedForward(200000, 2, "linear", 1));
    std::unique_ptr<INetwork> network(newFeedForward(description.get()));
    ASSERT_NE(network, nullptr);
    EXPECT_EQ(network->getNInputs(), 200000u);
    // With every input at 1, each sum of weights is exact in double precision.
    std::vector<double> x(200000, 1.0);
    double y = 0;
    // Traced through: each hidden node gives 100000.5, and the output gives 0.5 + 0.5 × 2 ×
    // 100000.5 = 100001.
    EXPECT_TRUE(network->evaluate(x.data(), &y, 0));
    // Every weight and bias 0.5: each hidden node gives 0.5 + 0.5 * 200000.
    EXPECT_DOUBLE_EQ(y, 0.5 + 2 * 0.5 * (0.5 + 0.5 * 200000));
}

}  // namespace
