#include <modellib/entitymanager.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <approxlib/rspsrf.h>
#include <cmdlib/typedread.h>
#include <modellib/annrspsrf.h>
#include <modellib/statusfile.h>
#include <neurolib/ann.h>
#include <oslib/taskpool.h>

namespace modellib {

namespace {

const char* const kUnparsableExpression =
    "Unable to parse provided Expression within Response Surface. Unable to evaluate the Response Surface ";

}  // namespace

EntityManager::EntityManager() = default;

EntityManager::~EntityManager() { releaseAll(); }

int32_t EntityManager::nextHandleLocked() const {
    // Below the top the number after the last one given is free: every handle in use was
    // given before it. After a wrap the table holds at most size() numbers, so one of the
    // next size() + 1 is free.
    int32_t candidate = lastHandle_;
    for (size_t tried = 0; tried <= models_.size(); ++tried) {
        candidate = candidate == std::numeric_limits<int32_t>::max() ? 1 : candidate + 1;
        if (models_.find(candidate) == models_.end()) return candidate;
    }
    return -1;
}

int32_t EntityManager::nextHandle() const {
    std::shared_lock lock(lock_);
    return nextHandleLocked();
}

size_t EntityManager::size() const {
    std::shared_lock lock(lock_);
    size_t count = 0;
    for (const auto& entry : models_) count += entry.second != nullptr;
    return count;
}

std::shared_ptr<MetaModel> EntityManager::share(int32_t handle) const {
    std::shared_lock lock(lock_);
    auto it = models_.find(handle);
    return it == models_.end() ? nullptr : it->second;
}

MetaModel* EntityManager::find(int32_t handle) const { return share(handle).get(); }

int EntityManager::getNInputs(int32_t handle) const {
    const std::shared_ptr<MetaModel> model = share(handle);
    return model ? static_cast<int>(model->getSurface()->getNInputs()) : -1;
}

int EntityManager::getNOutputs(int32_t handle) const {
    const std::shared_ptr<MetaModel> model = share(handle);
    return model ? static_cast<int>(model->getSurface()->getNOutputs()) : -1;
}

const char* EntityManager::getInputName(int32_t handle, int index) const {
    const std::shared_ptr<MetaModel> model = share(handle);
    if (!model) return nullptr;
    const size_t i = static_cast<unsigned>(index);  // a negative index is out of range
    if (i >= model->getSurface()->getNInputs() || i >= model->getInputNames().size()) return nullptr;
    return model->getInputNames()[i].c_str();
}

const char* EntityManager::getOutputName(int32_t handle, int index) const {
    const std::shared_ptr<MetaModel> model = share(handle);
    if (!model) return nullptr;
    const size_t i = static_cast<unsigned>(index);
    if (i >= model->getSurface()->getNOutputs() || i >= model->getOutputNames().size()) return nullptr;
    return model->getOutputNames()[i].c_str();
}

namespace {

// Whether two byte ranges share a byte; std::less orders pointers into different arrays too.
bool overlaps(const void* first, size_t firstBytes, const void* second, size_t secondBytes) {
    const auto* a = static_cast<const char*>(first);
    const auto* b = static_cast<const char*>(second);
    const std::less<const char*> before;
    return firstBytes > 0 && secondBytes > 0 && before(a, b + secondBytes) && before(b, a + firstBytes);
}

// The inputs, or a copy of them when results written by the same call would overwrite them
// before they are read: a method may write a point's outputs (or a block's) before it has
// read all the inputs, and one thread's block may overwrite the inputs of another's.
const double* inputsSafeFromWrites(const double* inputs, size_t inputCount, const void* written, size_t writtenBytes,
                                   std::vector<double>& copy) {
    if (!overlaps(inputs, inputCount * sizeof(double), written, writtenBytes)) return inputs;
    copy.assign(inputs, inputs + inputCount);
    return copy.data();
}

}  // namespace

bool EntityManager::evaluate(int32_t handle, const double* inputs, double* outputs) const {
    const std::shared_ptr<MetaModel> model = share(handle);
    if (!model || !inputs || !outputs) return false;
    kvRss::IRspSrf* surface = model->getSurface();
    const unsigned status = surface->getBuildStatus();
    if (status != kvRss::BUILT && status != kvRss::BUILT_WITH_WARNINGS) return false;
    std::vector<double> copy;
    inputs =
        inputsSafeFromWrites(inputs, surface->getNInputs(), outputs, surface->getNOutputs() * sizeof(double), copy);
    if (!surface->evaluate(inputs, outputs)) return false;
    // A value that is not a number (a damaged file, a formula outside its domain, an
    // overflow) is no result: the caller is told the point could not be computed.
    const size_t m = surface->getNOutputs();
    for (size_t i = 0; i < m; ++i)
        if (!std::isfinite(outputs[i])) return false;
    return true;
}

namespace {

// Points a thread takes at a time: enough to make the hand-over cheap, few enough that
// both threads finish together.
constexpr size_t kChunk = 512;
// Below this many points per thread another thread costs more than it saves.
constexpr size_t kLeastPointsPerThread = 2048;

bool allFinite(const double* values, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

// The points of a block that were computed but hold a value that is not finite are not
// computed; the outputs of every point not computed become NaN. How many are not.
size_t markFailures(double* outputs, unsigned char* ok, size_t count, size_t m) {
    size_t failed = 0;
    for (size_t p = 0; p < count; ++p) {
        double* row = outputs + p * m;
        if (ok[p] && !allFinite(row, m)) ok[p] = 0;
        if (!ok[p]) {
            std::fill(row, row + m, std::numeric_limits<double>::quiet_NaN());
            ++failed;
        }
    }
    return failed;
}

// Points first .. first+count-1 of a batch, with the checks evaluate makes per point.
size_t evaluateChunk(kvRss::IRspSrf& surface, const double* inputs, size_t count, double* outputs, unsigned char* ok) {
    const size_t n = surface.getNInputs(), m = surface.getNOutputs();
    if (auto* block = dynamic_cast<kvRss::IWithBlockEvaluation*>(&surface)) {
        block->evaluateBlock(inputs, count, outputs, ok);
    } else {
        for (size_t p = 0; p < count; ++p) ok[p] = surface.evaluate(inputs + p * n, outputs + p * m);
    }
    return markFailures(outputs, ok, count, m);
}

}  // namespace

long long EntityManager::evaluateMany(int32_t handle, const double* inputs, size_t count, double* outputs,
                                      unsigned char* ok, unsigned threads) const {
    const std::shared_ptr<MetaModel> model = share(handle);
    if (!model || (count > 0 && (!inputs || !outputs))) return -1;
    kvRss::IRspSrf& surface = *model->getSurface();
    const size_t n = surface.getNInputs(), m = surface.getNOutputs();
    // Arrays of that many values could not exist.
    if (count > std::numeric_limits<size_t>::max() / sizeof(double) / std::max<size_t>({n, m, 1})) return -1;
    if (ok && overlaps(ok, count, outputs, count * m * sizeof(double))) return -1;
    const unsigned status = surface.getBuildStatus();
    if (status != kvRss::BUILT && status != kvRss::BUILT_WITH_WARNINGS) {
        std::fill(outputs, outputs + count * m, std::numeric_limits<double>::quiet_NaN());
        if (ok) std::fill(ok, ok + count, 0);
        return static_cast<long long>(count);
    }

    std::vector<double> copy;
    inputs = inputsSafeFromWrites(inputs, count * n, outputs, count * m * sizeof(double), copy);
    if (ok) inputs = inputsSafeFromWrites(inputs, count * n, ok, count, copy);

    // A thread for fewer points than this costs more than it saves.
    const size_t useful = std::max<size_t>(1, count / kLeastPointsPerThread);
    const unsigned workers = static_cast<unsigned>(std::min<size_t>(threads ? threads : ~0u, useful));
    const size_t chunks = (count + kChunk - 1) / kChunk;
    std::atomic<size_t> failed{0};
    sys::tasks::forEach(
        chunks,
        [&](size_t chunk) {
            const size_t first = chunk * kChunk, size = std::min(kChunk, count - first);
            unsigned char flags[kChunk];
            unsigned char* chunkOk = ok ? ok + first : flags;
            try {
                failed += evaluateChunk(surface, inputs + first * n, size, outputs + first * m, chunkOk);
            } catch (...) {
                // Memory a point asked for and did not get: the chunk is not computed.
                std::fill(outputs + first * m, outputs + (first + size) * m, std::numeric_limits<double>::quiet_NaN());
                std::fill(chunkOk, chunkOk + size, 0);
                failed += size;
            }
        },
        workers);
    return static_cast<long long>(failed.load());
}

long long EntityManager::evaluatePickFreeze(int32_t handle, const double* a, const double* b, size_t count,
                                            const size_t* columns, size_t nColumns, double* outputs,
                                            unsigned char* ok) const {
    const std::shared_ptr<MetaModel> model = share(handle);
    if (!model || (count > 0 && (!a || !b || !outputs || !ok)) || (nColumns > 0 && !columns)) return -1;
    kvRss::IRspSrf& surface = *model->getSurface();
    const size_t n = surface.getNInputs(), m = surface.getNOutputs();
    for (size_t c = 0; c < nColumns; ++c)
        if (columns[c] >= n) return -1;
    if (nColumns > std::numeric_limits<size_t>::max() / 2 / sizeof(double) / std::max<size_t>({n, m, 1})) return -1;
    const size_t perRow = 2 + nColumns;
    if (count > std::numeric_limits<size_t>::max() / sizeof(double) / perRow / std::max<size_t>({n, m, 1})) return -1;
    const unsigned status = surface.getBuildStatus();
    if (status != kvRss::BUILT && status != kvRss::BUILT_WITH_WARNINGS) {
        std::fill(outputs, outputs + count * perRow * m, std::numeric_limits<double>::quiet_NaN());
        std::fill(ok, ok + count * perRow, 0);
        return static_cast<long long>(count * perRow);
    }
    auto* shared = dynamic_cast<kvRss::IWithPickFreezeEvaluation*>(&surface);
    if (shared && shared->evaluatePickFreeze(a, b, count, columns, nColumns, outputs, ok))
        return static_cast<long long>(markFailures(outputs, ok, count * perRow, m));
    // Point by point, a few rows at a time.
    const size_t rowsAtOnce = std::max<size_t>(1, kChunk / perRow);
    std::vector<double> points(std::min(count, rowsAtOnce) * perRow * n);
    size_t failed = 0;
    for (size_t first = 0; first < count; first += rowsAtOnce) {
        const size_t rows = std::min(rowsAtOnce, count - first);
        for (size_t r = 0; r < rows; ++r) {
            const double* ra = a + (first + r) * n;
            const double* rb = b + (first + r) * n;
            double* row = &points[r * perRow * n];
            std::copy(ra, ra + n, row);
            std::copy(rb, rb + n, row + n);
            for (size_t c = 0; c < nColumns; ++c) {
                double* mixed = row + (2 + c) * n;
                std::copy(ra, ra + n, mixed);
                mixed[columns[c]] = rb[columns[c]];
            }
        }
        failed +=
            evaluateChunk(surface, points.data(), rows * perRow, outputs + first * perRow * m, ok + first * perRow);
    }
    return static_cast<long long>(failed);
}

long long EntityManager::predictErrorMany(int32_t handle, const double* inputs, size_t count, double* errors,
                                          unsigned char* ok) const {
    const std::shared_ptr<MetaModel> model = share(handle);
    auto* predictor = model ? dynamic_cast<kvRss::IWithErrorPredictor*>(model->getSurface()) : nullptr;
    if (!predictor || (count > 0 && (!inputs || !errors))) return -1;
    const size_t n = model->getSurface()->getNInputs();
    if (count > std::numeric_limits<size_t>::max() / sizeof(double) / std::max<size_t>(n, 1)) return -1;
    std::vector<double> copy;
    inputs = inputsSafeFromWrites(inputs, count * n, errors, count * sizeof(double), copy);
    if (ok) inputs = inputsSafeFromWrites(inputs, count * n, ok, count, copy);
    std::atomic<size_t> failed{0};
    // Every point on its own: the error predictor is safe on many threads.
    sys::tasks::forEach((count + kChunk - 1) / kChunk, [&](size_t chunk) {
        for (size_t p = chunk * kChunk; p < std::min(count, (chunk + 1) * kChunk); ++p) {
            double value = 0.0;
            const bool computed = predictor->predictError(inputs + p * n, &value) && std::isfinite(value);
            errors[p] = computed ? value : std::numeric_limits<double>::quiet_NaN();
            if (ok) ok[p] = computed ? 1 : 0;
            failed += computed ? 0 : 1;
        }
    });
    return static_cast<long long>(failed.load());
}

bool EntityManager::free(int32_t handle) {
    std::shared_ptr<MetaModel> model;
    {
        std::unique_lock lock(lock_);
        auto it = models_.find(handle);
        if (it == models_.end() || !it->second) return false;
        model = std::move(it->second);
        models_.erase(it);
    }
    // Destroyed here, outside the lock, unless an evaluation on another thread still
    // holds it; then the last holder destroys it.
    return true;
}

void EntityManager::releaseAll() {
    std::map<int32_t, std::shared_ptr<MetaModel>> released;
    {
        std::unique_lock lock(lock_);
        // Slots reserved by loads under way stay theirs.
        for (auto it = models_.begin(); it != models_.end();) {
            if (it->second) {
                released.emplace(it->first, std::move(it->second));
                it = models_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& entry : released) entry.second.reset();  // in handle order
}

int32_t EntityManager::reserve() {
    std::unique_lock lock(lock_);
    const int32_t handle = nextHandleLocked();
    if (handle >= 1) {
        models_.emplace(handle, nullptr);
        lastHandle_ = handle;
    }
    return handle;
}

void EntityManager::continueNumberingAfter(int32_t handle) {
    std::unique_lock lock(lock_);
    lastHandle_ = handle;
}

void EntityManager::enter(int32_t handle, MetaModel* model) {
    std::shared_ptr<MetaModel> owned(model);
    std::unique_lock lock(lock_);
    auto it = models_.find(handle);
    if (owned && it != models_.end() && !it->second) {
        it->second = std::move(owned);
        return;
    }
    if (!owned && it != models_.end() && !it->second) {
        models_.erase(it);
        // Nobody was told a handle given up, so it may be given again: a refused load does
        // not move the numbering on.
        if (lastHandle_ == handle) lastHandle_ = handle - 1;
    }
    // A model that finds no reserved slot is dropped (after the lock goes with `owned`).
}

bool DllEntityManager::start(ILogger* logger) { return start(unownedLogger(logger)); }

bool DllEntityManager::start(std::shared_ptr<ILogger> logger) {
    if (!logger) logger = unownedLogger(::getLogger(nullptr));
    startupLogger_.set(logger);
    // The method libraries ignore the context they are given; they get the table itself.
    if (rssStartup(this) != 0 || annStartup(this) != 0) {
        logger_.set(nullptr);
        return false;
    }
    logger_.set(std::move(logger));
    return true;
}

void DllEntityManager::stopLogging() {
    startupLogger_.set(nullptr);
    logger_.set(nullptr);
}

namespace {

// A reserved handle that is given up again on every way out that does not fill it.
class Reservation {
public:
    Reservation(EntityManager& table, int32_t handle, void (EntityManager::*enter)(int32_t, MetaModel*))
        : table_(table), handle_(handle), enter_(enter) {}
    ~Reservation() {
        if (handle_ >= 1) (table_.*enter_)(handle_, nullptr);
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    int32_t handle() const { return handle_; }
    int32_t fill(std::unique_ptr<MetaModel> model) {
        const int32_t handle = handle_;
        handle_ = -1;
        (table_.*enter_)(handle, model.release());
        return handle;
    }

private:
    EntityManager& table_;
    int32_t handle_;
    void (EntityManager::*enter_)(int32_t, MetaModel*);
};

}  // namespace

std::unique_ptr<MetaModel> DllEntityManager::createModel(int32_t handle, const char* factory, ICommand* definition) {
    // Held for the whole build: a release on another thread cannot take them away meanwhile.
    const std::shared_ptr<ILogger> logger = logger_.get();
    RssBuilder builder(logger.get());
    std::unique_ptr<ExprEvaluator> evaluator;
    bool formulaFailed = false;
    kvRss::IRspSrf* surface = createSurface(factory, definition, &builder, evaluator, &formulaFailed);
    const std::shared_ptr<ILogger> startupLogger = startupLogger_.get();
    if (formulaFailed && startupLogger)
        startupLogger->logAndDispose(newEventFrm(KV_LOG_ERROR, "%s", kUnparsableExpression));
    if (!surface) return nullptr;
    return std::make_unique<MetaModel>("RS_" + std::to_string(handle), collectNames(definition, "INPUT_CREATE"),
                                       collectNames(definition, "OUTPUT_CREATE"), surface, evaluator.release());
}

int DllEntityManager::buildModel(const char* factory, ICommand* definition) {
    if (!factory || !definition) return -2;
    Reservation slot(*this, reserve(), &DllEntityManager::enter);
    if (slot.handle() < 1) return -2;
    std::unique_ptr<MetaModel> model = createModel(slot.handle(), factory, definition);
    return model ? slot.fill(std::move(model)) : -2;
}

int DllEntityManager::load(const char* path, std::string* why) {
    // A reader of its own for every load: loads on several threads share no reader state.
    std::unique_ptr<ICommand> root(readStatusRoot(path));
    if (!root) {
        if (why) *why = statusFileProblem(path);
        return -1;
    }
    return restore(
        root.get(), [path] { return statusFileProblem(path); }, why);
}

int DllEntityManager::loadFromMemory(const void* bytes, size_t size, std::string* why) {
    std::unique_ptr<ICommand> root(readStatusRootFromMemory(bytes, size));
    if (!root) {
        if (why) *why = statusMemoryProblem(bytes, size);
        return -2;
    }
    return restore(
        root.get(), [bytes, size] { return statusMemoryProblem(bytes, size); }, why);
}

int DllEntityManager::restore(ICommand* root, const std::function<std::string()>& problem, std::string* why) {
    const auto refuse = [&](int code, std::string reason) {
        if (why) *why = std::move(reason);
        return code;
    };
    int32_t version = 0;
    ICommand* status = upgradeStatusRoot(root, &version);
    if (!status) {
        const std::string found = problem();
        return refuse(-2, found.empty() ? "its status command cannot be read" : found);
    }
    ICommand* definition = status->findCommand("MODEL_INFO", 0, false);
    const char* factory = cmd::readString(status, "factory");
    if (!definition) return refuse(-2, "the status has no model definition (MODEL_INFO)");
    if (!factory) return refuse(-2, "the status names no method (no factory)");

    // The model is restored before it enters the table: no other thread ever sees it half
    // made. Its handle is reserved first, so handles are numbered as if it had entered.
    Reservation slot(*this, reserve(), &DllEntityManager::enter);
    if (slot.handle() < 1) return refuse(-2, "no handle is free");
    std::unique_ptr<MetaModel> model = createModel(slot.handle(), factory, definition);
    if (!model)
        return refuse(-2, std::string("the definition (MODEL_INFO) of the method '") + factory +
                              "' is not valid, or the method is unknown");
    if (model->getEvaluator() && version < kStatusVersion) upgradeParameters(status, *model->getEvaluator());
    if (!model->getSurface()->setStatus(status))
        return refuse(-2, std::string("the stored parameters (PARAMETERS_DATA) of the '") + factory +
                              "' model are damaged or do not fit its definition");
    // Kept for saving the model again (in the current layout).
    model->setDefinition(std::unique_ptr<ICommand>(definition->clone()));
    return slot.fill(std::move(model));
}

int DllEntityManager::adopt(const std::function<std::unique_ptr<MetaModel>(int32_t handle)>& make) {
    Reservation slot(*this, reserve(), &DllEntityManager::enter);
    if (slot.handle() < 1) return -2;
    std::unique_ptr<MetaModel> model = make(slot.handle());
    return model ? slot.fill(std::move(model)) : -2;
}

DllEntityManager& entityManager() {
    static DllEntityManager table;
    return table;
}

}  // namespace modellib
