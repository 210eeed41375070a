#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <approxlib/rspsrf.h>
#include <neurolib/ann.h>

namespace modellib {

// A sample set seen both as surface samples and as network training data. The wrapped
// set is not owned; the network data cannot be changed through it.
class AnnSamples : public virtual kvRss::ISamples, public virtual kvAnn::ITrainData {
public:
    explicit AnnSamples(kvRss::ISamples* samples) : samples_(samples) {}

    size_t getNInputs() const override { return samples_ ? samples_->getNInputs() : 0; }
    size_t getNOutputs() const override { return samples_ ? samples_->getNOutputs() : 0; }
    size_t getNPoints() const override { return samples_ ? samples_->getNPoints() : 0; }
    bool getPoints(mtr::Full<double>& out, size_t first, size_t count, unsigned which) const override;

    size_t getNSamples() const override { return getNPoints(); }
    // Point index: its inputs, then its outputs. False past the last point.
    bool getSample(size_t index, double* inputs, double* outputs) const override;
    bool addSample(const double*, const double*) override { return false; }
    bool removeSample(size_t) override { return false; }

private:
    kvRss::ISamples* samples_;
};

// A training run's view of the build that started it.
class AnnBuilder : public virtual kvAnn::ITrainTsk {
public:
    explicit AnnBuilder(kvRss::IBuilder* builder) : builder_(builder) {}
    bool isRunning() override { return !builder_ || builder_->isRunning(); }

private:
    kvRss::IBuilder* builder_;
};

// A network of the network library as a surface of the handle table: it evaluates all
// outputs at once and is restored from the weights and scaling ranges a status file keeps.
// A network keeps the values of its nodes in the nodes, so one network serves one
// evaluation at a time: evaluations that find it busy take a replica (the same network
// made again from its definition and restored from its state) from a pool that grows to
// the number of threads evaluating at once.
class AnnRspSrf : public virtual kvRss::IRspSrf, public virtual kvRss::IWithBlockEvaluation {
public:
    // Takes network and trainer over (the trainer may be null; the surface then cannot be
    // restored or trained).
    AnnRspSrf(std::string factory, kvAnn::INetwork* network, kvAnn::INetTrainer* trainer);
    ~AnnRspSrf() override;
    AnnRspSrf(const AnnRspSrf&) = delete;
    AnnRspSrf& operator=(const AnnRspSrf&) = delete;

    size_t getNInputs() const override { return network_->getNInputs(); }
    size_t getNOutputs() const override { return network_->getNOutputs(); }
    // y receives one value per network output.
    bool evaluate(const double* x, double* y) override;
    void evaluateBlock(const double* x, size_t count, double* y, unsigned char* ok) override;
    // The definition the surface was made from (kept for its replicas).
    void setDefinition(std::unique_ptr<ICommand> definition);
    // Fits the scaling ranges to the samples and trains the network.
    unsigned build(kvRss::IBuilder* builder, kvRss::ISamples* samples) override;
    bool canBuild(kvRss::ISamples* samples) override;
    unsigned getBuildStatus() const override { return buildStatus_; }
    const char* getFactoryName() const override { return factory_.c_str(); }
    ICommand* getStatus() override;
    // False when the stored network does not fit this one; scaling ranges of nodes that
    // came before the mismatch may already have been set.
    bool setStatus(ICommand* status) override;

    kvAnn::INetwork* getNetwork() const { return network_; }
    kvAnn::INetTrainer* getTrainer() const { return trainer_; }
    const AnnSamples* getSamples() const { return samples_.get(); }

private:
    class Lease;

    // Samples the surface keeps for itself, wrapped for the trainer.
    void keepSamples(std::unique_ptr<kvRss::ISamples> owned, kvRss::ISamples* borrowed);
    ICommand* statusCommand(bool withSamples);
    // After a build or restore: replicas of the network that was are dropped, and the state
    // new ones are restored from is taken.
    void renewReplicas();
    std::unique_ptr<AnnRspSrf> takeReplica();
    void returnReplica(std::unique_ptr<AnnRspSrf> replica);

    std::string factory_;
    uint32_t buildStatus_ = kvRss::NOT_BUILT;
    kvAnn::INetwork* network_;
    kvAnn::INetTrainer* trainer_;
    std::unique_ptr<AnnSamples> samples_;
    std::unique_ptr<kvRss::ISamples> ownedSamples_;

    std::unique_ptr<ICommand> definition_;
    std::mutex networkLock_;  // held while network_ evaluates
    std::mutex replicasLock_;
    std::unique_ptr<ICommand> replicaState_;
    std::vector<std::unique_ptr<AnnRspSrf>> idleReplicas_;
};

// The surface of a network definition (MODEL_INFO) for the factory "FFNeuralNet" or
// "RBFNeuralNet"; null when the network library cannot build it. Everything the network
// library reports on the way goes to the messenger.
kvRss::IRspSrf* buildNetworkSurface(const char* factory, ICommand* definition, kvRss::IMessanger* messenger);

// The trainer command a network definition asks for (Levenberg-Marquardt with the
// standard helper and the mean squared error), owned by the caller.
ICommand* trainerDefinition(const ICommand* definition);

}  // namespace modellib
