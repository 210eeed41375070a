#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include <cmdlib/preparser.h>
#include <loglib/logger.h>
#include <modellib/builders.h>
#include <modellib/loggerslot.h>

namespace modellib {

// The table of loaded models by handle, with the reader of status files and the logger
// the model library reports to. Any thread may load, look up, evaluate and free at any
// time: the map is guarded by a reader-writer lock, a handle is reserved under the lock
// before its model is built (so two loads never share one), and every caller that uses a
// model holds a reference of its own, so a free on another thread never pulls a model
// from under an evaluation that is running.
//
// Handles count up from 1 and a number once given is not given again until every number
// up to the largest int32_t has been: a handle kept after its model was freed (or after
// releaseAll) then fails instead of naming a newer model. Past the top the count starts
// again at 1, passing over the handles still in use.
class EntityManager {
public:
    EntityManager();
    // Releases every model.
    virtual ~EntityManager();

    EntityManager(const EntityManager&) = delete;
    EntityManager& operator=(const EntityManager&) = delete;

    // The handle the next load or build gets (-1 when none is left).
    int32_t nextHandle() const;
    // Null for a handle that is not in the table or whose model is still being built. The
    // pointer is valid until the handle is freed.
    MetaModel* find(int32_t handle) const;
    // The same model, kept alive for as long as the caller holds it.
    std::shared_ptr<MetaModel> share(int32_t handle) const;

    int getNInputs(int32_t handle) const;
    int getNOutputs(int32_t handle) const;
    const char* getInputName(int32_t handle, int index) const;
    const char* getOutputName(int32_t handle, int index) const;
    bool evaluate(int32_t handle, const double* inputs, double* outputs) const;
    // count points at once on up to `threads` threads (0: one per core), each exactly as
    // evaluate computes it: inputs and outputs row-major, ok (optional) 1 or 0 per point,
    // the outputs of a point not computed NaN. The outputs and ok may overlap the inputs
    // (the inputs are then read from a copy). The number of points not computed, or -1 for
    // an unknown handle, missing arrays or ok overlapping the outputs.
    long long evaluateMany(int32_t handle, const double* inputs, size_t count, double* outputs, unsigned char* ok,
                           unsigned threads) const;
    // The points of a pick-freeze design on this thread (see modellib::evaluatePickFreeze).
    long long evaluatePickFreeze(int32_t handle, const double* a, const double* b, size_t count, const size_t* columns,
                                 size_t nColumns, double* outputs, unsigned char* ok) const;
    // Kriging's predicted error at count points on the task pool; as evaluateMany, with one
    // value a point, and -1 for a model that predicts none.
    long long predictErrorMany(int32_t handle, const double* inputs, size_t count, double* errors,
                               unsigned char* ok) const;
    bool free(int32_t handle);
    // Frees every model; the numbering of handles goes on where it was.
    void releaseAll();

    // The logger the model library reports to, or null; the caller's reference keeps it
    // alive while another thread replaces or drops it.
    std::shared_ptr<ILogger> getLogger() const { return logger_.get(); }
    size_t size() const;

protected:
    // Enters an empty slot under the next handle, so no other load can take it while its
    // model is built; -1 when no handle is left.
    int32_t reserve();
    // The table takes the model over and fills the reserved slot; a null model gives the
    // slot up.
    void enter(int32_t handle, MetaModel* model);
    // The next handle given is the one after `handle` (which may be the largest int32_t).
    void continueNumberingAfter(int32_t handle);

    LoggerSlot logger_;
    mutable std::shared_mutex lock_;

private:
    int32_t nextHandleLocked() const;

    std::map<int32_t, std::shared_ptr<MetaModel>> models_;
    // The handle given last; guarded by lock_.
    int32_t lastHandle_ = 0;
};

// The handle table the front ends use: it starts the method libraries, builds models from
// their definitions and loads status files.
class DllEntityManager : public EntityManager {
public:
    DllEntityManager() = default;
    ~DllEntityManager() override = default;

    // A null logger means the root logger. False when a method library does not start;
    // the model library then keeps no logger. Any thread may start the library while
    // others load and evaluate.
    bool start(ILogger* logger);
    // The same with a logger the table shares: it stays alive while a report to it runs,
    // even after stopLogging or another start on another thread.
    bool start(std::shared_ptr<ILogger> logger);
    // The model library reports to nobody from now on (the logger it had is going away;
    // reports already running keep it until they end).
    void stopLogging();

    // A handle of 1 or more, or -1 for a file that is missing or cannot be read, -2 for a
    // file or model that is not valid; then `why`, unless null, says which.
    int load(const char* path, std::string* why = nullptr);
    // The same from the bytes of a status file in memory (-2 for bytes that are none).
    int loadFromMemory(const void* bytes, size_t size, std::string* why = nullptr);

    // Creates the model a MODEL_INFO command describes and enters it under the next
    // handle; -2 when the method cannot create it.
    int buildModel(const char* factory, ICommand* definition);

    // Enters a model made elsewhere (a fit) under the next handle: make receives the handle
    // and gives the model, or null to give the handle up (then -2).
    int adopt(const std::function<std::unique_ptr<MetaModel>(int32_t handle)>& make);

private:
    // The model of a status read into root, entered under the next handle; `problem` says
    // what is wrong with the source when the status cannot be read.
    int restore(ICommand* root, const std::function<std::string()>& problem, std::string* why);
    // The model a MODEL_INFO command describes, named after the handle it will have; null
    // when the method cannot create it.
    std::unique_ptr<MetaModel> createModel(int32_t handle, const char* factory, ICommand* definition);

    LoggerSlot startupLogger_;
};

// The one table of the process, created on first use.
DllEntityManager& entityManager();

}  // namespace modellib
