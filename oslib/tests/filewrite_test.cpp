/*
 * Tests the file writer: writeWholeFile and FileWriter write through a temporary beside the
 * destination that then replaces it. The replacement keeps the file's mode, owner and any symbolic
 * link, writes straight into FIFOs and devices, and leaves the old file untouched when a write
 * fails or is never committed. destinationProblem reports in advance the same error text that the
 * write later gives, and namesOneFile tells whether two paths reach one file, existing or not. The
 * temporary-naming helpers are checked directly, along with removal of temporaries left by dead
 * processes and removal on SIGINT or SIGTERM. A fixture sets umask 027 and a fresh temporary
 * directory for each test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <oslib/filewrite.h>
#include <testsupport/tempdir.h>

#include "../src/temporaries.h"

namespace {

namespace fs = std::filesystem;
using sys::files::destinationProblem;
using sys::files::FileWriter;
using sys::files::namesOneFile;
using sys::files::writeWholeFile;
using testsupport::contentOf;
using testsupport::TempDir;
using testsupport::writeFile;

std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    // Sorted so that listings compare equal regardless of directory order.
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct stat statOf(const fs::path& path) {
    struct stat info {};
    // Uses lstat, so a symbolic link is described itself rather than its target.
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

bool write(const fs::path& path, const std::string& content, std::string& reason) {
    return writeWholeFile(path.string(), content, reason);
}

// Runs `body` in a child process and returns its wait status.
template <typename Body>
int inChild(Body body) {
    const pid_t pid = fork();
    // _exit leaves the forked copy without running exit handlers or flushing output buffered by
    // the parent; the body's return value becomes the exit status.
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// A pid that no process has: a child's, once it has been waited for.
pid_t deadPid() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    // Once reaped, the pid belongs to no process until the system reuses it.
    waitpid(pid, nullptr, 0);
    return pid;
}

class FileWrite : public ::testing::Test {
protected:
    // A umask that takes from the modes the tests give their files: a kept mode is no accident.
    void SetUp() override { oldMask_ = umask(027); }
    void TearDown() override { umask(oldMask_); }

    TempDir dir_;
    mode_t oldMask_ = 0;
};

// What a program checks before it writes: an output that is one of its inputs by another
// name, existing or not yet.
TEST_F(FileWrite, NamesOfOneFileAreKnownAsSuch) {
    const fs::path file = dir_.path() / "f.txt";
    std::string reason;
    ASSERT_TRUE(write(file, "x", reason)) << reason;
    ASSERT_EQ(link(file.c_str(), (dir_.path() / "hard").c_str()), 0);
    ASSERT_EQ(symlink(file.c_str(), (dir_.path() / "soft").c_str()), 0);
    EXPECT_TRUE(namesOneFile(file.string(), (dir_.path() / "." / "f.txt").string()));
    EXPECT_TRUE(namesOneFile(file.string(), (dir_.path() / "hard").string()));
    EXPECT_TRUE(namesOneFile((dir_.path() / "soft").string(), file.string()));
    EXPECT_TRUE(namesOneFile((dir_.path() / "new.txt").string(), (dir_.path() / "sub" / ".." / "new.txt").string()));
    EXPECT_FALSE(namesOneFile(file.string(), (dir_.path() / "other.txt").string()));
}

TEST_F(FileWrite, ReplacesARegularFileKeepingItsModeAndLeavesNothingElse) {
    const struct {
        const char* name;
        bool exists;
        mode_t mode;      // of the existing file
        mode_t expected;  // of the file written
    } cases[] = {
        {"new.txt", false, 0, 0640},
        {"private.txt", true, 0600, 0600},
        {"group.txt", true, 0664, 0664},
        {"script.sh", true, 0755, 0755},
    };
    for (const auto& c : cases) {
        const fs::path path = dir_.path() / c.name;
        if (c.exists) {
            writeFile(path, "old content that is longer than the new one\n");
            ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        }
        std::string reason;
        EXPECT_TRUE(write(path, "new\n", reason)) << c.name << ": " << reason;
        EXPECT_EQ(contentOf(path), "new\n") << c.name;
        // A new file gets 0666 less the umask 027, that is 0640; existing files keep their mode
        // even where the umask would remove bits.
        EXPECT_EQ(statOf(path).st_mode & 07777, c.expected) << c.name;
    }
    // Only the four destinations remain, with no temporary from any of the writes.
    EXPECT_EQ(entriesOf(dir_.path()), (std::vector<std::string>{"group.txt", "new.txt", "private.txt", "script.sh"}));
}

TEST_F(FileWrite, KeepsTheOwnerOfAFileItReplaces) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    const fs::path path = dir_.path() / "theirs.txt";
    writeFile(path, "old\n");
    // These ids differ from root's, so finding them again shows the ownership was copied.
    ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    std::string reason;
    ASSERT_TRUE(write(path, "new\n", reason)) << reason;
    const struct stat info = statOf(path);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 4322u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(FileWrite, WritesThroughSymbolicLinksAndKeepsThem) {
    fs::create_directories(dir_.path() / "elsewhere");
    const fs::path target = dir_.path() / "elsewhere" / "target.txt";
    writeFile(target, "old\n");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    // The relative link is resolved from its own folder; the chained link points at it, and the
    // dangling link points at a file that does not exist yet.
    fs::create_symlink("elsewhere/target.txt", dir_.path() / "relative");
    fs::create_symlink(dir_.path() / "relative", dir_.path() / "chained");
    fs::create_symlink("elsewhere/created.txt", dir_.path() / "dangling");

    std::string reason;
    for (const char* link : {"relative", "chained"}) {
        ASSERT_TRUE(write(dir_.path() / link, std::string("through ") + link, reason)) << link << ": " << reason;
        EXPECT_TRUE(fs::is_symlink(dir_.path() / link)) << link;
        EXPECT_EQ(contentOf(target), std::string("through ") + link);
    }
    // The target keeps 0600 after two replacements made through links.
    EXPECT_EQ(statOf(target).st_mode & 07777, 0600u);
    ASSERT_TRUE(write(dir_.path() / "dangling", "created\n", reason)) << reason;
    EXPECT_TRUE(fs::is_symlink(dir_.path() / "dangling"));
    EXPECT_EQ(contentOf(dir_.path() / "elsewhere" / "created.txt"), "created\n");

    // The temporaries were beside the targets and are gone.
    EXPECT_EQ(entriesOf(dir_.path()), (std::vector<std::string>{"chained", "dangling", "elsewhere", "relative"}));
    EXPECT_EQ(entriesOf(dir_.path() / "elsewhere"), (std::vector<std::string>{"created.txt", "target.txt"}));

    // A link to itself can never be resolved, so the write fails with the system's ELOOP text as
    // its reason.
    fs::create_symlink("loop", dir_.path() / "loop");
    EXPECT_FALSE(write(dir_.path() / "loop", "x", reason));
    EXPECT_EQ(reason, std::strerror(ELOOP));
}

TEST_F(FileWrite, WritesThroughAFifoAndLeavesIt) {
    const fs::path fifo = dir_.path() / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO for writing blocks until a reader opens it, so the reader runs in its own
    // thread; it reads until end of file.
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        char buffer[256];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<size_t>(n));
        close(fd);
    });
    FileWriter writer;
    const bool written = writer.open(fifo.string()) && writer.write("first ") && writer.write("second\n");
    // Called separately, so it runs whatever the writes returned, before the join waits for the
    // reader.
    const bool committed = writer.commit();
    reader.join();
    EXPECT_TRUE(written && committed) << writer.error();
    EXPECT_EQ(received, "first second\n");
    EXPECT_TRUE(S_ISFIFO(statOf(fifo).st_mode));
    EXPECT_EQ(entriesOf(dir_.path()), std::vector<std::string>{"pipe"});
}

TEST_F(FileWrite, WritesThroughDevicesAndNeverRemovesThem) {
    if (geteuid() != 0) GTEST_SKIP() << "device nodes need root";
    const struct {
        const char* name;
        unsigned minor;
        bool accepts;
    } devices[] = {{"null", 3, true}, {"full", 7, false}};
    for (const auto& device : devices) {
        const fs::path node = dir_.path() / device.name;
        // Character devices 1:3 and 1:7 are Linux's null and full devices: null takes any amount,
        // while full refuses writes with ENOSPC.
        ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0666, makedev(1, device.minor)), 0) << device.name;
        std::string reason;
        EXPECT_EQ(write(node, std::string(100000, 'x'), reason), device.accepts) << device.name;
        EXPECT_EQ(reason, device.accepts ? "" : std::strerror(ENOSPC)) << device.name;
        const struct stat info = statOf(node);
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << device.name;
        EXPECT_EQ(info.st_rdev, makedev(1, device.minor)) << device.name;
        EXPECT_EQ(destinationProblem(node.string()), "") << device.name;
    }
    // Neither device node was replaced or removed, and no temporary remains.
    EXPECT_EQ(entriesOf(dir_.path()), (std::vector<std::string>{"full", "null"}));
}

TEST_F(FileWrite, DestinationsThatCannotBeWrittenAreReportedBeforeAndAtTheWrite) {
    fs::create_directories(dir_.path() / "folder");
    writeFile(dir_.path() / "plain", "");
    fs::create_symlink("folder", dir_.path() / "tofolder");
    const struct {
        std::string path;
        int error;  // 0: writable
    } cases[] = {
        {dir_ / "folder", EISDIR},
        {dir_ / "tofolder", EISDIR},
        {dir_ / "folder/", EISDIR},
        {dir_ / "no/such/file", ENOENT},
        {dir_ / "plain/file", ENOTDIR},
        {dir_ / std::string(256, 'n'), ENAMETOOLONG},
        {"", ENOENT},
        {dir_ / std::string(250, 'a'), 0},
        {dir_ / std::string(255, 'b'), 0},
        // 127 two-byte characters: a name that a shortened temporary must not cut in half.
        {dir_ /
             [] {
                 std::string name;
                 for (int i = 0; i < 127; ++i) name += "\xc3\xa9";
                 return name;
             }(),
         0},
    };
    for (const auto& c : cases) {
        // The reason is the system's message for the errno, and is empty when the path is
        // writable.
        const std::string expected = c.error ? std::strerror(c.error) : "";
        EXPECT_EQ(destinationProblem(c.path), expected) << c.path;
        std::string reason;
        // The write must fail with the same text that destinationProblem gave beforehand.
        EXPECT_EQ(writeWholeFile(c.path, "content\n", reason), c.error == 0) << c.path;
        EXPECT_EQ(reason, expected) << c.path;
        if (c.error == 0) {
            EXPECT_EQ(contentOf(c.path), "content\n");
        }
    }
    EXPECT_TRUE(fs::is_directory(dir_.path() / "folder"));
    // folder, plain and tofolder, plus the three names written successfully: the 250- and
    // 255-character names and the 127 two-byte characters.
    EXPECT_EQ(entriesOf(dir_.path()).size(), 6u) << "no temporary is left";

    // Root bypasses permission bits, so this check would not hold when running as root.
    if (geteuid() != 0) {
        // Read-only to its owner: kept, though the folder would let it be replaced.
        const fs::path kept = dir_.path() / "plain";
        ASSERT_EQ(chmod(kept.c_str(), 0444), 0);
        EXPECT_EQ(destinationProblem(kept.string()), std::strerror(EACCES));
        std::string reason;
        EXPECT_FALSE(write(kept, "new", reason));
        EXPECT_EQ(contentOf(kept), "");
    }
}

TEST_F(FileWrite, TemporaryNamesFitAndNameTheirWriter) {
    for (const size_t length : {1, 100, 216, 217, 218, 250, 255}) {
        const std::string name(length, 'n');
        // Uses the largest pid and counter values, against a 255-byte name limit.
        const std::string temporary = sys::files::temporaryName(name, INT_MAX, UINT64_MAX, 255);
        EXPECT_LE(temporary.size(), 255u) << length;
        EXPECT_EQ(temporary[0], '.');
        EXPECT_EQ(sys::files::temporaryOwner(temporary, name, 255), INT_MAX) << length;
        // For names of 217 bytes or more, the test expects the owner to be found also for the name
        // plus one character, and below 217 not; from that length on, the temporary holds a
        // shortened name.
        EXPECT_EQ(sys::files::temporaryOwner(temporary, name + "x", 255), length >= 217 ? INT_MAX : 0) << length;
    }
    // Each of these is rejected as a temporary of m.rss: it lacks the leading dot, the right
    // suffix or a well-formed pid-counter pair, or it has an extra part or a pid too large.
    for (const char* other : {"m.rss", ".m.rss.part", ".m.rss.12-.part", ".m.rss.x-1.part", ".m.rss.1-2.parts",
                              ".m.rss.a.1-2.part", ".m.rss.99999999999-1.part"})
        EXPECT_EQ(sys::files::temporaryOwner(other, "m.rss", 255), 0) << other;
}

TEST_F(FileWrite, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    const fs::path path = dir_.path() / "report.html";
    writeFile(path, "the earlier report\n");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    // A full disk, as the process sees it: no file may grow past 4 KiB.
    const int status = inChild([&] {
        // Ignoring SIGXFSZ makes an oversized write fail with EFBIG instead of killing the child.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        std::string reason;
        // Writes 100000 bytes against a 4096-byte limit: the write must fail, with EFBIG's text as
        // the reason.
        if (write(path, std::string(100000, 'x'), reason)) return 3;
        return reason == std::strerror(EFBIG) ? 0 : 4;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The old content and its 0600 mode survive the failed write.
    EXPECT_EQ(contentOf(path), "the earlier report\n");
    EXPECT_EQ(statOf(path).st_mode & 07777, 0600u);

    {
        // A writer that never commits, as when the program gives up half way.
        FileWriter writer;
        ASSERT_TRUE(writer.open(path.string()));
        ASSERT_TRUE(writer.write("half of the new rep"));
        // report.html plus the writer's temporary, still there while the write is uncommitted.
        EXPECT_EQ(entriesOf(dir_.path()).size(), 2u);
    }
    EXPECT_EQ(contentOf(path), "the earlier report\n");
    // Destroying the writer without a commit removes its temporary and leaves the old file.
    EXPECT_EQ(entriesOf(dir_.path()), std::vector<std::string>{"report.html"});
}

TEST_F(FileWrite, TheNextWriteRemovesTemporariesOfProcessesThatAreGone) {
    const fs::path path = dir_.path() / "m.rss";
    // dead names m.rss with a reaped child's pid, live uses the test's parent process, which is
    // running, and otherFile belongs to n.rss.
    const std::string dead = sys::files::temporaryName("m.rss", deadPid(), 0, 255);
    const std::string live = sys::files::temporaryName("m.rss", getppid(), 0, 255);
    const std::string otherFile = sys::files::temporaryName("n.rss", deadPid(), 0, 255);
    for (const std::string& name : {dead, live, otherFile}) writeFile(dir_.path() / name, "left over");
    std::string reason;
    ASSERT_TRUE(write(path, "model", reason)) << reason;
    const std::vector<std::string> left = entriesOf(dir_.path());
    EXPECT_EQ(std::count(left.begin(), left.end(), dead), 0);
    EXPECT_EQ(std::count(left.begin(), left.end(), live), 1) << "its writer may still be at work";
    EXPECT_EQ(std::count(left.begin(), left.end(), otherFile), 1) << "a temporary of another file";
    // m.rss plus the live and other-file temporaries; only the dead process's temporary is
    // removed.
    EXPECT_EQ(left.size(), 3u);
}

TEST_F(FileWrite, ASignalRemovesTheTemporaryAndStillEndsTheProgram) {
    const fs::path path = dir_.path() / "out.txt";
    writeFile(path, "previous results\n");
    for (const int signal : {SIGINT, SIGTERM}) {
        const int status = inChild([&] {
            // With default handling, the raised signal still ends the child after the temporary is
            // removed; returning 3 would mean it did not.
            std::signal(signal, SIG_DFL);
            sys::files::removeTemporariesOnSignals();
            FileWriter writer;
            if (!writer.open(path.string()) || !writer.write("partial")) return 2;
            raise(signal);
            return 3;
        });
        EXPECT_TRUE(WIFSIGNALED(status)) << signal;
        EXPECT_EQ(WTERMSIG(status), signal);
        // Only the original file, with its previous content, remains after each signal.
        EXPECT_EQ(entriesOf(dir_.path()), std::vector<std::string>{"out.txt"}) << signal;
        EXPECT_EQ(contentOf(path), "previous results\n");
    }
}

}  // namespace
