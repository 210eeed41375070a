#include <modellib/models.h>

#include <modellib/entitymanager.h>

namespace modellib {

bool start(ILogger* logger) { return entityManager().start(logger); }
void stopLogging() { entityManager().stopLogging(); }
int load(const char* statusFile) { return entityManager().load(statusFile); }
int getNInputs(int handle) { return entityManager().getNInputs(handle); }
int getNOutputs(int handle) { return entityManager().getNOutputs(handle); }
const char* getInputName(int handle, int index) { return entityManager().getInputName(handle, index); }
const char* getOutputName(int handle, int index) { return entityManager().getOutputName(handle, index); }
bool evaluate(int handle, const double* inputs, double* outputs) {
    return entityManager().evaluate(handle, inputs, outputs);
}
bool free(int handle) { return entityManager().free(handle); }
void releaseAll() { entityManager().releaseAll(); }

}  // namespace modellib
