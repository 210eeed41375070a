#pragma once
// Error report of the matrix library. The library never throws: failures are written to
// standard error (standard output belongs to the programs and pipelines the library lives
// in) and the operation returns as well as it can.

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace mtr {

enum ReportCode : int {
    RESHAPE_FAILED = 0,
    ALLOCATION_FAILED = 1,
    STATIC_REALLOC = 2,
    INDEX_OUT_OF_BOUNDS = 3,
    WRONG_DIMENSIONS = 4,
    WRONG_PARAMETER = 5,
    SQUARE_EXPECTED = 6,
    SINGULAR_MATRIX = 7,
    USER_MESSAGE = 8,
    UNKNOWN_ERROR = 9
};

enum ReportLevel : int { INFO = 0, WARNING = 1, ERROR = 2, FATAL_ERROR = 3 };

namespace detail {
inline std::atomic<int>& reportMinLevel() noexcept {
    static std::atomic<int> level{0};
    return level;
}

inline const char* reportCodeText(int code) noexcept {
    static const char* const texts[] = {
        "reshape failed",         "allocation failed", "reallocating a vector declared static",
        "index out of bounds",    "wrong dimensions",  "wrong input parameter",
        "square matrix expected", "singular matrix",   "",
        "unknown error"};
    return (code >= 0 && code <= 9) ? texts[code] : texts[UNKNOWN_ERROR];
}

inline const char* reportLevelName(int level) noexcept {
    static const char* const names[] = {"INFO", "WARNING", "ERROR", "FATAL ERROR"};
    if (level <= 0) return names[0];
    return level >= 3 ? names[3] : names[level];
}
}  // namespace detail

// Reports below this level are dropped. The library itself never changes it; a host that
// wants a quiet library may raise it.
inline int reportMinLevel() noexcept { return detail::reportMinLevel().load(std::memory_order_relaxed); }
inline void setReportMinLevel(int level) noexcept { detail::reportMinLevel().store(level, std::memory_order_relaxed); }

// Writes "<level> from Matrix library:" followed by the class, function and message lines.
// The format is only used with code 8, whose message is the caller's text. Levels above 3
// are printed as fatal but never end the process: the library lives inside other programs
// (a spreadsheet host among them) that must not be taken down by a numeric failure.
inline void report(int code, int level, const char* className, const char* functionName, const char* format = nullptr,
                   ...) __attribute__((format(printf, 5, 6)));

inline void report(int code, int level, const char* className, const char* functionName, const char* format, ...) {
    if (level < reportMinLevel()) return;
    char message[2048];
    message[0] = '\0';
    if (format != nullptr && code == USER_MESSAGE) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
    }
    char header[1024];
    std::snprintf(header, sizeof header, "Matrix library:\nClass ..... : %s\nFunction .. : %s\nMessage ... : %s",
                  className ? className : "", functionName ? functionName : "", detail::reportCodeText(code));
    std::fputs(detail::reportLevelName(level), stderr);
    std::fputs(" from ", stderr);
    std::fputs(header, stderr);
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace mtr
