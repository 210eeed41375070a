#include "training.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include <cmdlib/typedread.h>
#include <matrix/mtr.h>

#include "builder.h"
#include "messages.h"
#include "network.h"

using namespace kvAnn;

bool StdTrainData::getSample(size_t index, double* inputs, double* outputs) const {
    if (index >= samples_.size()) return false;
    if (inputs) std::copy(samples_[index].first.begin(), samples_[index].first.end(), inputs);
    if (outputs) std::copy(samples_[index].second.begin(), samples_[index].second.end(), outputs);
    return true;
}

bool StdTrainData::addSample(const double* inputs, const double* outputs) {
    if ((!inputs && nInputs_ > 0) || (!outputs && nOutputs_ > 0)) return false;
    samples_.emplace_back(std::vector<double>(inputs, inputs + nInputs_),
                          std::vector<double>(outputs, outputs + nOutputs_));
    return true;
}

bool StdTrainData::removeSample(size_t index) {
    if (index >= samples_.size()) return false;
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

double MseFitness::getTotalError(INetwork* network, ITrainData* data) {
    std::vector<double> errors(network ? network->getNOutputs() : 0, 0.0);
    getErrors(network, data, errors.data());
    double total = 0.0;
    for (double e : errors) total += e;
    return total;
}

INetHelper* StdHelper::clone() const {
    StdHelper* copy = new StdHelper(randomize_, seed_);
    if (network_) copy->setNetwork(network_);
    return copy;
}

bool StdHelper::refresh() {
    if (!network_) return false;
    prms_.clear();
    return collectPrms(prms_);
}

bool StdHelper::randomize() {
    RndGen generator;
    generator.seed(randomize_ ? static_cast<uint32_t>(std::clock()) : seed_);
    for (INetPrm* prm : prms_) prm->setValue(2.0 * generator.nextDouble() - 1.0);
    return true;
}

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
    if (!network_ || (!values && !prms_.empty())) return false;
    for (size_t i = 0; i < prms_.size(); ++i) values[i] = prms_[i]->getValue();
    return true;
}

bool StdHelper::setPrmValues(const double* values) {
    if (!network_ || (!values && !prms_.empty())) return false;
    for (size_t i = 0; i < prms_.size(); ++i) prms_[i]->setValue(values[i]);
    return true;
}

bool StdHelper::setNetwork(INetwork* network) {
    network_ = network;
    return refresh();
}

StdTrainRslt::StdTrainRslt(const ICommand* columns) : table_("summary", columns) {}

bool StdTrainRslt::setMessage(const char* message) {
    message_ = message ? message : "";
    return true;
}

BasicTrainer::~BasicTrainer() {
    delete fitness_;
    delete helper_;
}

bool BasicTrainer::setFitness(INetFitness* fitness) {
    if (fitness_) return false;
    fitness_ = fitness;
    return true;
}

bool BasicTrainer::setHelper(INetHelper* helper) {
    if (helper_) return false;
    helper_ = helper;
    return true;
}

ITrainRslt* BasicTrainer::train(ITrainData* training, ITrainData* validation, ITrainTsk* task) {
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
    if (!fits(network, training) || (validation && !fits(network, validation))) {
        result->setMessage("Unable to perform training. The data set does not match the network.");
        return result;
    }
    run(training, validation, task, *result);
    return result;
}

namespace {

bool running(ITrainTsk* task) { return !task || task->isRunning(); }

// Queues the trainer's failure text (code 2).
bool fail(const std::string& prefix, const char* what) {
    neuro::queueMessage(MSG_CREATE_FAILED, prefix + what);
    return false;
}

INetTrainer* refuse(const std::string& prefix, const char* what) {
    fail(prefix, what);
    return nullptr;
}

// A non-negative INT, or the default; a negative count is as wrongly formatted as a
// count of another type.
bool readCount(const ICommand* definition, const char* name, uint64_t& value) {
    int32_t raw = 0;
    if (!cmd::readInt(definition, name, raw) || raw < 0) return false;
    value = static_cast<uint64_t>(raw);
    return true;
}

// Helper and fitness from the trainer command's children, in the order they are checked.
bool createComponents(ICommand* definition, const std::string& prefix, INetHelper*& helper, INetFitness*& fitness) {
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

void equip(BasicTrainer* trainer, INetHelper* helper, INetFitness* fitness) {
    trainer->setHelper(helper);
    trainer->setFitness(fitness);
}

}  // namespace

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
    INetHelper* helper = nullptr;
    INetFitness* fitness = nullptr;
    if (!createComponents(definition, prefix, helper, fitness)) return nullptr;
    LvnMarTrainer* trainer = new LvnMarTrainer(settings);
    equip(trainer, helper, fitness);
    return trainer;
}

INetTrainer* createLstSqrTrainer(ICommand* definition) {
    const std::string prefix = "Unable to create Least Squared Trainer, ";
    LstSqrTrainer::Settings settings;
    if (!readCount(definition, "maxIter", settings.maxIter))
        return refuse(prefix, "property 'maxIter' is missing or wrongly formatted.");
    if (!cmd::readDouble(definition, "errTol", settings.errTol))
        return refuse(prefix, "property 'errTol' is missing or wrongly formatted.");
    readCount(definition, "maxLineSearch", settings.maxLineSearch);
    readCount(definition, "overfittingIters", settings.overfittingIters);
    INetHelper* helper = nullptr;
    INetFitness* fitness = nullptr;
    if (!createComponents(definition, prefix, helper, fitness)) return nullptr;
    LstSqrTrainer* trainer = new LstSqrTrainer(settings);
    equip(trainer, helper, fitness);
    return trainer;
}

ICommand* LvnMarTrainer::newColumns() const {
    ICommand* columns = newCommand("TABLE", nullptr);
    columns->addProperty(newStringProperty("iteration", "INTEGER"));
    columns->addProperty(newStringProperty("evals", "INTEGER"));
    columns->addProperty(newStringProperty("totError", "DOUBLE"));
    columns->addProperty(newStringProperty("testError", "DOUBLE"));
    columns->addProperty(newStringProperty("dirDeriv", "DOUBLE"));
    columns->addProperty(newStringProperty("muFactor", "DOUBLE"));
    return columns;
}

namespace {

// Outputs of every sample, sample-major, at the network's current parameters.
void evaluateAll(INetwork* network, ITrainData* data, std::vector<double>& in, std::vector<double>& y) {
    const size_t nOut = network->getNOutputs();
    std::vector<double> target(nOut);
    for (size_t s = 0; s < data->getNSamples(); ++s) {
        data->getSample(s, in.data(), target.data());
        network->evaluate(in.data(), y.data() + s * nOut, 0);
    }
}

}  // namespace

// The Levenberg-Marquardt iteration kept as the one algorithm it is written as: its steps
// share a dozen running quantities, and its order is what the training results depend on.
// NOLINTNEXTLINE(readability-function-cognitive-complexity,readability-function-size)
void LvnMarTrainer::run(ITrainData* training, ITrainData* validation, ITrainTsk* task, ITrainRslt& result) {
    INetwork* network = helper_->getNetwork();
    const size_t P = helper_->getNPrms();
    const size_t S = training->getNSamples();
    const size_t O = network->getNOutputs();
    const size_t R = S * O;

    std::vector<double> in(network->getNInputs()), target(O);
    std::vector<double> targets(R), y0(R), y1(R), e(R);
    for (size_t s = 0; s < S; ++s) training->getSample(s, in.data(), targets.data() + s * O);
    std::vector<double> w(P), trial(P);
    mtr::Full<double> J(R, P), H(P, P), A, g(P, 1), d(P, 1), rhs;

    double mu = 0.001;
    uint64_t iteration = 0, evals = 1;
    helper_->getPrmValues(w.data());
    double E = fitness_->getTotalError(network, training);
    double bestTest =
        validation ? fitness_->getTotalError(network, validation) : std::numeric_limits<double>::infinity();
    double testError = 0.0;
    uint64_t overfit = 0;

    const char* message = nullptr;
    int status = TRAIN_GOAL_MISSED;
    for (;;) {
        // Residuals and their derivatives by forward differences.
        evaluateAll(network, training, in, y0);
        for (size_t r = 0; r < R; ++r) e[r] = targets[r] - y0[r];
        for (size_t p = 0; p < P; ++p) {
            const double saved = w[p];
            w[p] += step_;
            helper_->setPrmValues(w.data());
            evaluateAll(network, training, in, y1);
            for (size_t r = 0; r < R; ++r) J(r, p) = (y0[r] - y1[r]) / step_;
            w[p] = saved;
        }
        helper_->setPrmValues(w.data());

        double gradSq = 0.0;
        for (size_t i = 0; i < P; ++i) {
            double gi = 0.0;
            for (size_t r = 0; r < R; ++r) gi += J(r, i) * e[r];
            g(i, 0) = gi;
            gradSq += gi * gi;
            for (size_t j = 0; j <= i; ++j) {
                double h = 0.0;
                for (size_t r = 0; r < R; ++r) h += J(r, i) * J(r, j);
                H(i, j) = H(j, i) = h;
            }
        }

        if (!running(task)) {
            status = TRAIN_DONE;
            message = "User termination (Training has been stopped by the user).";
        } else if (settings_.errTol > E) {
            status = TRAIN_DONE;
            message = "Performance goal met on error function.";
        } else if (iteration > settings_.maxIter) {
            message = "Maximum number of iterations exceeded, performance goal not met.";
        } else if (settings_.minGrad > gradSq) {
            message = "Minimum gradient reached, performance goal not met.";
        } else if (mu > settings_.muMax) {
            message = "Maximum MU reached, performance goal not met.";
        }
        if (message) break;

        while (mu <= settings_.muMax) {
            A = H;
            for (size_t i = 0; i < P; ++i) A(i, i) += mu;
            rhs = g;
            // A singular system gives no step: it is treated like a step that does not
            // lower the error, so mu grows until the system is regular or mu runs out.
            bool solved = P > 0 && mtr::luSolve(d, A, rhs);
            double candidate = std::numeric_limits<double>::infinity();
            if (solved) {
                for (size_t i = 0; i < P; ++i) trial[i] = w[i] - d(i, 0);
                helper_->setPrmValues(trial.data());
                candidate = fitness_->getTotalError(network, training);
                ++evals;
            }
            if (candidate < E) {
                E = candidate;
                mu *= settings_.muDecr;
                w = trial;
                break;
            }
            mu *= settings_.muIncr;
            // A factor that does not grow mu, or a limit that mu never passes, would never
            // end the search.
            if (!(settings_.muIncr > 1.0)) mu = std::numeric_limits<double>::infinity();
            if (std::isinf(mu)) break;
        }
        helper_->setPrmValues(w.data());

        if (validation) {
            testError = fitness_->getTotalError(network, validation);
            if (testError > bestTest) {
                ++overfit;
            } else {
                bestTest = testError;
                overfit = 0;
            }
        }

        std::unique_ptr<ICommand> row(newCommand("ROW", nullptr));
        row->addProperty(newInt32Property("iteration", static_cast<int32_t>(iteration)));
        row->addProperty(newInt32Property("evals", static_cast<int32_t>(evals)));
        row->addProperty(newDoubleProperty("totError", E));
        row->addProperty(newDoubleProperty("testError", validation ? testError : 0.0));
        row->addProperty(newDoubleProperty("dirDeriv", gradSq));
        row->addProperty(newDoubleProperty("muFactor", mu));
        result.getTable()->addRow(row.get(), false);

        ++iteration;
        if (validation && overfit > settings_.overfittingIters) {
            message = "Training stopped due to increasing error on validation set, performance goal not met";
            break;
        }
    }
    result.setStatus(status);
    result.setMessage(message);
}
