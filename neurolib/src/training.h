#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <neurolib/ann.h>

#include "restable.h"

#include "rndgen.h"

class StdTrainData : public virtual kvAnn::ITrainData {
public:
    StdTrainData(size_t nInputs, size_t nOutputs) : nInputs_(nInputs), nOutputs_(nOutputs) {}
    size_t getNSamples() const override { return samples_.size(); }
    size_t getNInputs() const override { return nInputs_; }
    size_t getNOutputs() const override { return nOutputs_; }
    bool getSample(size_t index, double* inputs, double* outputs) const override;
    bool addSample(const double* inputs, const double* outputs) override;
    bool removeSample(size_t index) override;

private:
    size_t nInputs_;
    size_t nOutputs_;
    std::vector<std::pair<std::vector<double>, std::vector<double>>> samples_;
};

// Mean squared error per output.
class MseFitness : public virtual kvAnn::INetFitness {
public:
    INetFitness* clone() const override { return new MseFitness; }
    const char* getKind() const override { return "mse"; }
    bool getErrors(kvAnn::INetwork* network, kvAnn::ITrainData* data, double* errors) override;
    double getTotalError(kvAnn::INetwork* network, kvAnn::ITrainData* data) override;
};

class StdHelper : public virtual kvAnn::INetHelper {
public:
    // The seed gives the starting weights when the randomize flag is off.
    explicit StdHelper(bool randomizeFlag, uint32_t seed = kDefaultSeed) : randomize_(randomizeFlag), seed_(seed) {}
    static constexpr uint32_t kDefaultSeed = 1000u;
    INetHelper* clone() const override;
    const char* getKind() const override { return "stdHelper"; }
    bool refresh() override;
    // From the processor clock with the randomize flag, else from the seed: the same seed
    // always gives the same values.
    bool randomize() override;
    size_t getNPrms() const override { return prms_.size(); }
    bool collectPrms(std::vector<kvAnn::INetPrm*>& prms) const override;
    bool getPrmValues(double* values) const override;
    bool setPrmValues(const double* values) override;
    bool setNetwork(kvAnn::INetwork* network) override;
    kvAnn::INetwork* getNetwork() const override { return network_; }

private:
    bool randomize_;
    uint32_t seed_;
    kvAnn::INetwork* network_ = nullptr;
    std::vector<kvAnn::INetPrm*> prms_;
};

class StdTrainRslt : public virtual kvAnn::ITrainRslt {
public:
    // The table's columns come from the STRING properties of the definition.
    explicit StdTrainRslt(const ICommand* columns);
    int getStatus() const override { return status_; }
    void setStatus(int status) override { status_ = status; }
    const char* getMessage() const override { return message_.c_str(); }
    bool setMessage(const char* message) override;
    kvAnn::IResTable* getTable() override { return &table_; }
    kvAnn::IImmTable* getTableInterface() override { return &table_; }

private:
    StdResTable table_;
    std::string message_;
    int status_ = kvAnn::TRAIN_NOT_RUN;
};

// What both trainers share: the helper and fitness they own and the start of a run.
class BasicTrainer : public virtual kvAnn::INetTrainer {
public:
    BasicTrainer() = default;
    ~BasicTrainer() override;
    BasicTrainer(const BasicTrainer&) = delete;
    BasicTrainer& operator=(const BasicTrainer&) = delete;

    kvAnn::ITrainRslt* train(kvAnn::ITrainData* training, kvAnn::ITrainData* validation,
                             kvAnn::ITrainTsk* task) override;
    kvAnn::INetFitness* getFitness() const override { return fitness_; }
    bool setFitness(kvAnn::INetFitness* fitness) override;
    kvAnn::INetHelper* getHelper() const override { return helper_; }
    bool setHelper(kvAnn::INetHelper* helper) override;

protected:
    // The columns of the result table, as a definition command owned by the caller.
    virtual ICommand* newColumns() const = 0;
    // The method itself, with fitness and helper present.
    virtual void run(kvAnn::ITrainData* training, kvAnn::ITrainData* validation, kvAnn::ITrainTsk* task,
                     kvAnn::ITrainRslt& result) = 0;

    kvAnn::INetFitness* fitness_ = nullptr;
    kvAnn::INetHelper* helper_ = nullptr;
};

class LvnMarTrainer : public BasicTrainer {
public:
    struct Settings {
        double errTol = 0.0;
        double muMax = 1e10;
        double muIncr = 10.0;
        double muDecr = 0.1;
        double minGrad = 1e-10;
        uint64_t maxIter = 0;
        uint64_t overfittingIters = 3;
        // Weight of the squared parameters against the mean squared error, the error taken
        // in the network's own output units (each output's range mapped onto [-1, 1]) so
        // that one value suits outputs of any magnitude.
        double decay = 0.0;
        // The decay chosen from the samples as training goes (by the evidence they give),
        // in place of `decay`.
        bool autoDecay = false;
        // Share of the training samples held out to stop the run early: the parameters
        // with the least held-out error are kept.
        double validation = 0.0;
        // Runs from different starting weights; the best is kept.
        uint64_t starts = 1;
        // Chooses the held-out samples and the weights of the starts after the first (the
        // first starts from the network's weights); the clock when clockSeed is set.
        uint32_t seed = StdHelper::kDefaultSeed;
        bool clockSeed = false;
        // The Jacobian by forward differences even where back-propagation could give it.
        bool differences = false;
    };
    explicit LvnMarTrainer(const Settings& settings) : settings_(settings) {}
    const char* getKind() const override { return "LvnMar"; }

protected:
    ICommand* newColumns() const override;
    void run(kvAnn::ITrainData* training, kvAnn::ITrainData* validation, kvAnn::ITrainTsk* task,
             kvAnn::ITrainRslt& result) override;

private:
    Settings settings_;
};

class LstSqrTrainer : public BasicTrainer {
public:
    struct Settings {
        double errTol = 0.0;
        uint64_t maxIter = 0;
        uint64_t maxLineSearch = 50;
        uint64_t overfittingIters = 3;
    };
    explicit LstSqrTrainer(const Settings& settings) : settings_(settings) {}
    const char* getKind() const override { return "LstSqr"; }

protected:
    ICommand* newColumns() const override;
    void run(kvAnn::ITrainData* training, kvAnn::ITrainData* validation, kvAnn::ITrainTsk* task,
             kvAnn::ITrainRslt& result) override;

private:
    Settings settings_;
};

// The trainer command's settings, or null with the reason queued (code 2).
kvAnn::INetTrainer* createLvnMarTrainer(ICommand* definition);
kvAnn::INetTrainer* createLstSqrTrainer(ICommand* definition);
