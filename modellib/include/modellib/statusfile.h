#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

#include <cmdlib/command.h>
#include <cmdlib/preparser.h>
#include <expression/ievaluator.h>

namespace modellib {

// Numeric version of the status-file layout this library writes and reads natively:
// major x 1000 + minor x 10 + patch of "3.04.0".
constexpr int32_t kStatusVersion = 3040;

// Reads every command of a binary status file as children of a new root (no kind, no
// sub-kind). Null when no file system entry has that name or it cannot be opened.
ICommand* readStatusRoot(const char* path);
// The same with a reader of the caller's (null: nothing is read).
ICommand* readStatusRoot(const char* path, IPreParser* reader);

// The same from the bytes of a binary status file held in memory (not copied); bytes that
// cannot start a command give an empty root. Null only for missing bytes.
ICommand* readStatusRootFromMemory(const void* bytes, size_t size);

// Brings the commands of an older file up to the current layout, in place, and gives the
// first RSPSRF_STATUS command (still owned by the root), or null when there is none or its
// version is missing or not an INT.
ICommand* upgradeStatusRoot(ICommand* root, int32_t* version = nullptr);

// Files before 3000 list their inputs only as names on the evaluation node.
void upgradeInputList(ICommand* root);
// Files before 3040 describe the model on a separate evaluation node; it becomes MODEL_INFO.
void upgradeModelInfo(ICommand* root);

// Parameters of user-defined surfaces before 3040 were stored by position, or as one list
// of coefficients; they get the names the surface's formula gives them.
void upgradeParameters(ICommand* status, const kvRss::IEvaluator& evaluator);

// Why a file is not a status file the library can read, in a few words for a message
// ("No such file or directory", "it is a status file in text form ..."); empty when it is
// one. Looks at the file again, so it is for the failure path only.
std::string statusFileProblem(const char* path);

// The same for status bytes in memory, and for a stream from its current place.
std::string statusMemoryProblem(const void* bytes, size_t size);
std::string statusStreamProblem(std::istream& in);

// The upgraded RSPSRF_STATUS command of a file, as a free copy owned by the caller, or
// null when the file is missing, unreadable or has no usable status command.
ICommand* readStatus(const char* path);

}  // namespace modellib
