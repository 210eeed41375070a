#pragma once

// What the front ends call: models are known to them only by integer handles (1 and up)
// issued by one table per process. Names returned stay valid until their handle is freed.

class ILogger;

namespace modellib {

// Starts the method libraries and makes the logger (null: the root logger) the one the
// model library reports to. False when a method library does not start.
bool start(ILogger* logger);
// Messages are dropped from now on, until the next start: the logger is going away.
void stopLogging();
// A handle, or -1 for a status file that is missing or unreadable, -2 for one that does
// not describe a valid model.
int load(const char* statusFile);
// -1 for an unknown handle.
int getNInputs(int handle);
int getNOutputs(int handle);
// Null for an unknown handle or an index out of range.
const char* getInputName(int handle, int index);
const char* getOutputName(int handle, int index);
// inputs holds getNInputs values, outputs receives getNOutputs values. False when the
// handle is unknown, the model is not built or the method cannot compute the point.
bool evaluate(int handle, const double* inputs, double* outputs);
// False for a handle that is not loaded.
bool free(int handle);
void releaseAll();

}  // namespace modellib
