#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace sys::files {

// The hidden name of a temporary for the file `name`, in a folder that takes names of up to
// `longest` bytes: as much of the name as leaves room for the writer's pid, a counter and a
// fixed suffix, so any name that fits has a temporary that fits too.
std::string temporaryName(const std::string& name, pid_t pid, uint64_t counter, size_t longest);

// The pid in a temporary's name for `name`, or 0 when `entry` is not one.
pid_t temporaryOwner(const std::string& entry, const std::string& name, size_t longest);

// Removes the temporaries for `name` in `folder` (which takes names of up to `longest`
// bytes) left by processes that no longer run.
void removeLeftoverTemporaries(const std::string& folder, const std::string& name, size_t longest);

// The registry of temporaries being written, which a signal handler may read: a slot number
// (-1 when the registry is full: the temporary is then only cleaned up at a later run).
int registerTemporary(const std::string& path);
void forgetTemporary(int slot);
// Async-signal-safe.
void unlinkRegisteredTemporaries();

}  // namespace sys::files
