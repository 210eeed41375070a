// Named shared memory blocks, guarded by a named semaphore, and the channels that pass
// one buffer back and forth through such a block.
#include <oslib/ipc.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "ipcshared.h"
#include "threadregistry.h"

using oslib_detail::posixName;
using oslib_detail::semWait;

namespace {

constexpr uint64_t kSharedHeader = 8;

class KvSharedMem : public virtual sys::ipc::ISharedMem {
public:
    KvSharedMem(const char* name, uint64_t size, unsigned flags)
        : name_(name ? name : ""), flags_(flags), size_(size) {}
    ~KvSharedMem() override { unmap(); }

    bool create() override { return map(true); }
    bool open() override { return map(false); }
    void close() override { unmap(); }
    bool isOpen() override { return view_ != nullptr; }
    const char* getName() override { return name_.c_str(); }
    uint64_t getSize() override { return size_; }

    uint64_t write(const void* buffer, uint64_t n, unsigned) override {
        const uint64_t copied = copyIn(buffer, n);
        if (view_ && writable()) storeHeader(n);
        return copied;
    }
    uint64_t read(void* buffer, uint64_t n, unsigned) override { return copyOut(buffer, n); }

    uint64_t copyIn(const void* buffer, uint64_t n) override {
        if (!view_ || !writable() || (!buffer && n)) return 0;
        const uint64_t count = std::min(n, size_);
        if (count) std::memcpy(data(), buffer, count);
        return count;
    }

    uint64_t copyOut(void* buffer, uint64_t n) override {
        if (!view_ || (!buffer && n)) return 0;
        const uint64_t count = std::min(n, size_);
        if (count) std::memcpy(buffer, data(), count);
        return count;
    }

    uint64_t getWrittenSize() override {
        if (!view_) return 0;
        uint64_t value;
        std::memcpy(&value, view_, sizeof value);
        return value;
    }

protected:
    virtual bool mapExtras(bool) { return true; }
    virtual void unmapExtras() {}

    bool writable() const { return (flags_ & kvSharedWritable) != 0; }
    bool createdHere() const { return createdHere_; }
    char* data() { return static_cast<char*>(view_) + kSharedHeader; }
    void storeHeader(uint64_t n) { std::memcpy(view_, &n, sizeof n); }

    std::string name_;

private:
    // Creating a name that exists already opens it, as the platform's named mappings do;
    // then this object does not remove the name.
    bool map(bool create) {
        if (view_ || name_.empty() || size_ > UINT64_MAX - kSharedHeader) return false;
        const std::string objectName = posixName(name_);
        const uint64_t total = kSharedHeader + size_;
        const int access = writable() || create ? O_RDWR : O_RDONLY;
        int fd = -1;
        createdHere_ = false;
        if (create) {
            fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                createdHere_ = true;
                if (ftruncate(fd, static_cast<off_t>(total)) != 0) {
                    ::close(fd);
                    shm_unlink(objectName.c_str());
                    createdHere_ = false;
                    return false;
                }
            } else if (errno != EEXIST) {
                return false;
            }
        }
        if (fd < 0) fd = shm_open(objectName.c_str(), access | O_CLOEXEC, 0);
        if (fd < 0) return false;
        // A block smaller than asked for would fault on access past its end.
        struct stat st {};
        if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < total) {
            ::close(fd);
            return false;
        }
        void* view = mmap(nullptr, total, PROT_READ | (writable() ? PROT_WRITE : 0), MAP_SHARED, fd, 0);
        ::close(fd);
        if (view == MAP_FAILED) {
            if (createdHere_) shm_unlink(objectName.c_str());
            createdHere_ = false;
            return false;
        }
        view_ = view;
        if (!mapExtras(create)) {
            unmap();
            return false;
        }
        return true;
    }

    void unmap() {
        if (!view_) return;
        unmapExtras();
        munmap(view_, kSharedHeader + size_);
        view_ = nullptr;
        if (createdHere_) shm_unlink(posixName(name_).c_str());
        createdHere_ = false;
    }

    unsigned flags_;
    uint64_t size_;
    void* view_ = nullptr;
    bool createdHere_ = false;
};

// Named semaphore used as a binary mutex. The wait carries the lock notification of
// managed threads, like every other oslib mutex.
class KvSyncSharedMem : public KvSharedMem {
public:
    using KvSharedMem::KvSharedMem;
    ~KvSyncSharedMem() override { close(); }

    uint64_t write(const void* buffer, uint64_t n, unsigned timeoutMs) override {
        if (!lock(timeoutMs)) return 0;
        const uint64_t copied = KvSharedMem::write(buffer, n, 0);
        unlock();
        return copied;
    }

    uint64_t read(void* buffer, uint64_t n, unsigned timeoutMs) override {
        if (!lock(timeoutMs)) return 0;
        const uint64_t copied = copyOut(buffer, n);
        unlock();
        return copied;
    }

protected:
    bool mapExtras(bool) override {
        // A fresh block gets a fresh mutex: one left locked by a process that died must
        // not block it.
        const std::string mutexName = posixName(name_ + "_mtx");
        if (createdHere()) sem_unlink(mutexName.c_str());
        sem_t* sem =
            createdHere() ? sem_open(mutexName.c_str(), O_CREAT | O_EXCL, 0600, 1) : sem_open(mutexName.c_str(), 0);
        if (sem == SEM_FAILED) return false;
        mutex_ = sem;
        return true;
    }

    void unmapExtras() override {
        if (!mutex_) return;
        sem_close(mutex_);
        mutex_ = nullptr;
        if (createdHere()) sem_unlink(posixName(name_ + "_mtx").c_str());
    }

    bool lock(unsigned timeoutMs) {
        if (!mutex_) return false;
        oslib_detail::notifyEnterCritical();
        if (semWait(mutex_, timeoutMs)) return true;
        oslib_detail::notifyLeaveCritical();
        return false;
    }

    void unlock() {
        sem_post(mutex_);
        oslib_detail::notifyLeaveCritical();
    }

private:
    sem_t* mutex_ = nullptr;
};

class KvSyncSharedChn : public KvSyncSharedMem, public virtual sys::ipc::ISharedChn {
public:
    using KvSyncSharedMem::KvSyncSharedMem;
    ~KvSyncSharedChn() override { close(); }

    uint64_t send(const void* buffer, uint64_t n, unsigned timeoutMs) override {
        if (!lock(timeoutMs)) return 0;
        const uint64_t copied = KvSharedMem::write(buffer, n, 0);
        unlock();
        sem_post(createdHere() ? slave_ : master_);
        return copied;
    }

    bool receive(void* buffer, uint64_t n, unsigned timeoutMs, uint64_t* received) override {
        if (received) *received = 0;
        if (!isOpen() || !semWait(createdHere() ? master_ : slave_, timeoutMs)) return false;
        const uint64_t copied = KvSyncSharedMem::read(buffer, n, timeoutMs);
        if (received) *received = copied;
        return true;
    }

    bool isAvailable() override { return isOpen() && getWrittenSize() <= getSize(); }

protected:
    bool mapExtras(bool create) override {
        if (!KvSyncSharedMem::mapExtras(create)) return false;
        // The side that created the block is the master.
        const std::string master = posixName(name_ + "_mst"), slave = posixName(name_ + "_slv");
        if (createdHere()) {
            sem_unlink(master.c_str());
            sem_unlink(slave.c_str());
        }
        const int flags = createdHere() ? O_CREAT | O_EXCL : 0;
        sem_t* m = sem_open(master.c_str(), flags, 0600, 0);
        sem_t* s = sem_open(slave.c_str(), flags, 0600, 0);
        master_ = m == SEM_FAILED ? nullptr : m;
        slave_ = s == SEM_FAILED ? nullptr : s;
        return master_ && slave_;
    }

    void unmapExtras() override {
        if (master_) sem_close(master_);
        if (slave_) sem_close(slave_);
        master_ = slave_ = nullptr;
        if (createdHere()) {
            sem_unlink(posixName(name_ + "_mst").c_str());
            sem_unlink(posixName(name_ + "_slv").c_str());
        }
        KvSyncSharedMem::unmapExtras();
    }

private:
    sem_t* master_ = nullptr;
    sem_t* slave_ = nullptr;
};

}  // namespace

extern "C" {

sys::ipc::ISharedMem* kvNewSharedMem(const char* name, uint64_t size, unsigned flags) {
    return new KvSyncSharedMem(name, size, flags);
}

sys::ipc::ISharedChn* kvNewSharedChn(const char* name, uint64_t size, unsigned flags) {
    return new KvSyncSharedChn(name, size, flags);
}
}
