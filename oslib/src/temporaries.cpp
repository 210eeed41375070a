#include "temporaries.h"

#include <oslib/filewrite.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace sys::files {

namespace {

constexpr char kSuffix[] = ".part";
// The dot that hides the name, the dot after it, the pid, '-', the counter and the suffix.
constexpr size_t kDecorations = 1 + 1 + 10 + 1 + 20 + (sizeof kSuffix - 1);

// The leading bytes of the name that leave room for the decorations, cut where a UTF-8
// character starts so that a shortened name is still text.
std::string keptPart(const std::string& name, size_t longest) {
    const size_t room = longest > kDecorations ? longest - kDecorations : 1;
    if (name.size() <= room) return name;
    size_t end = room;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

// The part of a temporary's name before the pid. Appended to a string of its own rather than
// with "." + ..., which GCC 12 takes for an overlapping copy (-Wrestrict).
std::string ownerPrefix(const std::string& name, size_t longest) {
    std::string prefix(1, '.');
    prefix += keptPart(name, longest);
    prefix += '.';
    return prefix;
}

bool allDigits(const std::string& text, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace

std::string temporaryName(const std::string& name, pid_t pid, uint64_t counter, size_t longest) {
    return ownerPrefix(name, longest) + std::to_string(pid) + "-" + std::to_string(counter) + kSuffix;
}

pid_t temporaryOwner(const std::string& entry, const std::string& name, size_t longest) {
    const std::string prefix = ownerPrefix(name, longest);
    const size_t suffix = sizeof kSuffix - 1;
    if (entry.size() <= prefix.size() + suffix || entry.compare(0, prefix.size(), prefix) != 0 ||
        entry.compare(entry.size() - suffix, suffix, kSuffix) != 0)
        return 0;
    const size_t end = entry.size() - suffix, dash = entry.find('-', prefix.size());
    if (dash == std::string::npos || dash >= end || !allDigits(entry, prefix.size(), dash) ||
        !allDigits(entry, dash + 1, end) || dash - prefix.size() > 10)
        return 0;
    const long long pid = std::stoll(entry.substr(prefix.size(), dash - prefix.size()));
    return pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

void removeLeftoverTemporaries(const std::string& folder, const std::string& name, size_t longest) {
    DIR* entries = opendir(folder.c_str());
    if (!entries) return;
    const pid_t self = getpid();
    while (const dirent* entry = readdir(entries)) {
        const pid_t owner = temporaryOwner(entry->d_name, name, longest);
        // A live process of another user answers EPERM: only ESRCH says it is gone.
        if (owner > 0 && owner != self && kill(owner, 0) != 0 && errno == ESRCH)
            unlinkat(dirfd(entries), entry->d_name, 0);
    }
    closedir(entries);
}

namespace {

// Slots a handler can read at any moment: a slot's path is only read while its state says
// it is complete.
enum SlotState : int { kFree = 0, kFilling = 1, kLive = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX]{};
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots' states");

constexpr int kSlots = 64;
Slot slots[kSlots];

}  // namespace

int registerTemporary(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        // A program that changes its working folder later still removes the right file.
        char here[PATH_MAX];
        if (!getcwd(here, sizeof here)) return -1;
        absolute = std::string(here) + "/" + path;
    }
    if (absolute.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(slots[i].path, absolute.c_str(), absolute.size() + 1);
        slots[i].state.store(kLive);
        return i;
    }
    return -1;
}

void forgetTemporary(int slot) {
    if (slot >= 0 && slot < kSlots) slots[slot].state.store(kFree);
}

void unlinkRegisteredTemporaries() {
    for (Slot& slot : slots)
        if (slot.state.load() == kLive) unlink(slot.path);
}

namespace {

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

void removeTemporariesAndDie(int signal) {
    const int savedErrno = errno;
    unlinkRegisteredTemporaries();
    // The default action is back (SA_RESETHAND) and the signal is blocked until the handler
    // returns: raised again, it then ends the program as it would have without the handler,
    // so whoever waits for the program sees the signal in its status.
    raise(signal);
    errno = savedErrno;
}

}  // namespace

void removeTemporariesOnSignals() {
    for (const int signal : kCleanedSignals) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = removeTemporariesAndDie;
        sigemptyset(&action.sa_mask);
        for (const int other : kCleanedSignals) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESETHAND;
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace sys::files
