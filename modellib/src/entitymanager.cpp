#include <modellib/entitymanager.h>

#include <limits>
#include <string>

#include <approxlib/rspsrf.h>
#include <modellib/annrspsrf.h>
#include <neurolib/ann.h>
#include <modellib/statusfile.h>

namespace modellib {

namespace {

const char* const kUnparsableExpression =
    "Unable to parse provided Expression within Response Surface. Unable to evaluate the Response Surface ";

}  // namespace

EntityManager::EntityManager() : reader_(newPreParser("FlatBinary", nullptr)), mutex_(kvCreateMutex()) {}

EntityManager::~EntityManager() {
    releaseAll();
    if (mutex_) kvCloseMutex(mutex_);
}

int32_t EntityManager::nextHandle() const {
    if (models_.empty()) return 1;
    const int32_t largest = models_.rbegin()->first;
    // Handles are never reused below the largest one; past the top there is none left.
    return largest == std::numeric_limits<int32_t>::max() ? -1 : largest + 1;
}

MetaModel* EntityManager::find(int32_t handle) const {
    auto it = models_.find(handle);
    return it == models_.end() ? nullptr : it->second;
}

int EntityManager::getNInputs(int32_t handle) const {
    const MetaModel* model = find(handle);
    return model ? static_cast<int>(model->getSurface()->getNInputs()) : -1;
}

int EntityManager::getNOutputs(int32_t handle) const {
    const MetaModel* model = find(handle);
    return model ? static_cast<int>(model->getSurface()->getNOutputs()) : -1;
}

const char* EntityManager::getInputName(int32_t handle, int index) const {
    const MetaModel* model = find(handle);
    if (!model) return nullptr;
    const size_t i = static_cast<unsigned>(index);  // a negative index is out of range
    if (i >= model->getSurface()->getNInputs() || i >= model->getInputNames().size()) return nullptr;
    return model->getInputNames()[i].c_str();
}

const char* EntityManager::getOutputName(int32_t handle, int index) const {
    const MetaModel* model = find(handle);
    if (!model) return nullptr;
    const size_t i = static_cast<unsigned>(index);
    if (i >= model->getSurface()->getNOutputs() || i >= model->getOutputNames().size()) return nullptr;
    return model->getOutputNames()[i].c_str();
}

bool EntityManager::evaluate(int32_t handle, const double* inputs, double* outputs) const {
    const MetaModel* model = find(handle);
    if (!model || !inputs || !outputs) return false;
    const unsigned status = model->getSurface()->getBuildStatus();
    if (status != kvRss::BUILT && status != kvRss::BUILT_WITH_WARNINGS) return false;
    return model->getSurface()->evaluate(inputs, outputs);
}

bool EntityManager::free(int32_t handle) {
    if (!find(handle)) return false;
    if (!kvWaitForMutex(mutex_, kvInfinite)) return false;
    auto it = models_.find(handle);
    if (it == models_.end()) {
        kvReleaseMutex(mutex_);
        return false;
    }
    delete it->second;
    models_.erase(it);
    kvReleaseMutex(mutex_);
    return true;
}

void EntityManager::releaseAll() {
    for (auto& entry : models_) delete entry.second;
    models_.clear();
}

void EntityManager::enter(int32_t handle, MetaModel* model) {
    std::unique_ptr<MetaModel> owned(model);
    if (model && !models_.count(handle)) models_.emplace(handle, owned.release());
}

bool DllEntityManager::start(ILogger* logger) {
    startupLogger_ = logger ? logger : ::getLogger(nullptr);
    // The method libraries ignore the context they are given; they get the table itself.
    if (rssStartup(this) != 0 || annStartup(this) != 0) {
        logger_ = nullptr;
        return false;
    }
    logger_ = startupLogger_;
    return true;
}

void DllEntityManager::stopLogging() {
    startupLogger_ = nullptr;
    logger_ = nullptr;
}

int DllEntityManager::buildModel(const char* factory, ICommand* definition) {
    const int32_t handle = nextHandle();
    if (handle < 1 || !factory || !definition) return -2;

    kvRss::IRspSrf* surface = nullptr;
    std::unique_ptr<ExprEvaluator> evaluator;
    if (isNetworkName(factory)) {
        RssBuilder builder(logger_);
        surface = buildNetworkSurface(factory, definition, &builder);
    } else if (isUserSurfaceName(factory)) {
        evaluator.reset(prepareFormula(definition));
        if (!evaluator) {
            if (startupLogger_) startupLogger_->logAndDispose(newEventFrm(KV_LOG_ERROR, "%s", kUnparsableExpression));
            return -2;
        }
        RssBuilder builder(logger_);
        surface = createResponseSurface(factory, definition, &builder, evaluator.get());
    } else {
        RssBuilder builder(logger_);
        surface = createResponseSurface(factory, definition, &builder, nullptr);
    }
    if (!surface) return -2;

    enter(handle, new MetaModel("RS_" + std::to_string(handle), collectNames(definition, "INPUT_CREATE"),
                                collectNames(definition, "OUTPUT_CREATE"), surface, evaluator.release()));
    return handle;
}

int DllEntityManager::load(const char* path) {
    std::unique_ptr<ICommand> root(readStatusRoot(path, reader()));
    if (!root) return -1;
    int32_t version = 0;
    ICommand* status = upgradeStatusRoot(root.get(), &version);
    if (!status) return -2;
    ICommand* definition = status->findCommand("MODEL_INFO", 0, false);
    const char* factory = readString(status, "factory");
    if (!definition || !factory) return -2;

    const int handle = buildModel(factory, definition);
    if (handle < 1) return -2;
    MetaModel* model = find(handle);
    if (model->getEvaluator() && version < kStatusVersion) upgradeParameters(status, *model->getEvaluator());
    if (!model->getSurface()->setStatus(status)) {
        free(handle);
        return -2;
    }
    return handle;
}

DllEntityManager& entityManager() {
    static DllEntityManager table;
    return table;
}

}  // namespace modellib
