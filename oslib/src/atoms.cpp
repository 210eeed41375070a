#include <atomic>

#include <oslib/sync.h>

namespace {

class kvBasicLocker : public virtual ILocker {
public:
    kvBasicLocker() : mutex_(kvCreateMutex()) {}
    ~kvBasicLocker() override { kvCloseMutex(mutex_); }
    bool lock(unsigned timeoutMs) override { return kvWaitForMutex(mutex_, timeoutMs); }
    void unlock() override { kvReleaseMutex(mutex_); }

private:
    kvHandle mutex_;
};

// Runs update() inside the atom's mutex (the mutex calls carry the lock notification of
// managed threads). The value itself is atomic, so an update made after an expired wait
// is still whole.
template <typename Update>
uint32_t guarded(kvHandle mutex, unsigned timeoutMs, Update update) {
    const bool locked = kvWaitForMutex(mutex, timeoutMs);
    const uint32_t value = update();
    if (locked) kvReleaseMutex(mutex);
    return value;
}

class kvLongAtom : public virtual ILongAtom {
public:
    kvLongAtom() : mutex_(kvCreateMutex()) {}
    ~kvLongAtom() override { kvCloseMutex(mutex_); }

    uint32_t next() override {
        return guarded(mutex_, kContentionWaitMs, [this] { return value_.fetch_add(1) + 1; });
    }
    uint32_t reset() override {
        return guarded(mutex_, kContentionWaitMs, [this] {
            value_.store(0);
            return 0u;
        });
    }

private:
    static constexpr unsigned kContentionWaitMs = 500;
    std::atomic<uint32_t> value_{0};
    kvHandle mutex_;
};

class kvEnumAtom : public virtual IEnumAtom {
public:
    kvEnumAtom() : mutex_(kvCreateMutex()) {}
    ~kvEnumAtom() override { kvCloseMutex(mutex_); }

    uint32_t get() override {
        return guarded(mutex_, kvInfinite, [this] { return value_.load(); });
    }
    void set(uint32_t value) override {
        guarded(mutex_, kvInfinite, [this, value] {
            value_.store(value);
            return value;
        });
    }
    uint32_t add(uint32_t delta) override {
        return guarded(mutex_, kvInfinite, [this, delta] { return value_.fetch_add(delta) + delta; });
    }

private:
    std::atomic<uint32_t> value_{0};
    kvHandle mutex_;
};

// Lives while oslib is loaded.
kvLongAtom processIds;

}  // namespace

extern "C" {
ILocker* kvNewLocker() { return new kvBasicLocker(); }
ILongAtom* kvNewIDGenerator() { return new kvLongAtom(); }
IEnumAtom* kvNewAtomicStatus() { return new kvEnumAtom(); }
uint32_t kvNextUniqueID() { return processIds.next(); }
}
