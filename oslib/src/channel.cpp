// Named channels: one server and one client exchange framed messages over a local
// socket, with a named semaphore per direction telling the peer a frame is on its way.
#include <oslib/ipc.h>

#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <oslib/sync.h>

#include "ipcshared.h"

using oslib_detail::escaped;
using oslib_detail::fitted;
using oslib_detail::posixName;
using oslib_detail::semWait;
using sys::ipc::IMessage;

namespace {

using Clock = std::chrono::steady_clock;

// The directory of the channel sockets, private to the user.
std::string socketDirectory() {
    const std::string dir = "/tmp/kvipc-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
    return dir;
}

std::string socketPath(const std::string& name) {
    const std::string dir = socketDirectory();
    if (dir.empty()) return {};
    const size_t room = sizeof(sockaddr_un::sun_path) - 1 - dir.size() - 1;
    return dir + "/" + fitted(escaped(name), room);
}

// Milliseconds left before the deadline, for poll (-1 without limit).
int remainingMs(unsigned timeoutMs, Clock::time_point deadline) {
    if (timeoutMs == kvInfinite) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0;
}

bool pollFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    int rc;
    do rc = poll(&p, 1, timeoutMs);
    while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & events);
}

class KvMessage : public virtual IMessage {
public:
    KvMessage(std::string type, std::string data)
        : size_(data.size()), data_(std::move(data)), type_(std::move(type)) {}
    const char* getType() const override { return type_.c_str(); }
    const char* getData() const override { return data_.c_str(); }
    uint64_t getSize() const override { return size_; }

private:
    uint64_t size_;
    std::string data_;  // keeps the terminating zero byte after the data
    std::string type_;
};

void putLittleEndian(char* out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t getLittleEndian(const char* in) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return value;
}

// A frame larger than this goes as several socket messages; the receiver joins them by
// the lengths in the header. Smaller frames are one message each.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kHeader = 16;
// A header announcing more than this is taken for garbage rather than allocated.
constexpr uint64_t kLargestFrame = uint64_t(1) << 32;

class KvMemoryChannel : public virtual sys::ipc::IChannel {
public:
    KvMemoryChannel(const char* name, uint64_t bufferSize, bool server) : server_(server), bufferSize_(bufferSize) {
        if (!name) return;
        path_ = socketPath(name);
        masterName_ = posixName(std::string(name) + "_mst");
        slaveName_ = posixName(std::string(name) + "_slv");
        if (path_.empty()) return;
        if (server_)
            createServer();
        else
            openClient();
    }

    ~KvMemoryChannel() override {
        if (fd_ >= 0) ::close(fd_);
        if (listenFd_ >= 0) ::close(listenFd_);
        if (master_) sem_close(master_);
        if (slave_) sem_close(slave_);
        if (ownsNames_) {
            unlink(path_.c_str());
            sem_unlink(masterName_.c_str());
            sem_unlink(slaveName_.c_str());
        }
        if (lockFd_ >= 0) {
            unlink((path_ + ".lock").c_str());  // still locked: no other server is in between
            ::close(lockFd_);
        }
    }

    bool isConnected() override { return fd_ >= 0 && master_ && slave_ && connected_ && fcntl(fd_, F_GETFD) != -1; }

    bool connect(int timeoutMs) override {
        if (!server_) return true;
        if (isConnected()) return true;
        if (listenFd_ < 0 || !master_) return false;
        if (timeoutMs == -1) {
            if (!pollFor(listenFd_, POLLIN, -1) || !acceptClient()) return false;
            semWait(master_, kvInfinite);
            connected_ = true;
            return true;
        }
        if (timeoutMs < 1) return false;
        const int slice = timeoutMs / 5;
        bool accepted = false;
        for (int attempt = 0; attempt < 5 && !accepted; ++attempt)
            if (pollFor(listenFd_, POLLIN, slice)) accepted = acceptClient();
        if (!accepted) return false;
        connected_ = semWait(master_, static_cast<unsigned>(timeoutMs));
        return connected_;
    }

    bool send(IMessage* message) override {
        if (!message || !isConnected()) return false;
        const char* type = message->getType() ? message->getType() : "";
        const uint64_t typeLength = std::strlen(type);
        const uint64_t dataSize = message->getData() ? message->getSize() : 0;
        std::string frame(kHeader, '\0');
        putLittleEndian(frame.data(), typeLength);
        putLittleEndian(frame.data() + 8, dataSize);
        frame.append(type, typeLength);
        frame.append(message->getData() ? message->getData() : "", dataSize);

        // The peer is told after the first piece: it can then drain the rest while the
        // remainder is written.
        size_t offset = 0;
        bool signalled = false;
        do {
            const size_t piece = std::min(kChunk, frame.size() - offset);
            if (!sendPiece(frame.data() + offset, piece)) return false;
            offset += piece;
            if (!signalled) {
                sem_post(server_ ? slave_ : master_);
                signalled = true;
            }
        } while (offset < frame.size());
        return true;
    }

    IMessage* receive(unsigned timeoutMs) override {
        if (!isConnected()) return nullptr;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs == kvInfinite ? 0 : timeoutMs);
        if (!semWait(server_ ? master_ : slave_, timeoutMs)) return nullptr;

        std::vector<char> piece(kChunk);
        // The signal follows the first piece, so it is there already.
        ssize_t got = receivePiece(piece.data(), piece.size(), std::max(remainingMs(timeoutMs, deadline), 1000));
        if (got < static_cast<ssize_t>(kHeader)) return nullptr;
        const uint64_t typeLength = getLittleEndian(piece.data());
        const uint64_t dataSize = getLittleEndian(piece.data() + 8);
        if (typeLength > kLargestFrame || dataSize > kLargestFrame) return nullptr;
        const uint64_t total = kHeader + typeLength + dataSize;
        std::string frame;
        try {
            frame.reserve(total);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        frame.append(piece.data(), static_cast<size_t>(got));
        while (frame.size() < total) {
            got = receivePiece(piece.data(), piece.size(), remainingMs(timeoutMs, deadline));
            if (got <= 0) return nullptr;
            frame.append(piece.data(), static_cast<size_t>(got));
        }
        if (frame.size() != total) return nullptr;
        return new KvMessage(frame.substr(kHeader, typeLength), frame.substr(kHeader + typeLength));
    }

private:
    void createServer() {
        listenFd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd_ < 0) return;
        if (!bindFirstInstance()) {
            ::close(listenFd_);
            listenFd_ = -1;
            if (lockFd_ >= 0) ::close(lockFd_);
            lockFd_ = -1;
            return;
        }
        ownsNames_ = true;
        if (listen(listenFd_, 1) != 0) return;
        // Left-overs of a server that died are replaced; a live server holds the socket
        // name, so it is never one of those.
        sem_unlink(masterName_.c_str());
        sem_unlink(slaveName_.c_str());
        slave_ = openSemaphore(slaveName_, true);
        master_ = openSemaphore(masterName_, true);
    }

    void openClient() {
        slave_ = openSemaphore(slaveName_, false);
        master_ = openSemaphore(masterName_, false);
        if (!slave_ || !master_) return;
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0) return;
        sockaddr_un address = addressOf(path_);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        sizeBuffers();
        connected_ = true;
        sem_post(master_);
    }

    static sem_t* openSemaphore(const std::string& name, bool create) {
        sem_t* sem = create ? sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0) : sem_open(name.c_str(), 0);
        return sem == SEM_FAILED ? nullptr : sem;
    }

    static sockaddr_un addressOf(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path));
        return address;
    }

    // Only one server per name: the live one holds a lock on a file beside the socket.
    // A socket without that lock is what a server that died left behind.
    bool bindFirstInstance() {
        const std::string lockPath = path_ + ".lock";
        lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd_ < 0) return false;
        if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(lockFd_);
            lockFd_ = -1;
            return false;
        }
        unlink(path_.c_str());
        sockaddr_un address = addressOf(path_);
        return bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    // One client per server: once it is there, the name refuses others.
    bool acceptClient() {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return false;
        fd_ = fd;
        ::close(listenFd_);
        listenFd_ = -1;
        sizeBuffers();
        return true;
    }

    void sizeBuffers() {
        if (bufferSize_ == 0 || bufferSize_ > INT_MAX / 2) return;
        const int wanted = static_cast<int>(bufferSize_);
        for (int option : {SO_SNDBUF, SO_RCVBUF}) {
            int current = 0;
            socklen_t length = sizeof current;
            if (getsockopt(fd_, SOL_SOCKET, option, &current, &length) == 0 && wanted > current)
                setsockopt(fd_, SOL_SOCKET, option, &wanted, sizeof wanted);
        }
    }

    bool sendPiece(const char* data, size_t length) {
        for (;;) {
            const ssize_t sent = ::send(fd_, data, length, MSG_NOSIGNAL);
            if (sent == static_cast<ssize_t>(length)) return true;
            if (sent >= 0) return false;  // a message socket sends all or nothing
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            if (!pollFor(fd_, POLLOUT, -1)) return false;
        }
    }

    ssize_t receivePiece(char* buffer, size_t capacity, int timeoutMs) {
        for (;;) {
            const ssize_t got = recv(fd_, buffer, capacity, MSG_TRUNC);
            if (got > static_cast<ssize_t>(capacity)) return -1;  // not one of our pieces
            if (got >= 0) return got;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            if (!pollFor(fd_, POLLIN, timeoutMs)) return -1;
        }
    }

    bool server_;
    uint64_t bufferSize_;
    std::string path_, masterName_, slaveName_;
    int listenFd_ = -1;
    int lockFd_ = -1;
    int fd_ = -1;
    sem_t* master_ = nullptr;
    sem_t* slave_ = nullptr;
    bool connected_ = false;
    bool ownsNames_ = false;
};

}  // namespace

extern "C" {

sys::ipc::IChannel* kvNewChannel(const char* name, uint64_t bufferSize, bool server) {
    return new KvMemoryChannel(name, bufferSize, server);
}
}
