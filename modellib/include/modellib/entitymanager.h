#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include <cmdlib/preparser.h>
#include <loglib/logger.h>
#include <modellib/builders.h>
#include <oslib/sync.h>

namespace modellib {

// The table of loaded models by handle, with the reader of status files and the logger
// the model library reports to.
class EntityManager {
public:
    EntityManager();
    // Releases every model.
    virtual ~EntityManager();

    EntityManager(const EntityManager&) = delete;
    EntityManager& operator=(const EntityManager&) = delete;

    // One more than the largest handle in use, or 1 for an empty table.
    int32_t nextHandle() const;
    // Null for a handle that is not in the table.
    MetaModel* find(int32_t handle) const;

    int getNInputs(int32_t handle) const;
    int getNOutputs(int32_t handle) const;
    const char* getInputName(int32_t handle, int index) const;
    const char* getOutputName(int32_t handle, int index) const;
    bool evaluate(int32_t handle, const double* inputs, double* outputs) const;
    bool free(int32_t handle);
    void releaseAll();

    ILogger* getLogger() const { return logger_; }
    size_t size() const { return models_.size(); }

protected:
    // The table takes the model over.
    void enter(int32_t handle, MetaModel* model);
    IPreParser* reader() const { return reader_.get(); }

    ILogger* logger_ = nullptr;

private:
    std::unique_ptr<IPreParser> reader_;
    std::map<int32_t, MetaModel*> models_;
    kvHandle mutex_;
};

// The handle table the front ends use: it starts the method libraries, builds models from
// their definitions and loads status files.
class DllEntityManager : public EntityManager {
public:
    DllEntityManager() = default;
    ~DllEntityManager() override = default;

    // A null logger means the root logger. False when a method library does not start;
    // the model library then keeps no logger.
    bool start(ILogger* logger);
    // The model library reports to nobody from now on (the logger it had is going away).
    void stopLogging();

    // A handle of 1 or more, or -1 for a file that is missing or cannot be read, -2 for a
    // file or model that is not valid.
    int load(const char* path);

    // Creates the model a MODEL_INFO command describes and enters it under the next
    // handle; -2 when the method cannot create it.
    int buildModel(const char* factory, ICommand* definition);

private:
    ILogger* startupLogger_ = nullptr;
};

// The one table of the process, created on first use.
DllEntityManager& entityManager();

}  // namespace modellib
