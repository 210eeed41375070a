#include <oslib/filewrite.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "destination.h"
#include "temporaries.h"

namespace sys::files {

namespace {

std::string reason(int code) { return std::strerror(code ? code : EIO); }

// Why a regular file cannot be written as `path` (which exists or not), or 0.
int creationProblem(const std::string& path, bool exists) {
    const std::string folder = folderOf(path), name = nameOf(path);
    if (name.empty()) return EISDIR;
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    if (access(folder.c_str(), W_OK | X_OK) != 0) return errno;
    if (name.size() > longestName(folder)) return ENAMETOOLONG;
    // A file its owner made read-only is kept from being written over, as it would be if it
    // were written in place, though the folder would let it be replaced.
    if (exists && access(path.c_str(), W_OK) != 0) return errno;
    return 0;
}

// The rename is only lasting once the folder that records it is on disk; a folder that
// cannot be synced loses nothing the rename did not already risk.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    ::close(fd);
}

}  // namespace

bool namesOneFile(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code code;
    if (fs::equivalent(a, b, code)) return true;
    const fs::path first = fs::weakly_canonical(a, code);
    if (code) return false;
    const fs::path second = fs::weakly_canonical(b, code);
    return !code && first == second;
}

std::string destinationProblem(const std::string& path) {
    if (path.empty()) return reason(ENOENT);
    Destination destination;
    if (!resolveDestination(path, destination)) return reason(errno);
    switch (destination.kind) {
        case DestinationKind::Directory:
            return reason(EISDIR);
        case DestinationKind::Special:
            return access(destination.path.c_str(), W_OK) == 0 ? "" : reason(errno);
        default:
            const int problem = creationProblem(destination.path, destination.kind == DestinationKind::Regular);
            return problem ? reason(problem) : "";
    }
}

FileWriter::~FileWriter() { abandon(); }

bool FileWriter::fail(int code) {
    if (error_.empty()) error_ = reason(code);
    return false;
}

bool FileWriter::open(const std::string& path) {
    abandon();
    error_.clear();
    if (path.empty()) return fail(ENOENT);
    Destination destination;
    if (!resolveDestination(path, destination)) return fail(errno);
    if (destination.kind == DestinationKind::Directory) return fail(EISDIR);
    if (destination.kind == DestinationKind::Special) {
        // Written through: a device or a pipe is where the bytes go, not a file to replace.
        do fd_ = ::open(destination.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        while (fd_ < 0 && errno == EINTR);
        return fd_ >= 0 || fail(errno);
    }
    const int problem = creationProblem(destination.path, destination.kind == DestinationKind::Regular);
    if (problem) return fail(problem);
    return openTemporary(destination.path, destination.kind == DestinationKind::Regular ? &destination.info : nullptr);
}

bool FileWriter::openTemporary(const std::string& target, const struct stat* existing) {
    const std::string folder = folderOf(target), name = nameOf(target);
    const size_t longest = longestName(folder);
    removeLeftoverTemporaries(folder, name, longest);
    static std::atomic<uint64_t> counter{0};
    // Never more open to others than the file it replaces, even while it is written.
    const mode_t mode = existing ? existing->st_mode & 07777 : 0666;
    for (;;) {
        temporary_ = folder + "/" + temporaryName(name, getpid(), counter++, longest);
        // Registered first: a signal between the creation and the registration would leave it.
        registration_ = registerTemporary(temporary_);
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
        if (fd_ >= 0) break;
        const int code = errno;
        forgetTemporary(registration_);
        registration_ = -1;
        temporary_.clear();
        // A leftover of an earlier process with this pid: take the next name.
        if (code != EEXIST) return fail(code);
    }
    target_ = target;
    if (existing) {
        // The replacement belongs to whoever owned the file (a run as root on a user's file
        // must not take it over), then gets its mode, which a change of owner may have cut.
        // A file system that keeps neither refuses both, and the content still counts.
        if (fchown(fd_, existing->st_uid, existing->st_gid) != 0) errno = 0;
        if (fchmod(fd_, mode) != 0) errno = 0;
    }
    return true;
}

bool FileWriter::write(std::string_view bytes) {
    if (fd_ < 0) return error_.empty() ? fail(EBADF) : false;
    if (!error_.empty()) return false;
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(n);
    }
    return true;
}

bool FileWriter::commit() {
    if (fd_ < 0) return error_.empty() ? fail(EBADF) : false;
    if (error_.empty() && !temporary_.empty() && fsync(fd_) != 0) fail(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
    if (temporary_.empty()) return error_.empty();
    if (error_.empty() && rename(temporary_.c_str(), target_.c_str()) != 0) fail(errno);
    if (!error_.empty()) {
        abandon();
        return false;
    }
    forgetTemporary(registration_);
    registration_ = -1;
    temporary_.clear();
    syncFolder(folderOf(target_));
    return true;
}

void FileWriter::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    forgetTemporary(registration_);
    registration_ = -1;
    temporary_.clear();
    target_.clear();
}

bool writeWholeFile(const std::string& path, std::string_view content, std::string& reason) {
    FileWriter writer;
    const bool written = writer.open(path) && writer.write(content) && writer.commit();
    reason = writer.error();
    return written;
}

}  // namespace sys::files
