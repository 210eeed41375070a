// Settings environments: a store of scalar properties, global or per section, behind a
// recursive mutex, optionally chained to a parent that answers what the child lacks.

#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>

#include <cmdlib/environment.h>
#include <cmdlib/preparser.h>
#include <kvbase/asciicase.h>
#include <oslib/sync.h>

#include "preparsers.h"

namespace {

// Every public method takes this lock. setSetting then calls getSetting and section, which lock
// again, so the mutex must allow re-entry by the same thread.
class Lock {
public:
    explicit Lock(kvHandle mutex) : mutex_(mutex) { kvWaitForMutex(mutex_, kvInfinite); }
    ~Lock() { kvReleaseMutex(mutex_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    kvHandle mutex_;
};

// Commands whose kind is this long or shorter carry no section word.
constexpr size_t kKindPrefix = 12;

// Handles scalar types only; BOOL prints 1 or 0 from its first byte, and any other type prints a
// marker carrying the numeric type.
void writeValue(std::ostream& out, const IProperty* property) {
    const void* v = property->getValue(0);
    switch (property->getType()) {
        case PT_DOUBLE:
            out << *static_cast<const double*>(v);
            return;
        case PT_INT:
            out << *static_cast<const int32_t*>(v);
            return;
        case PT_STRING:
            out << static_cast<const char*>(v);
            return;
        case PT_BOOL:
            out << (*static_cast<const unsigned char*>(v) != 0 ? 1 : 0);
            return;
        case PT_LONG:
            out << *static_cast<const int64_t*>(v);
            return;
        default:
            out << " Unsupported dataKind (getType=" << static_cast<uint32_t>(property->getType()) << ")";
    }
}

// store_ is a root command: its own properties are the global settings, and each child command is
// one section keyed by kind and sub-kind. The environment owns both store_ and its mutex.
class KvEnvironment : public virtual sys::IEnvironment {
public:
    KvEnvironment() : KvEnvironment(false, newCommand(nullptr, nullptr)) {}

    ~KvEnvironment() override {
        delete store_;
        kvCloseMutex(mutex_);
    }

    KvEnvironment(const KvEnvironment&) = delete;
    KvEnvironment& operator=(const KvEnvironment&) = delete;

    // The copy gets a deep copy of the store, the same frozen flag, and a mutex of its own.
    IEnvironment* clone() const override {
        Lock lock(mutex_);
        return new KvEnvironment(frozen_, store_->clone());
    }

    // With a kind, only the matching section is searched and globals are never consulted; without
    // one, only globals are searched. The first property of that name in any letter case wins.
    IProperty* getSetting(const char* name, const char* kind, const char* subKind) override {
        Lock lock(mutex_);
        ICommand* scope = kind ? section(kind, subKind, false) : store_;
        return scope ? scope->findProperty(name, 0, false) : nullptr;
    }

    bool isFrozen() const override {
        Lock lock(mutex_);
        return frozen_;
    }

    void setFrozen(bool frozen) override {
        Lock lock(mutex_);
        frozen_ = frozen;
    }

    // Only scalar types are accepted. A null or empty string returns true without storing
    // anything, so it neither creates nor overwrites a setting.
    bool setSetting(IProperty* property, const char* kind, const char* subKind) override {
        if (!property) return false;
        switch (property->getType()) {
            case PT_DOUBLE:
            case PT_INT:
            case PT_BOOL:
            case PT_LONG:
                break;
            case PT_STRING: {
                const char* text = static_cast<const char*>(property->getValue(0));
                if (!text || !*text) return true;
                break;
            }
            default:
                return false;
        }
        Lock lock(mutex_);
        if (IProperty* existing = getSetting(property->getName(), kind, subKind)) {
            // Copying a value of another type would read past the end of the new value
            // (or misread it), so a setting keeps the type it was created with.
            if (frozen_ || existing->getType() != property->getType()) return false;
            return existing->setValue(property->getValue(0), 0);
        }
        // With create set, section always returns a section, so scope is never null here.
        ICommand* scope = kind ? section(kind, subKind, true) : store_;
        // A clone is stored, so the caller keeps ownership of the property it passed.
        IProperty* copy = property->clone();
        if (scope->addProperty(copy)) return true;
        delete copy;
        return false;
    }

    // Lists the globals, then every section's properties prefixed by kind and sub-kind ("(none)"
    // when absent or empty), then whatever printParent adds.
    bool print(std::ostream& out) override {
        out << "***\n***\n*** OSTRA LOCAL ENVIRONMENT: \n***\n***" << std::endl;
        {
            Lock lock(mutex_);
            for (size_t i = 0; i < store_->getNProperties(); ++i) {
                IProperty* property = store_->getProperty(i);
                out << '\t' << property->getName() << "\t\t\t";
                writeValue(out, property);
                out << std::endl;
            }
            for (size_t s = 0; s < store_->getNCommands(); ++s) {
                ICommand* section = store_->getCommand(s);
                const char* kind = section->getKind() ? section->getKind() : "";
                const char* subKind = section->getSubKind();
                if (!subKind || !*subKind) subKind = "(none)";
                for (size_t i = 0; i < section->getNProperties(); ++i) {
                    IProperty* property = section->getProperty(i);
                    out << '\t' << kind << ' ' << subKind << ' ' << property->getName() << '\t';
                    writeValue(out, property);
                    out << std::endl;
                }
            }
        }
        // The parent is printed after the lock is released, so this environment's mutex is not
        // held while the parent's is taken.
        return printParent(out) && !out.fail();
    }

    // The kind must be longer than kKindPrefix characters; the text after them is the section
    // word. Example: a 15-character kind ending in "set" (any case) writes to the globals, while
    // any other word names the section, paired with the command's sub-kind. Every property is
    // tried even after one fails, and the result is false if any failed.
    bool addFromCommand(ICommand* command) override {
        if (!command || !command->getKind() || std::strlen(command->getKind()) <= kKindPrefix) return false;
        const char* word = command->getKind() + kKindPrefix;
        const bool global = kv::asciiCaseEqual(word, "SET");
        Lock lock(mutex_);
        bool all = true;
        for (size_t i = 0; i < command->getNProperties(); ++i) {
            IProperty* property = command->getProperty(i);
            const bool ok =
                global ? setSetting(property, nullptr, nullptr) : setSetting(property, word, command->getSubKind());
            all = ok && all;
        }
        return all;
    }

protected:
    // Takes ownership of store, which the destructor deletes.
    KvEnvironment(bool frozen, ICommand* store) : mutex_(kvCreateMutex()), frozen_(frozen), store_(store) {}

    virtual bool printParent(std::ostream&) { return true; }

    kvHandle mutex_;
    bool frozen_;
    ICommand* store_;

private:
    // The first section of that kind, or with a sub-kind the first whose sub-kind matches.
    ICommand* section(const char* kind, const char* subKind, bool create) {
        for (size_t i = 0;; ++i) {
            ICommand* candidate = store_->findCommand(kind, i, false);
            if (!candidate) break;
            if (!subKind) return candidate;
            const char* own = candidate->getSubKind();
            if (own && kv::asciiCaseEqual(own, subKind)) return candidate;
        }
        if (!create) return nullptr;
        ICommand* made = newCommand(kind, subKind);
        store_->addCommand(made);
        return made;
    }
};

// Own settings are looked up first and the parent answers only what this store lacks. The parent
// is not deleted by this class.
class KvEEnvironment final : public KvEnvironment {
public:
    explicit KvEEnvironment(sys::IEnvironment* parent) : parent_(parent) {}

    IEnvironment* clone() const override {
        Lock lock(mutex_);
        return new KvEEnvironment(parent_, frozen_, store_->clone());
    }

    // The parent is queried while this environment's lock is still held.
    IProperty* getSetting(const char* name, const char* kind, const char* subKind) override {
        Lock lock(mutex_);
        if (IProperty* own = KvEnvironment::getSetting(name, kind, subKind)) return own;
        return parent_ ? parent_->getSetting(name, kind, subKind) : nullptr;
    }

protected:
    bool printParent(std::ostream& out) override { return !parent_ || parent_->print(out); }

private:
    KvEEnvironment(sys::IEnvironment* parent, bool frozen, ICommand* store)
        : KvEnvironment(frozen, store), parent_(parent) {}

    sys::IEnvironment* parent_;
};

// Reading never needs write access; a truncating or appending mode passed along by a
// caller must not be able to damage a settings file.
std::ios_base::openmode readMode(std::ios_base::openmode mode) {
    // Example: out|trunc|binary becomes in|binary; every flag except binary is dropped.
    return std::ios_base::in | (mode & std::ios_base::binary);
}

// The commands of a text command file, or null when it cannot be opened.
std::unique_ptr<ICommand> readFile(const char* path, std::ios_base::openmode mode) {
    if (!path) return nullptr;
    std::ifstream in(path, readMode(mode));
    if (!in.is_open()) return nullptr;
    std::unique_ptr<ICommand> root(newCommand(nullptr, nullptr));
    std::unique_ptr<IPreParser> parser(newFlatAsciiPreParser(nullptr));
    parser->readCommands(in, root.get());
    return root;
}

// Commands without a kind or with an empty kind are skipped. Adding continues after a failure, and
// the result is false if any command was rejected.
bool addAll(sys::IEnvironment* target, ICommand* root) {
    bool all = true;
    for (size_t i = 0; i < root->getNCommands(); ++i) {
        ICommand* command = root->getCommand(i);
        if (!command->getKind() || !*command->getKind()) continue;
        all = target->addFromCommand(command) && all;
    }
    return all;
}

}  // namespace

extern "C" {

sys::IEnvironment* newEnvironment(sys::IEnvironment* parent) {
    if (parent) return new KvEEnvironment(parent);
    return new KvEnvironment();
}

// A null command gives an empty environment, and rejected commands or settings are ignored.
sys::IEnvironment* newEnvironmentFromCmd(ICommand* command) {
    auto* environment = new KvEnvironment();
    if (command)
        for (size_t i = 0; i < command->getNCommands(); ++i) environment->addFromCommand(command->getCommand(i));
    return environment;
}

// Null only when the path is null or the file cannot be opened; settings that fail to add are
// ignored.
sys::IEnvironment* newEnvironmentFromFile(const char* path, std::ios_base::openmode mode) {
    std::unique_ptr<ICommand> root = readFile(path, mode);
    if (!root) return nullptr;
    auto* environment = new KvEnvironment();
    addAll(environment, root.get());
    return environment;
}

// False for a null target, a file that cannot be opened, or any command or setting that was
// rejected; whatever could be added stays added.
bool addEnvironmentFromFile(const char* path, sys::IEnvironment* target, std::ios_base::openmode mode) {
    if (!target) return false;
    std::unique_ptr<ICommand> root = readFile(path, mode);
    return root && addAll(target, root.get());
}
}
