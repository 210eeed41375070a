/*
 * Wraps a feed-forward or radial-basis neural network and its trainer as a response surface.
 * buildNetworkSurface creates it from a definition command. build trains it on samples after
 * setting each linear scaling range from the samples. statusCommand and setStatus write and read
 * its weights and ranges as an RSPSRF_STATUS command. Each evaluation uses the surface's own
 * network when its lock is free; otherwise it uses a replica, rebuilt from the stored definition
 * and a status snapshot kept in replicaState_. Any change of definition or weights goes through
 * renewReplicas, so no idle replica outlives the state it was built from.
 */
#include <modellib/annrspsrf.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include <approxlib/rssamples.h>
#include <cmdlib/typedread.h>
#include <kvbase/asciicase.h>
#include <modellib/statusfile.h>

namespace modellib {

namespace {

// Two nulls count as equal and one null does not; otherwise names compare without regard to ASCII
// case.
bool equalNames(const char* a, const char* b) {
    if (!a || !b) return !a && !b;
    return kv::asciiCaseEqual(a, b);
}

// A missing property or a negative stored value never matches, so a file holding -1 cannot equal a
// large size_t by wrapping.
bool intEquals(const ICommand* command, const char* name, size_t expected) {
    int32_t value = 0;
    return cmd::readInt(command, name, value) && value >= 0 && static_cast<size_t>(value) == expected;
}

// The factory name and both counts must match; the writer's class name, build id and
// version need not.
bool statusFits(const ICommand* status, const AnnRspSrf& surface) {
    const char* factory = cmd::readString(status, "factory");
    return intEquals(status, "nOutputs", surface.getNOutputs()) && intEquals(status, "nInputs", surface.getNInputs()) &&
           factory && kv::asciiCaseEqual(factory, surface.getFactoryName());
}

// One SCALEIN or SCALEOUT child per end node: its scaling kind and, for linear scaling,
// its range.
template <typename Node>
void saveScaling(ICommand* parameters, const char* kind, const std::vector<Node*>& nodes) {
    // nodeid is the node's position in the vector. A node without scaling still gets a child, with
    // a null sub-kind and no range. A linear range whose parameter cannot be found is written as
    // 0.0.
    for (size_t i = 0; i < nodes.size(); ++i) {
        kvAnn::IScaleFnc* scaling = nodes[i]->getScaleFnc();
        ICommand* child = newCommand(kind, scaling ? scaling->getKind() : nullptr);
        parameters->addCommand(child);
        child->addProperty(newInt32Property("nodeid", static_cast<int32_t>(i)));
        if (scaling && scaling->getKind() && kv::asciiCaseEqual(scaling->getKind(), "linear")) {
            for (const char* name : {"min", "max"}) {
                const kvAnn::INetPrm* prm = scaling->findPrm(name);
                child->addProperty(newDoubleProperty(name, prm ? prm->getValue() : 0.0));
            }
        }
    }
}

// Sets the stored ranges on the end nodes; false at the first child that does not fit.
template <typename Node>
bool restoreScaling(const ICommand* parameters, const char* kind, const std::vector<Node*>& nodes) {
    // Children of other kinds are skipped, and their order does not matter. Ranges already set by
    // earlier children stay set when a later child does not fit.
    for (size_t c = 0; c < parameters->getNCommands(); ++c) {
        const ICommand* child = parameters->getCommand(c);
        if (!child->getKind() || !kv::asciiCaseEqual(child->getKind(), kind)) continue;
        int32_t id = -1;
        if (!cmd::readInt(child, "nodeid", id) || id < 0 || static_cast<size_t>(id) >= nodes.size()) return false;
        kvAnn::IScaleFnc* scaling = nodes[static_cast<size_t>(id)]->getScaleFnc();
        // The stored sub-kind must name the node's present scaling kind; a node without scaling
        // refuses any child.
        if (!scaling || !equalNames(child->getSubKind(), scaling->getKind())) return false;
        for (const char* name : {"min", "max"}) {
            double v = 0.0;
            // A child lacking min or max leaves that end of the range as it was.
            if (!cmd::readDouble(child, name, v)) continue;
            // A range end that is not a number would turn every evaluation into one.
            if (!std::isfinite(v)) return false;
            if (kvAnn::INetPrm* prm = scaling->findPrm(name)) prm->setValue(v);
        }
    }
    return true;
}

// A number property as a double, whichever numeric type the file stored it with.
bool readNumber(const ICommand* command, const char* name, double& value) {
    // INT and LONG values are widened to double; any other type returns false and leaves value
    // untouched.
    const IProperty* property = command->findProperty(name, 0, false);
    if (!property) return false;
    switch (property->getType()) {
        case PT_DOUBLE:
            value = cmd::valueOf<double>(property);
            return true;
        case PT_INT:
            value = cmd::valueOf<int32_t>(property);
            return true;
        case PT_LONG:
            value = static_cast<double>(cmd::valueOf<int64_t>(property));
            return true;
        default:
            return false;
    }
}

void drainMessages(kvRss::IMessanger* messenger) {
    int code = 0;
    // Each queued message is consumed and freed even without a messenger. Level 0 and 1 pass
    // through, and any other code is reported as level 2.
    while (char* text = getErrorMsg(&code)) {
        if (messenger) messenger->message(code == 0 ? 0 : code == 1 ? 1 : 2, text);
        std::free(text);
    }
}

// The first matching column wins; -1 when no column has the name.
int columnOf(const kvAnn::IImmTable& table, const char* name) {
    for (size_t c = 0; c < table.getNColumns(); ++c)
        if (equalNames(table.getColumnName(c), name)) return static_cast<int>(c);
    return -1;
}

// One ROW child per table row with the iteration, the gradient and both errors.
ICommand* trainingReport(const kvAnn::IImmTable& table) {
    // The caller owns the returned command. A column missing from the table is left out of every
    // row rather than written as a default.
    ICommand* report = newCommand("NULL", nullptr);
    const int iteration = columnOf(table, "iteration");
    const char* const doubles[] = {"dirDeriv", "totError", "testError"};
    for (size_t r = 0; r < table.getNRows(); ++r) {
        ICommand* row = newCommand("ROW", nullptr);
        if (iteration >= 0)
            row->addProperty(newInt32Property("iteration", table.getInt(r, static_cast<size_t>(iteration))));
        for (const char* name : doubles) {
            const int column = columnOf(table, name);
            if (column >= 0) row->addProperty(newDoubleProperty(name, table.getDouble(r, static_cast<size_t>(column))));
        }
        report->addCommand(row);
    }
    return report;
}

}  // namespace

bool AnnSamples::getPoints(mtr::Full<double>& out, size_t first, size_t count, unsigned which) const {
    return samples_ && samples_->getPoints(out, first, count, which);
}

// One point comes back as a row with the inputs first and then the outputs. With nIn 2 and nOut 1,
// point[0..1] go to inputs and point[2] goes to outputs. Either pointer may be null to skip that
// copy.
bool AnnSamples::getSample(size_t index, double* inputs, double* outputs) const {
    if (!samples_ || index >= samples_->getNPoints()) return false;
    mtr::Full<double> point;
    if (!samples_->getPoints(point, index, 1, 0)) return false;
    const size_t nIn = samples_->getNInputs(), nOut = samples_->getNOutputs();
    if (point.size() < nIn + nOut) return false;
    if (inputs) std::memcpy(inputs, point.data(), nIn * sizeof(double));
    if (outputs) std::memcpy(outputs, point.data() + nIn, nOut * sizeof(double));
    return true;
}

// The surface takes ownership of network and trainer, and the destructor deletes both.
AnnRspSrf::AnnRspSrf(std::string factory, kvAnn::INetwork* network, kvAnn::INetTrainer* trainer)
    : factory_(std::move(factory)), network_(network), trainer_(trainer) {}

AnnRspSrf::~AnnRspSrf() {
    delete network_;
    delete trainer_;
}

// The network of the surface while it is free, else a replica; given back at the end.
class AnnRspSrf::Lease {
public:
    // try_to_lock means no caller waits for the own network. A caller that finds it busy takes an
    // idle replica or has a new one built.
    explicit Lease(AnnRspSrf& owner) : owner_(owner), own_(owner.networkLock_, std::try_to_lock) {
        if (!own_.owns_lock()) replica_ = owner.takeReplica();
    }
    ~Lease() {
        // The replica goes back to the idle pool for the next busy caller rather than being
        // destroyed.
        if (replica_) owner_.returnReplica(std::move(replica_));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    // Null when no replica could be made.
    kvAnn::INetwork* network() const {
        // Own network while locked, else the replica's own network, else null.
        return own_.owns_lock() ? owner_.network_ : replica_ ? replica_->network_ : nullptr;
    }

private:
    AnnRspSrf& owner_;
    std::unique_lock<std::mutex> own_;
    std::unique_ptr<AnnRspSrf> replica_;
};

bool AnnRspSrf::evaluate(const double* x, double* y) {
    Lease lease(*this);
    kvAnn::INetwork* network = lease.network();
    return network && network->evaluate(x, y, 0);
}

// x and y hold count points back to back, n inputs and m outputs each; for example, point 2 with 3
// inputs starts at x + 6. Null x or y marks every point as failed.
void AnnRspSrf::evaluateBlock(const double* x, size_t count, double* y, unsigned char* ok) {
    if (!ok) return;
    Lease lease(*this);
    kvAnn::INetwork* network = lease.network();
    const size_t n = getNInputs(), m = getNOutputs();
    for (size_t p = 0; p < count; ++p) ok[p] = network && x && y && network->evaluate(x + p * n, y + p * m, 0);
}

void AnnRspSrf::setDefinition(std::unique_ptr<ICommand> definition) {
    definition_ = std::move(definition);
    renewReplicas();
}

// Idle replicas were built from the old weights, so they are dropped. A fresh snapshot, without
// samples, is taken only when the surface is built; otherwise it is null and takeReplica makes
// none.
void AnnRspSrf::renewReplicas() {
    std::lock_guard lock(replicasLock_);
    idleReplicas_.clear();
    replicaState_.reset(
        buildStatus_ == kvRss::BUILT || buildStatus_ == kvRss::BUILT_WITH_WARNINGS ? statusCommand(false) : nullptr);
}

// Reuses an idle replica when there is one. Otherwise it builds a new surface from the stored
// definition under replicasLock_ and loads the snapshot into it; its messages are not reported.
std::unique_ptr<AnnRspSrf> AnnRspSrf::takeReplica() {
    std::unique_lock lock(replicasLock_);
    if (!idleReplicas_.empty()) {
        std::unique_ptr<AnnRspSrf> replica = std::move(idleReplicas_.back());
        idleReplicas_.pop_back();
        return replica;
    }
    if (!definition_ || !replicaState_) return nullptr;
    std::unique_ptr<kvRss::IRspSrf> made(buildNetworkSurface(factory_.c_str(), definition_.get(), nullptr));
    auto* replica = dynamic_cast<AnnRspSrf*>(made.get());
    // On a failed load, made still owns the surface and deletes it.
    if (!replica || !replica->setStatus(replicaState_.get())) return nullptr;
    // Ownership moves from made to the returned pointer only once the replica is known good.
    made.release();
    return std::unique_ptr<AnnRspSrf>(replica);
}

void AnnRspSrf::returnReplica(std::unique_ptr<AnnRspSrf> replica) {
    std::lock_guard lock(replicasLock_);
    idleReplicas_.push_back(std::move(replica));
}

bool AnnRspSrf::canBuild(kvRss::ISamples* samples) {
    return network_ && trainer_ && samples && samples->getNInputs() == network_->getNInputs() &&
           samples->getNOutputs() == network_->getNOutputs();
}

// samples_ is reset first because the AnnSamples wrapper may point into ownedSamples_, which is
// replaced next. Owned samples take precedence over borrowed ones.
void AnnRspSrf::keepSamples(std::unique_ptr<kvRss::ISamples> owned, kvRss::ISamples* borrowed) {
    samples_.reset();
    ownedSamples_ = std::move(owned);
    kvRss::ISamples* kept = ownedSamples_ ? ownedSamples_.get() : borrowed;
    if (kept) samples_ = std::make_unique<AnnSamples>(kept);
}

unsigned AnnRspSrf::build(kvRss::IBuilder* builder, kvRss::ISamples* samples) {
    // A refused build records BUILD_FAILED and reports it at level 2 before returning.
    if (!canBuild(samples)) {
        const char* text = "Unable to train the neural network: the samples do not match the network.";
        buildStatus_ = kvRss::BUILD_FAILED;
        if (builder) {
            builder->message(2, text);
            builder->setResult(buildStatus_, text);
        }
        return buildStatus_;
    }
    // Only a pointer to the caller's samples is kept, so they must stay alive while the surface
    // uses them.
    keepSamples(nullptr, samples);

    // The scaling ranges follow the samples.
    const size_t nIn = network_->getNInputs(), nOut = network_->getNOutputs();
    // One slot per column, inputs first and then outputs; a column holding 2, 5 and 3 ends with
    // low 2 and high 5.
    std::vector<double> low(nIn + nOut, std::numeric_limits<double>::max());
    std::vector<double> high(nIn + nOut, std::numeric_limits<double>::lowest());
    mtr::Full<double> all;
    if (samples->getPoints(all, 0, samples->getNPoints(), 0)) {
        for (size_t r = 0; r < all.rows(); ++r)
            for (size_t c = 0; c < low.size() && c < all.cols(); ++c) {
                low[c] = std::min(low[c], all(r, c));
                high[c] = std::max(high[c], all(r, c));
            }
    }
    // Only linear scaling takes a range. Input node i uses column i and output node j uses column
    // nIn + j.
    const auto setRange = [&](kvAnn::IScaleFnc* scaling, size_t column) {
        if (!scaling || !equalNames(scaling->getKind(), "linear")) return;
        if (kvAnn::INetPrm* prm = scaling->findPrm("min")) prm->setValue(low[column]);
        if (kvAnn::INetPrm* prm = scaling->findPrm("max")) prm->setValue(high[column]);
    };
    std::vector<kvAnn::IInputNode*> inputs;
    std::vector<kvAnn::IOutputNode*> outputs;
    network_->getInputNodes(inputs);
    network_->getOutputNodes(outputs);
    for (size_t i = 0; i < inputs.size(); ++i) setRange(inputs[i]->getScaleFnc(), i);
    for (size_t j = 0; j < outputs.size(); ++j) setRange(outputs[j]->getScaleFnc(), nIn + j);

    kvAnn::INetHelper* helper = trainer_->getHelper();
    if (helper) {
        // New random start values for the helper's parameters before each training run.
        helper->refresh();
        helper->randomize();
    }
    AnnBuilder task(builder);
    std::unique_ptr<kvAnn::ITrainRslt> result(trainer_->train(samples_.get(), nullptr, &task));
    // Without a training result, the earlier build status and replicas are kept.
    if (!result) return buildStatus_;
    const int status = result->getStatus();
    // Trainer statuses 0 to 2 become build statuses 1 to 3 and double as the message level; other
    // values leave the build status unchanged.
    if (status >= 0 && status <= 2) {
        buildStatus_ = static_cast<unsigned>(status) + 1;
        if (builder) {
            builder->message(status, result->getMessage());
            builder->setResult(buildStatus_, result->getMessage());
        }
    }
    if (builder && result->getTableInterface()) {
        std::unique_ptr<ICommand> report(trainingReport(*result->getTableInterface()));
        builder->reportResult("summary", report.get());
    }
    // Replicas must carry the newly trained weights.
    renewReplicas();
    return buildStatus_;
}

// The public status includes the samples; the replicas' snapshot is taken without them.
ICommand* AnnRspSrf::getStatus() { return statusCommand(true); }

// The caller owns the result. It is null when the network or the trainer's helper is missing.
ICommand* AnnRspSrf::statusCommand(bool withSamples) {
    kvAnn::INetHelper* helper = trainer_ ? trainer_->getHelper() : nullptr;
    if (!network_ || !helper) return nullptr;
    ICommand* status = newCommand("RSPSRF_STATUS", "class AnnRspSrf");
    status->addProperty(newDoubleProperty("timestamp", static_cast<double>(std::time(nullptr))));
    status->addProperty(newInt32Property("version", kStatusVersion));
    status->addProperty(newStringProperty("buildid", KV_BUILD_ID));
    status->addProperty(newStringProperty("factory", factory_.c_str()));
    status->addProperty(newInt32Property("nInputs", static_cast<int32_t>(getNInputs())));
    status->addProperty(newInt32Property("nOutputs", static_cast<int32_t>(getNOutputs())));
    RsSamples::save(status, withSamples ? samples_.get() : nullptr);

    ICommand* parameters = newCommand("PARAMETERS_DATA", nullptr);
    status->addCommand(parameters);
    parameters->addProperty(newStringProperty("helper", helper->getKind()));
    // All helper parameters are written as one flat list, whose length setStatus checks against
    // the helper.
    std::vector<double> values(helper->getNPrms());
    helper->getPrmValues(values.data());
    parameters->addProperty(newDoubleSetProperty("params", values.size(), values.data()));
    std::vector<kvAnn::IInputNode*> inputs;
    std::vector<kvAnn::IOutputNode*> outputs;
    network_->getInputNodes(inputs);
    network_->getOutputNodes(outputs);
    saveScaling(parameters, "SCALEIN", inputs);
    saveScaling(parameters, "SCALEOUT", outputs);
    return status;
}

bool AnnRspSrf::setStatus(ICommand* status) {
    // Every check below runs before any weight changes; only scaling ranges may already be set
    // when a later SCALE child fails.
    if (!status || !network_ || !statusFits(status, *this)) return false;
    const ICommand* parameters = status->findCommand("PARAMETERS_DATA", 0, false);
    const char* helperKind = cmd::readString(parameters, "helper");
    const IProperty* params = cmd::typedProperty(parameters, "params", PT_VDOUBLE);
    kvAnn::INetHelper* helper = trainer_ ? trainer_->getHelper() : nullptr;
    if (!helperKind || !params || !helper || !equalNames(helperKind, helper->getKind()) ||
        helper->getNPrms() != params->getSize())
        return false;
    const double* values = cmd::valuesOf<double>(params);
    // Weights that are not numbers would turn every evaluation into one.
    for (size_t i = 0; i < params->getSize(); ++i)
        if (!std::isfinite(values[i])) return false;

    std::vector<kvAnn::IInputNode*> inputs;
    std::vector<kvAnn::IOutputNode*> outputs;
    network_->getInputNodes(inputs);
    network_->getOutputNodes(outputs);
    if (!restoreScaling(parameters, "SCALEIN", inputs) || !restoreScaling(parameters, "SCALEOUT", outputs))
        return false;
    helper->setPrmValues(values);
    // Samples are replaced only when the status carries them; otherwise the surface keeps the
    // samples it had.
    if (status->findCommand("DOECONTEXT_DATA", 0, false))
        keepSamples(std::unique_ptr<kvRss::ISamples>(RsSamples::load(status, getNInputs(), getNOutputs())), nullptr);
    // A loaded status counts as a plain successful build, whatever the build status was before.
    buildStatus_ = kvRss::BUILT;
    renewReplicas();
    return true;
}

// The caller owns the returned TRAINER_CREATE command.
ICommand* trainerDefinition(const ICommand* definition) {
    // Networks are trained with Levenberg-Marquardt unless the definition names another
    // trainer kind (an optional entry that older files do not have).
    const char* kind = cmd::readString(definition, "trainer");
    ICommand* trainer = newCommand("TRAINER_CREATE", kind ? kind : "LvnMar");
    int32_t count = 0;
    if (cmd::readInt(definition, "overfittingIters", count))
        trainer->addProperty(newInt32Property("overfittingIters", count));
    double number = 0.0;
    // Stored as a number of any kind, the values are converted; without them the trainer
    // refuses the definition and says why.
    if (readNumber(definition, "errTol", number)) trainer->addProperty(newDoubleProperty("errTol", number));
    // Out-of-range values are dropped, so 1e10 is not passed on. A fractional value is truncated,
    // so 50.7 becomes 50.
    if (readNumber(definition, "maxIter", number) && number >= std::numeric_limits<int32_t>::min() &&
        number <= std::numeric_limits<int32_t>::max())
        trainer->addProperty(newInt32Property("maxIter", static_cast<int32_t>(number)));
    // Later, optional settings; one that is not a number goes on as it is, for the trainer
    // to refuse with its reason.
    for (const char* name : {"decay", "validation", "starts"}) {
        if (readNumber(definition, name, number))
            trainer->addProperty(newDoubleProperty(name, number));
        else if (const IProperty* other = definition->findProperty(name, 0, false))
            trainer->addProperty(other->clone());
    }
    // saveAll is passed on only when stored as a BOOL and seed only as an INT; randomize is passed
    // on whatever its type.
    if (const IProperty* saveAll = cmd::typedProperty(definition, "saveAll", PT_BOOL))
        trainer->addProperty(saveAll->clone());
    ICommand* helper = newCommand("PARAMETER_HELPER", "stdHelper");
    if (const IProperty* randomize = definition->findProperty("randomize", 0, false))
        helper->addProperty(randomize->clone());
    if (const IProperty* seed = cmd::typedProperty(definition, "seed", PT_INT)) helper->addProperty(seed->clone());
    trainer->addCommand(helper);
    trainer->addCommand(newCommand("FITNESS_FUNCTION", "mse"));
    return trainer;
}

// Factory names match without regard to case, and any other name gives null. Messages are drained
// after the network and again after the trainer, so none waits for a later call. The definition is
// cloned, so the caller keeps ownership of its own.
kvRss::IRspSrf* buildNetworkSurface(const char* factory, ICommand* definition, kvRss::IMessanger* messenger) {
    if (!factory || !definition) return nullptr;
    kvAnn::INetwork* network = nullptr;
    if (kv::asciiCaseEqual(factory, "FFNeuralNet"))
        network = newFeedForward(definition);
    else if (kv::asciiCaseEqual(factory, "RBFNeuralNet"))
        network = newRadialBasis(definition);
    drainMessages(messenger);
    if (!network) return nullptr;
    std::unique_ptr<ICommand> trainerCommand(trainerDefinition(definition));
    kvAnn::INetTrainer* trainer = newTrainer(trainerCommand.get(), network);
    drainMessages(messenger);
    auto* surface = new AnnRspSrf(factory, network, trainer);
    surface->setDefinition(std::unique_ptr<ICommand>(definition->clone()));
    return surface;
}

}  // namespace modellib
