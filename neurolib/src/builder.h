#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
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

// The process-wide registries of component factories, one per family. Networks are built
// on any number of threads while another starts the library again: lookups share a lock
// that registration takes alone, and a factory, once registered, stays for the life of the
// process, so one in use is never replaced under its caller.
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

    // A kind already registered keeps its factory; the one given is destroyed.
    template <typename T>
    void add(NetFactory<T>* factory) {
        std::unique_ptr<NetFactory<T>> owned(factory);
        std::unique_lock lock(lock_);
        registry<T>().try_emplace(owned->getKind(), std::move(owned));
    }

    // The factory of that kind, or null.
    template <typename T>
    NetFactory<T>* find(const char* kind) {
        std::shared_lock lock(lock_);
        auto it = registry<T>().find(kind ? kind : "");
        return it == registry<T>().end() ? nullptr : it->second.get();
    }

    // Every factory of every family, on the first call only.
    void registerAll();

private:
    template <typename T>
    Registry<T>& registry();
    void addEveryFactory();

    std::shared_mutex lock_;
    std::once_flag registered_;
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
