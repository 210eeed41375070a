#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

#include <kvbase/kvexport.h>

// How every file the programs and libraries produce reaches the disk.
//
// A regular file is written to a hidden temporary beside it, synced, given the old file's
// mode and owner (a new file gets 0666 less the umask) and renamed over it: a reader never
// sees half a file, and a write that fails or is killed leaves the old file as it was.
// A symbolic link is followed: its target is replaced that way and the link stays a link.
// A device, FIFO or socket is written through and never renamed over or removed, so that
// /dev/null and pipes work as destinations. A directory is refused.
namespace sys::files {

// Why `path` cannot be written, in the system's words, or empty: for work that takes long,
// so that a destination that cannot be had is reported before the work, not after it.
KV_EXPORT std::string destinationProblem(const std::string& path);

// Whether two paths name one file: the same file when both exist (hard and symbolic links
// too), else the same place once resolved. For a program that must not write over its
// inputs, checked before it writes.
KV_EXPORT bool namesOneFile(const std::string& a, const std::string& b);

// One file written block by block. Until commit, a regular destination is untouched;
// destroying the writer without a commit removes the temporary.
class KV_EXPORT FileWriter {
public:
    FileWriter() = default;
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Creates the temporary (or opens the special file); false with error() when it cannot.
    bool open(const std::string& path);
    // False once anything failed: the first failure's reason stays in error().
    bool write(std::string_view bytes);
    // Puts the file in place (or closes the special file); false when that or anything
    // before failed, and then a regular destination is as it was.
    bool commit();
    // Drops what was written: the temporary goes, the destination stays as it was.
    void abandon();

    bool isOpen() const { return fd_ >= 0; }
    // The system's words for the first failure, empty while there is none.
    const std::string& error() const { return error_; }

private:
    bool fail(int code);
    bool openTemporary(const std::string& target, const struct stat* existing);

    int fd_ = -1;
    std::string target_;     // the regular file renamed over; empty when writing through
    std::string temporary_;  // its temporary while it is being written
    int registration_ = -1;  // the temporary's place in the cleanup registry, or -1
    std::string error_;
};

// The whole content at once, as FileWriter writes it; false with the reason.
KV_EXPORT bool writeWholeFile(const std::string& path, std::string_view content, std::string& reason);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporaries being written before the program
// dies of the signal as it would have. A signal that is ignored or has a handler of its own
// keeps it. For programs, from the main thread, before their first write.
KV_EXPORT void removeTemporariesOnSignals();

}  // namespace sys::files
