#pragma once

#include <ios>
#include <iosfwd>

#include <cmdlib/command.h>

namespace sys {

// A thread-safe store of named settings (scalar properties), global or scoped to a section
// named by a kind and a sub-kind. Names, kinds and sub-kinds compare ASCII case-insensitively.
// An environment created with a parent falls back to it for settings it lacks.
class IEnvironment {
public:
    virtual ~IEnvironment() = default;
    virtual IEnvironment* clone() const = 0;
    // Owned by the environment. A null kind means the global settings; a null sub-kind
    // takes the first section of that kind.
    virtual IProperty* getSetting(const char* name, const char* kind, const char* subKind) = 0;
    virtual bool isFrozen() const = 0;
    // A frozen environment refuses changes to settings it has, but still takes new ones.
    virtual void setFrozen(bool frozen) = 0;
    // Stores a copy of a DOUBLE, INT, BOOL, LONG or STRING property, or copies its value
    // into the existing setting of that name (also one found in a parent). An empty string
    // is accepted and stores nothing. Refused: sets, null, and a value whose type differs
    // from the existing setting's.
    virtual bool setSetting(IProperty* property, const char* kind, const char* subKind) = 0;
    virtual bool print(std::ostream& out) = 0;
    // A command whose kind is a 12-character prefix followed by SET gives global settings;
    // any other word after the prefix names a section, together with the command's sub-kind.
    virtual bool addFromCommand(ICommand* command) = 0;
};

}  // namespace sys

extern "C" {
// Without a parent, a plain environment; with one, an environment chained to it (the
// parent is not owned and must outlive it).
KV_EXPORT sys::IEnvironment* newEnvironment(sys::IEnvironment* parent);
// Filled from every child command of the given command, in order.
KV_EXPORT sys::IEnvironment* newEnvironmentFromCmd(ICommand* command);
// Filled from the commands of a text command file; null when the file cannot be opened.
// Read access is always added to the mode.
KV_EXPORT sys::IEnvironment* newEnvironmentFromFile(const char* path, std::ios_base::openmode mode = std::ios_base::in);
// False when the file cannot be opened or a command of it was refused.
KV_EXPORT bool addEnvironmentFromFile(const char* path, sys::IEnvironment* target,
                                      std::ios_base::openmode mode = std::ios_base::in);
}
