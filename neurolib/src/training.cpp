/*
 * Holds training samples in memory, scores a network by the mean squared error of each output,
 * gathers and sets the network's trainable parameters, and builds the two trainers from a
 * definition command. A trainer owns its helper and fitness. train() first checks that both are
 * present, that the helper has a network and that each data set given matches the network's input
 * and output counts; only then does it pass a result to the subclass's run(). The factory
 * functions read the numeric settings first, then build the helper and fitness children, and at
 * the first failure they queue a message and return null.
 */
#include "training.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include <cmdlib/typedread.h>
#include <kvbase/asciicase.h>
#include <matrix/mtr.h>

#include "builder.h"
#include "messages.h"
#include "network.h"

using namespace kvAnn;

// Either buffer may be null to fetch only the other side. A buffer that is given must hold the
// full stored row, because the copy writes every value of it.
bool StdTrainData::getSample(size_t index, double* inputs, double* outputs) const {
    if (index >= samples_.size()) return false;
    if (inputs) std::copy(samples_[index].first.begin(), samples_[index].first.end(), inputs);
    if (outputs) std::copy(samples_[index].second.begin(), samples_[index].second.end(), outputs);
    return true;
}

bool StdTrainData::addSample(const double* inputs, const double* outputs) {
    // A null side is accepted only when its width is zero, because then the vector below is built
    // from an empty range.
    if ((!inputs && nInputs_ > 0) || (!outputs && nOutputs_ > 0)) return false;
    samples_.emplace_back(std::vector<double>(inputs, inputs + nInputs_),
                          std::vector<double>(outputs, outputs + nOutputs_));
    return true;
}

bool StdTrainData::removeSample(size_t index) {
    if (index >= samples_.size()) return false;
    // Erasing moves every later sample down by one index.
    samples_.erase(samples_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

namespace {

// The data set can be read into buffers shaped by the network.
bool fits(const INetwork* network, const ITrainData* data) {
    return network && data && data->getNInputs() == network->getNInputs() &&
           data->getNOutputs() == network->getNOutputs();
}

}  // namespace

// Each sample is evaluated at index 0, and the squared difference from its target is added to that
// output's sum; each error is the sum divided by the sample count. For example, targets 1 and 3
// against outputs 0 and 3 give (1 + 0) / 2 = 0.5. An empty data set divides 0 by 0, so every error
// is NaN.
bool MseFitness::getErrors(INetwork* network, ITrainData* data, double* errors) {
    if (!fits(network, data) || !errors) return false;
    const size_t nOut = network->getNOutputs();
    const size_t samples = data->getNSamples();
    std::vector<double> in(network->getNInputs()), target(nOut), out(nOut), sum(nOut, 0.0);
    for (size_t s = 0; s < samples; ++s) {
        data->getSample(s, in.data(), target.data());
        network->evaluate(in.data(), out.data(), 0);
        for (size_t j = 0; j < nOut; ++j) sum[j] += (target[j] - out[j]) * (target[j] - out[j]);
    }
    for (size_t j = 0; j < nOut; ++j) errors[j] = sum[j] / static_cast<double>(samples);
    return true;
}

// Sums the per-output errors. When getErrors refuses the network or data, the vector keeps its
// zeros, or is empty for a null network, so the total comes out as 0.
double MseFitness::getTotalError(INetwork* network, ITrainData* data) {
    std::vector<double> errors(network ? network->getNOutputs() : 0, 0.0);
    getErrors(network, data, errors.data());
    double total = 0.0;
    for (double e : errors) total += e;
    return total;
}

// The copy keeps the randomize flag and seed. When a network is set, the copy collects its own
// parameter list from that same network pointer.
INetHelper* StdHelper::clone() const {
    StdHelper* copy = new StdHelper(randomize_, seed_);
    if (network_) copy->setNetwork(network_);
    return copy;
}

bool StdHelper::refresh() {
    if (!network_) return false;
    // Cleared first, because collectPrms appends to the vector it is given.
    prms_.clear();
    return collectPrms(prms_);
}

bool StdHelper::randomize() {
    // A fresh generator on each call means that, with the flag off, the same seed restarts the
    // same sequence. 2u - 1 maps each u in [0, 1) to [-1, 1); for example, u = 0.75 gives 0.5.
    // Parameters are visited in collection order.
    RndGen generator;
    generator.seed(randomize_ ? static_cast<uint32_t>(std::clock()) : seed_);
    for (INetPrm* prm : prms_) prm->setValue(2.0 * generator.nextDouble() - 1.0);
    return true;
}

// Appends, for each inner node in the network's order, the node's own parameters followed by those
// of each of its links. The caller's vector is not cleared, so earlier entries stay in front.
bool StdHelper::collectPrms(std::vector<INetPrm*>& prms) const {
    if (!network_) return false;
    std::vector<IInnerNode*> nodes;
    network_->getInnerNodes(nodes);
    std::vector<INodeLnk*> links;
    for (IInnerNode* node : nodes) {
        node->appendPrms(prms);
        links.clear();
        node->getLinks(links);
        for (INodeLnk* link : links) link->appendPrms(prms);
    }
    return true;
}

bool StdHelper::getPrmValues(double* values) const {
    // values may be null only when there are no parameters; otherwise it must hold getNPrms()
    // entries in collection order.
    if (!network_ || (!values && !prms_.empty())) return false;
    for (size_t i = 0; i < prms_.size(); ++i) values[i] = prms_[i]->getValue();
    return true;
}

bool StdHelper::setPrmValues(const double* values) {
    if (!network_ || (!values && !prms_.empty())) return false;
    for (size_t i = 0; i < prms_.size(); ++i) prms_[i]->setValue(values[i]);
    return true;
}

// The pointer is stored before refreshing. A null network therefore makes refresh fail before its
// clear, leaving the old list in place while later get and set calls are refused.
bool StdHelper::setNetwork(INetwork* network) {
    network_ = network;
    return refresh();
}

StdTrainRslt::StdTrainRslt(const ICommand* columns) : table_("summary", columns) {}

bool StdTrainRslt::setMessage(const char* message) {
    // A null message is stored as empty text, so getMessage always returns a string.
    message_ = message ? message : "";
    return true;
}

BasicTrainer::~BasicTrainer() {
    delete fitness_;
    delete helper_;
}

bool BasicTrainer::setFitness(INetFitness* fitness) {
    // The fitness can be set only once. A later call is refused, the first object stays in place,
    // and the refused one stays with the caller.
    if (fitness_) return false;
    fitness_ = fitness;
    return true;
}

bool BasicTrainer::setHelper(INetHelper* helper) {
    if (helper_) return false;
    helper_ = helper;
    return true;
}

// Always returns a new result, which the caller owns. Each failed check leaves status
// TRAIN_NOT_RUN with a reason, and run() receives the result only when every check has passed.
ITrainRslt* BasicTrainer::train(ITrainData* training, ITrainData* validation, ITrainTsk* task) {
    // newColumns hands over a command that the result's constructor reads; the unique_ptr frees it
    // when train returns.
    std::unique_ptr<ICommand> columns(newColumns());
    StdTrainRslt* result = new StdTrainRslt(columns.get());
    result->setStatus(TRAIN_NOT_RUN);
    if (!fitness_) {
        result->setMessage("Unable to perform training. Fitness function is missing.");
        return result;
    }
    if (!helper_) {
        result->setMessage("Unable to perform training. Network parameter helper is missing.");
        return result;
    }
    // The runs read every sample into buffers shaped by the network.
    INetwork* network = helper_->getNetwork();
    if (!network) {
        result->setMessage("Unable to perform training. The parameter helper has no network.");
        return result;
    }
    // Validation is optional, so a null validation set skips its check. The training set is always
    // checked, and a null training set fails fits.
    if (!fits(network, training) || (validation && !fits(network, validation))) {
        result->setMessage("Unable to perform training. The data set does not match the network.");
        return result;
    }
    run(training, validation, task, *result);
    return result;
}

namespace {

// Queues the trainer's failure text (code 2).
bool fail(const std::string& prefix, const char* what) {
    // Prefixes the text, queues it, and returns false so that callers can write return fail(...).
    neuro::queueMessage(MSG_CREATE_FAILED, prefix + what);
    return false;
}

// The same as fail, for functions that return a trainer.
INetTrainer* refuse(const std::string& prefix, const char* what) {
    fail(prefix, what);
    return nullptr;
}

// A non-negative INT, or the default; a negative count is as wrongly formatted as a
// count of another type.
bool readCount(const ICommand* definition, const char* name, uint64_t& value) {
    // A negative INT is refused like a wrong type. value is written only on success, so an
    // optional count that fails keeps its Settings default.
    int32_t raw = 0;
    if (!cmd::readInt(definition, name, raw) || raw < 0) return false;
    value = static_cast<uint64_t>(raw);
    return true;
}

// Helper and fitness from the trainer command's children, in the order they are checked.
bool createComponents(ICommand* definition, const std::string& prefix, INetHelper*& helper, INetFitness*& fitness) {
    // On any failure the helper already built is deleted, so the caller frees nothing. On success
    // the caller owns both objects.
    ICommand* helperDefinition = childCommand(definition, "PARAMETER_HELPER");
    if (!helperDefinition) return fail(prefix, "definition of Parameter Helper is missing or wrongly formatted.");
    helper = netBuilder().createHelper(helperDefinition->getSubKind(), helperDefinition);
    if (!helper) return fail(prefix, "unable to create Parameter Helper.");
    ICommand* fitnessDefinition = childCommand(definition, "FITNESS_FUNCTION");
    if (!fitnessDefinition) {
        delete helper;
        return fail(prefix, "definition of Fitness Function is missing or wrongly formatted.");
    }
    fitness = netBuilder().createFitness(fitnessDefinition->getSubKind(), fitnessDefinition);
    if (!fitness) {
        delete helper;
        return fail(prefix, "unable to create Fitness Function.");
    }
    return true;
}

// Settings of the Levenberg-Marquardt trainer that the least-squares trainer would ignore
// without a word.
const char* const kLvnMarOnly[] = {"decay", "validation", "starts"};

// A DOUBLE or INT property as a number; false when present as anything else.
bool readOptionalNumber(const ICommand* definition, const char* name, double& value, bool& present) {
    // present tells whether the property exists. An absent property returns true and leaves value
    // untouched. An INT is widened, so "starts,int,4" reads as 4.0.
    const IProperty* property = definition ? definition->findProperty(name, 0, false) : nullptr;
    present = property != nullptr;
    if (!property) return true;
    if (property->getType() == PT_DOUBLE)
        value = cmd::valueOf<double>(property);
    else if (property->getType() == PT_INT)
        value = cmd::valueOf<int32_t>(property);
    else
        return false;
    return true;
}

// The optional settings of later versions; absent, each leaves the run as it was. Unlike
// the older settings a value of the wrong type or range is refused, not passed over.
bool readOptions(const ICommand* definition, const std::string& prefix, LvnMarTrainer::Settings& settings) {
    bool present = false;
    double value = 0.0;
    // The word auto is matched in any letter case; any other value must pass as a number.
    const char* decayText = cmd::readString(definition, "decay");
    if (decayText && kv::asciiCaseEqual(decayText, "auto")) {
        settings.autoDecay = true;
    } else {
        // Written as !(value >= 0.0 && ...) so that NaN is refused too, since every comparison
        // with NaN is false.
        if (!readOptionalNumber(definition, "decay", value, present) ||
            (present && !(value >= 0.0 && std::isfinite(value))))
            return fail(prefix, "property 'decay' must be auto or a number of at least 0.");
        if (present) settings.decay = value;
    }
    if (!readOptionalNumber(definition, "validation", value, present) || (present && !(value >= 0.0 && value < 1.0)))
        return fail(prefix, "property 'validation' must be a number of at least 0 and below 1.");
    if (present) settings.validation = value;
    // The range and whole-number checks run before the cast, so the cast always fits. For example,
    // 2.5 is refused because its floor is 2, and 1e7 is refused as too large.
    if (!readOptionalNumber(definition, "starts", value, present) ||
        (present && !(value >= 1.0 && value <= 1e6 && value == std::floor(value))))
        return fail(prefix, "property 'starts' must be a whole number from 1 to 1000000.");
    if (present) settings.starts = static_cast<uint64_t>(value);
    cmd::readBool(definition, "differences", settings.differences);
    // The helper's seed, so that one seed decides everything random about a run.
    const ICommand* helper = childCommand(definition, "PARAMETER_HELPER");
    // The seed passes through int32_t because the INT reader fills one. A negative INT seed wraps
    // to a large unsigned seed; for example, -1 becomes 4294967295.
    int32_t seed = static_cast<int32_t>(settings.seed);
    cmd::readInt(helper, "seed", seed);
    settings.seed = static_cast<uint32_t>(seed);
    // The helper's randomize flag becomes clockSeed, so the trainer's own random choices follow
    // the same clock-or-seed choice as the starting weights.
    cmd::readBool(helper, "randomize", settings.clockSeed);
    return true;
}

// The trainer is new, so neither setter refuses, and from here on the trainer owns and deletes
// both objects.
void equip(BasicTrainer* trainer, INetHelper* helper, INetFitness* fitness) {
    trainer->setHelper(helper);
    trainer->setFitness(fitness);
}

}  // namespace

// maxIter and errTol are required. muMax, muIncr, muDecr, minGrad and overfittingIters keep their
// defaults when absent, while the later options are refused when wrong. The helper and fitness are
// built only after every setting has passed, so a settings failure leaves nothing to free.
INetTrainer* createLvnMarTrainer(ICommand* definition) {
    const std::string prefix = "Unable to create Levenberg-Marquardt Trainer, ";
    LvnMarTrainer::Settings settings;
    if (!readCount(definition, "maxIter", settings.maxIter))
        return refuse(prefix, "property 'maxIter' is missing or wrongly formatted.");
    if (!cmd::readDouble(definition, "errTol", settings.errTol))
        return refuse(prefix, "property 'errTol' is missing or wrongly formatted.");
    cmd::readDouble(definition, "muMax", settings.muMax);
    cmd::readDouble(definition, "muIncr", settings.muIncr);
    cmd::readDouble(definition, "muDecr", settings.muDecr);
    cmd::readDouble(definition, "minGrad", settings.minGrad);
    readCount(definition, "overfittingIters", settings.overfittingIters);
    if (!readOptions(definition, prefix, settings)) return nullptr;
    INetHelper* helper = nullptr;
    INetFitness* fitness = nullptr;
    if (!createComponents(definition, prefix, helper, fitness)) return nullptr;
    LvnMarTrainer* trainer = new LvnMarTrainer(settings);
    equip(trainer, helper, fitness);
    return trainer;
}

// Follows the Levenberg-Marquardt factory, but refuses decay, validation and starts, because these
// settings have no field to hold them.
INetTrainer* createLstSqrTrainer(ICommand* definition) {
    const std::string prefix = "Unable to create Least Squared Trainer, ";
    LstSqrTrainer::Settings settings;
    if (!readCount(definition, "maxIter", settings.maxIter))
        return refuse(prefix, "property 'maxIter' is missing or wrongly formatted.");
    if (!cmd::readDouble(definition, "errTol", settings.errTol))
        return refuse(prefix, "property 'errTol' is missing or wrongly formatted.");
    readCount(definition, "maxLineSearch", settings.maxLineSearch);
    readCount(definition, "overfittingIters", settings.overfittingIters);
    for (const char* name : kLvnMarOnly)
        if (definition && definition->findProperty(name, 0, false))
            return refuse(
                prefix,
                (std::string("property '") + name + "' is read by the Levenberg-Marquardt trainer only.").c_str());
    INetHelper* helper = nullptr;
    INetFitness* fitness = nullptr;
    if (!createComponents(definition, prefix, helper, fitness)) return nullptr;
    LstSqrTrainer* trainer = new LstSqrTrainer(settings);
    equip(trainer, helper, fitness);
    return trainer;
}
