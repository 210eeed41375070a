#pragma once
// What the channels and the shared memory blocks both need: the names of the objects two
// processes meet at, and waits on named semaphores.

#include <semaphore.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <oslib/sync.h>

#include "deadline.h"

namespace oslib_detail {

// Every object is found by a name derived from the one the two processes agree on;
// characters a file name cannot carry are escaped, and names too long for the system are
// shortened with a hash of the whole.
inline std::string escaped(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (out.empty() || out == "." || out == "..") out.insert(out.begin(), '%');
    return out;
}

inline std::string fitted(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
    char tail[20];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
    return text.substr(0, limit - std::strlen(tail)) + tail;
}

// Named semaphores and shared memory objects: "/" and a name of at most 200 characters.
inline std::string posixName(const std::string& name) {
    std::string out(1, '/');
    out += fitted(escaped(name), 200);
    return out;
}

// A wait that a signal interrupts (managed threads are suspended by one) resumes, against
// the same deadline.
inline bool semWait(sem_t* sem, unsigned timeoutMs) {
    if (!sem) return false;
    int rc;
    if (timeoutMs == kvInfinite) {
        do rc = sem_wait(sem);
        while (rc != 0 && errno == EINTR);
    } else if (timeoutMs == 0) {
        do rc = sem_trywait(sem);
        while (rc != 0 && errno == EINTR);
    } else {
        const timespec deadline = oslib_detail::deadlineAfter(CLOCK_REALTIME, timeoutMs);
        do rc = sem_timedwait(sem, &deadline);
        while (rc != 0 && errno == EINTR);
    }
    return rc == 0;
}

}  // namespace oslib_detail
