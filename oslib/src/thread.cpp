#include <oslib/thread.h>

#include <cxxabi.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <oslib/sync.h>

#include "procstat.h"
#include "threadregistry.h"

using oslib_detail::procEntryAlive;
using oslib_detail::quietReleaseMutex;
using oslib_detail::quietWaitForMutex;

// Suspension: the requester sends the suspend signal; its handler parks the thread in
// sigsuspend until the suspend count drops to 0 and the resume signal arrives. Managed
// threads keep the resume signal blocked outside that wait, so a resume sent just before
// the thread parks stays pending instead of being lost.
struct KvThread::Os {
    std::mutex m;  // guards handle, created, ended, joined
    std::condition_variable endedCv;
    pthread_t handle{};
    bool created = false;
    bool ended = false;
    bool joined = false;
    std::atomic<bool> endRequested{false};
    std::atomic<bool> exiting{false};
    std::atomic<int> suspendCount{0};
    std::atomic<bool> halted{false};  // parked, or parking deferred to a safe point
};

namespace {

using Clock = std::chrono::steady_clock;

int suspendSignal() { return SIGRTMIN + 6; }
int resumeSignal() { return SIGRTMIN + 7; }

// Read by the signal handler: initial-exec, so no access allocates.
__attribute__((tls_model("initial-exec"))) thread_local KvThread::Os* currentOs = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local int internalDepth = 0;
__attribute__((tls_model("initial-exec"))) thread_local volatile bool suspensionDeferred = false;

// Runs with the resume signal blocked (handler mask, or the managed thread's own mask).
void parkWhileSuspended(KvThread::Os* os) {
    os->halted.store(true);
    sigset_t waitMask;
    sigfillset(&waitMask);
    sigdelset(&waitMask, resumeSignal());
    while (os->suspendCount.load() > 0 && !os->exiting.load()) sigsuspend(&waitMask);
    os->halted.store(false);
}

void onSuspendSignal(int) {
    const int savedErrno = errno;
    if (KvThread::Os* os = currentOs) {
        if (internalDepth > 0) {
            suspensionDeferred = true;
            os->halted.store(true);
        } else {
            parkWhileSuspended(os);
        }
    }
    errno = savedErrno;
}

void onResumeSignal(int) {}

void installSignalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = onSuspendSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, resumeSignal());
        sigaction(suspendSignal(), &action, nullptr);

        struct sigaction wake {};
        wake.sa_handler = onResumeSignal;
        wake.sa_flags = SA_RESTART;
        sigemptyset(&wake.sa_mask);
        sigaction(resumeSignal(), &wake, nullptr);
    });
}

// How long terminate() waits for the body to notice that it has been ended.
constexpr unsigned kTerminateWaitMs = 3000;
// Upper bound for a suspended thread to reach its parking place.
constexpr auto kParkWait = std::chrono::seconds(5);

const char* stateName(uint32_t state) {
    switch (state) {
        case KV_THREAD_CREATED:
            return "CREATED";
        case KV_THREAD_RUNNING:
            return "RUNNING";
        case KV_THREAD_STOPPING:
            return "STOPPING";
        case KV_THREAD_SUSPENDING:
            return "SUSPENDING";
        case KV_THREAD_SUSPENDED:
            return "SUSPENDED";
        case KV_THREAD_ENDED:
            return "ENDED";
        default:
            return "UNKNOWN";
    }
}

std::string className(IThread* thread) {
    const char* mangled = typeid(*thread).name();
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && readable ? readable : mangled;
    std::free(readable);
    return name;
}

}  // namespace

namespace oslib_detail {

DeferSuspension::DeferSuspension() { ++internalDepth; }

// The depth drops only after the caller's locks are released, so a signal that comes
// after it parks the thread at once, and one that came before is honoured here.
DeferSuspension::~DeferSuspension() {
    if (--internalDepth == 0 && suspensionDeferred) {
        suspensionDeferred = false;
        if (KvThread::Os* os = currentOs) parkWhileSuspended(os);
    }
}

}  // namespace oslib_detail

struct KvThreadAccess {
    static void* main(void* arg) {
        auto* self = static_cast<KvThread*>(arg);
        KvThread::Os* os = self->os_;
        currentOs = os;

        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, resumeSignal());
        pthread_sigmask(SIG_BLOCK, &mask, nullptr);
        sigemptyset(&mask);
        sigaddset(&mask, suspendSignal());
        pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);

        self->threadId_.store(kvGetCurrentThreadId());
        if (!os->endRequested.load()) {
            kvRegisterThread(self);
            self->setState(KV_THREAD_RUNNING);
            // A kill that came while the thread was starting wins over RUNNING.
            if (!os->endRequested.load()) self->run();
        }

        // From here on a late suspension request must not park a thread that is leaving.
        pthread_sigmask(SIG_BLOCK, &mask, nullptr);
        os->exiting.store(true);
        // ENDED before leaving the registry: the monitor's stopAll waits for the latter
        // and its caller expects to find the thread ended.
        self->setState(KV_THREAD_ENDED);
        kvReleaseThread(self);
        self->threadId_.store(0);
        // The owner may destroy the object as soon as it sees `ended`; nothing of it is
        // touched after the unlock.
        std::lock_guard<std::mutex> guard(os->m);
        os->ended = true;
        os->endedCv.notify_all();
        return nullptr;
    }
};

namespace {
void* threadMain(void* arg) { return KvThreadAccess::main(arg); }
}  // namespace

KvThread::KvThread() : os_(new Os), ownMutex_(kvCreateMutex()) {}

KvThread::~KvThread() {
    bool release = true;
    {
        std::lock_guard<std::mutex> guard(os_->m);
        if (os_->created && !os_->joined) {
            if (os_->ended) {
                pthread_join(os_->handle, nullptr);
            } else {
                // Misuse: the body still runs on this object. Leave it what it uses.
                pthread_detach(os_->handle);
                release = false;
            }
            os_->joined = true;
        }
    }
    if (release) {
        kvCloseMutex(ownMutex_);
        delete os_;
    }
}

uint32_t KvThread::getState() { return state_.load(); }

uint32_t KvThread::getThreadId() { return threadId_.load(); }

bool KvThread::start(bool wait) {
    if (!kvWaitForMutex(ownMutex_, kvInfinite)) return false;
    if (getState() != KV_THREAD_CREATED) {
        kvReleaseMutex(ownMutex_);
        return false;
    }
    setState(KV_THREAD_STARTING);
    kvReleaseMutex(ownMutex_);

    installSignalHandlers();
    {
        std::lock_guard<std::mutex> guard(os_->m);
        if (pthread_create(&os_->handle, nullptr, threadMain, this) != 0) {
            // Nothing ran: the object may be started again.
            setState(KV_THREAD_CREATED);
            return false;
        }
        os_->created = true;
    }
    if (wait) join(kvInfinite);
    return true;
}

bool KvThread::enterCritical(unsigned timeoutMs) {
    if (!quietWaitForMutex(ownMutex_, timeoutMs)) return false;
    ++lockCount_;
    return true;
}

bool KvThread::leaveCritical() {
    const uint32_t id = threadId_.load();
    const bool onOwnThread = id != 0 && kvGetCurrentThreadId() == id;
    if (lockCount_ > 0) --lockCount_;
    bool parkHere = false, awaitPark = false;
    if (lockCount_ == 0) {
        // Under os_->m, like resume(): a resume either finds the suspension counted
        // (and undoes it) or is seen here as RUNNING.
        std::lock_guard<std::mutex> guard(os_->m);
        if (getState() == KV_THREAD_SUSPENDING) {
            setState(KV_THREAD_SUSPENDED);
            if (os_->suspendCount.fetch_add(1) == 0) {
                if (onOwnThread)
                    parkHere = true;  // below, once the own mutex is free
                else if (os_->created && !os_->ended && !os_->exiting.load())
                    awaitPark = pthread_kill(os_->handle, suspendSignal()) == 0;
            }
        }
    }
    // Like the platform's suspension, return only once the thread has stopped.
    const auto deadline = Clock::now() + kParkWait;
    while (awaitPark && !os_->halted.load() && !os_->exiting.load() && os_->suspendCount.load() > 0 &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const bool released = quietReleaseMutex(ownMutex_);
    // A suspended thread must not keep the own mutex: requesters, kill and the lock
    // notification of other threads would wait for it.
    if (parkHere) parkWhileSuspended(os_);
    return released;
}

uint32_t KvThread::suspend(unsigned timeoutMs) {
    const uint32_t state = getState();
    if (state != KV_THREAD_RUNNING && state != KV_THREAD_SUSPENDING) return state;
    setState(KV_THREAD_SUSPENDING);
    // Only possible while the thread holds no lock; otherwise it suspends itself when it
    // releases its last one.
    if (enterCritical(timeoutMs)) leaveCritical();
    return getState();
}

void KvThread::wake() {
    if (os_->suspendCount.exchange(0) > 0 && os_->created && !os_->joined) pthread_kill(os_->handle, resumeSignal());
}

uint32_t KvThread::resume() {
    std::lock_guard<std::mutex> guard(os_->m);
    const uint32_t state = getState();
    if (state != KV_THREAD_SUSPENDING && state != KV_THREAD_SUSPENDED) return state;
    // RUNNING before the wake-up: a body that checks its state on waking must not take
    // the suspension for a reason to end.
    setState(KV_THREAD_RUNNING);
    wake();
    return getState();
}

uint32_t KvThread::stop(unsigned timeoutMs) {
    if (getState() != KV_THREAD_RUNNING) return getState();
    setState(KV_THREAD_STOPPING);
    join(timeoutMs);
    return getState();
}

// The end of a thread cannot be forced safely here: the thread leaves the registry and
// is marked ENDED at once, is woken if suspended, and its body returns when it sees the
// state.
void KvThread::markEnded() {
    os_->endRequested.store(true);
    kvReleaseThread(this);
    std::lock_guard<std::mutex> guard(os_->m);
    setState(KV_THREAD_ENDED);
    wake();
}

bool KvThread::awaitEnd(unsigned timeoutMs) {
    const uint32_t id = threadId_.load();
    if (id != 0 && kvGetCurrentThreadId() == id) return false;
    return join(timeoutMs);
}

uint32_t KvThread::kill(unsigned timeoutMs) {
    const uint32_t state = getState();
    if (state == KV_THREAD_CREATED || state == KV_THREAD_ENDED) return state;
    // Not while the thread holds a lock taken through oslib.
    if (!enterCritical(timeoutMs)) return getState();
    markEnded();
    // The own mutex goes before the wait: the body may need it on its way out.
    leaveCritical();
    awaitEnd(timeoutMs);
    return getState();
}

bool KvThread::terminate() {
    const uint32_t state = getState();
    if (state == KV_THREAD_CREATED || state == KV_THREAD_ENDED) return false;
    markEnded();
    return awaitEnd(kTerminateWaitMs);
}

bool KvThread::join(unsigned timeoutMs) {
    if (threadId_.load() != 0 && kvGetCurrentThreadId() == threadId_.load()) return false;
    std::unique_lock<std::mutex> lock(os_->m);
    if (!os_->created) return false;
    auto ended = [this] { return os_->ended; };
    if (timeoutMs == kvInfinite)
        os_->endedCv.wait(lock, ended);
    else if (!os_->endedCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended))
        return false;
    if (!os_->joined) {
        pthread_join(os_->handle, nullptr);
        os_->joined = true;
    }
    return true;
}

namespace {

class ThreadMonitor : public virtual IThreadMonitor {
public:
    void printStatus(std::ostream& out) override {
        out << "*** ******** CURRENT THREAD STATUS********* ***" << std::endl;
        oslib_detail::forEachRegisteredThread([&out](uint32_t id, IThread* thread) {
            out << "ID: " << id << "\tStatus: " << stateName(thread->getState()) << "\tKind: " << className(thread)
                << std::endl;
        });
        out << "*** *************************************** ***" << std::endl;
    }

    uint32_t getThreadCount() override { return static_cast<uint32_t>(oslib_detail::registeredThreadCount()); }

    // Each thread is asked to stop under the registry mutex, but the wait for it to end
    // happens outside: an ending thread must take that mutex to leave the registry.
    void stopAll() override {
        std::vector<std::pair<uint32_t, IThread*>> threads;
        oslib_detail::forEachRegisteredThread(
            [&threads](uint32_t id, IThread* thread) { threads.emplace_back(id, thread); });
        const uint32_t self = kvGetCurrentThreadId();
        for (const auto& [id, thread] : threads) {
            const bool asked = oslib_detail::withRegisteredThread(id, thread, [](IThread* t) { t->stop(0); });
            if (asked && id != self) oslib_detail::waitUntilUnregistered(id, thread, kStopWaitMs);
        }
    }

private:
    static constexpr unsigned kStopWaitMs = 3000;
};

}  // namespace

extern "C" {

IThreadMonitor* kvNewThreadMonitor() { return new ThreadMonitor(); }

bool kvIsThreadRunning(uint32_t threadId) {
    if (threadId == 0) return false;
    return procEntryAlive("/proc/" + std::to_string(threadId) + "/stat");
}

bool kvIsThreadInProcessRunning(uint32_t processId, uint32_t threadId) {
    if (processId == 0 || threadId == 0) return false;
    const std::string process = "/proc/" + std::to_string(processId);
    return procEntryAlive(process + "/stat") && procEntryAlive(process + "/task/" + std::to_string(threadId) + "/stat");
}
}
