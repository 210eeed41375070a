#pragma once

#include <map>
#include <memory>
#include <string>

#include <kvbase/asciicase.h>
#include <neurolib/ann.h>

// Creates one kind of product from an optional definition command.
template <typename T>
class NetFactory {
public:
    virtual ~NetFactory() = default;
    virtual const char* getKind() const = 0;
    // A new product owned by the caller, or null with the reason queued.
    virtual T* create(ICommand* definition) = 0;
};

// The process-wide registries of component factories, one per family.
class NetBuilder : public virtual kvAnn::INetBuilder {
public:
    template <typename T>
    using Registry = std::map<std::string, std::unique_ptr<NetFactory<T>>, kv::AsciiCaseLess>;

    kvAnn::ITrnsFnc* createTrnsFnc(const char* kind, ICommand* definition) override;
    kvAnn::IScaleFnc* createScaleFnc(const char* kind, ICommand* definition) override;
    kvAnn::IInnerNode* createInnerNode(const char* kind, ICommand* definition) override;
    kvAnn::IInputNode* createInputNode(const char* kind, ICommand* definition) override;
    kvAnn::IOutputNode* createOutputNode(const char* kind, ICommand* definition) override;
    kvAnn::INodeLnk* createNodeLnk(const char* kind, ICommand* definition) override;
    kvAnn::INetFitness* createFitness(const char* kind, ICommand* definition) override;
    kvAnn::INetHelper* createHelper(const char* kind, ICommand* definition) override;
    kvAnn::INetTrainer* createTrainer(const char* kind, ICommand* definition) override;

    // A factory registered under a kind already present replaces it.
    template <typename T>
    void add(NetFactory<T>* factory) {
        std::unique_ptr<NetFactory<T>> owned(factory);
        registry<T>()[owned->getKind()] = std::move(owned);
    }

    template <typename T>
    Registry<T>& registry();

    // Every factory of every family.
    void registerAll();

private:
    Registry<kvAnn::ITrnsFnc> trnsFncs_;
    Registry<kvAnn::IScaleFnc> scaleFncs_;
    Registry<kvAnn::IInnerNode> innerNodes_;
    Registry<kvAnn::IInputNode> inputNodes_;
    Registry<kvAnn::IOutputNode> outputNodes_;
    Registry<kvAnn::INodeLnk> nodeLnks_;
    Registry<kvAnn::INetFitness> fitnesses_;
    Registry<kvAnn::INetHelper> helpers_;
    Registry<kvAnn::INetTrainer> trainers_;
};

NetBuilder& netBuilder();

// A child command of that kind (any letter case), or null; also null for a null command.
inline ICommand* childCommand(const ICommand* command, const char* kind, size_t occurrence = 0) {
    return command ? command->findCommand(kind, occurrence, false) : nullptr;
}

// Whole networks from a description, spelled out or compact (counts of inputs, outputs
// and nodes only); null with the reason queued.
kvAnn::INetwork* buildFeedForwardNetwork(ICommand* description);
kvAnn::INetwork* buildRadialBasisNetwork(ICommand* description);
