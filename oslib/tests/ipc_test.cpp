/*
 * Exercises the channel, shared-memory and shared-channel IPC classes end to end. Most channel
 * tests make a server and a client under a name unique to the process and the test, connect them
 * through connectedPair, and check each message with expectArrives, which receives on its own
 * thread while the other end sends. RawClient reaches the server directly through the two named
 * semaphores and a Unix seqpacket socket, so the framing and the refusal of malformed frames can
 * be checked byte by byte. The cross-process tests start the helper program with a command and the
 * shared name, then expect a reply and a zero exit code.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <oslib/ipc.h>
#include <oslib/process.h>
#include <oslib/sync.h>
#include <oslib/thread.h>

#include "recording_thread.h"

namespace {

using namespace sys::ipc;
using Clock = std::chrono::steady_clock;

// Keeps type and data as std::string so embedded NUL bytes survive; getData points into data_, and
// getSize, not strlen, gives the length.
class TestMessage : public IMessage {
public:
    TestMessage(std::string type, std::string data) : type_(std::move(type)), data_(std::move(data)) {}
    const char* getType() const override { return type_.c_str(); }
    const char* getData() const override { return data_.c_str(); }
    uint64_t getSize() const override { return data_.size(); }

private:
    std::string type_, data_;
};

// Names unique to the test and the process, so parallel runs never meet.
std::string uniqueName(const char* what) {
    // current_test_info is null outside a running test, so this may only be called from test
    // bodies.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // For process 1234 in ConnectGivesUpWithoutAClient with what "ch" this gives
    // kvtest-1234-ConnectGivesUpWithoutAClient-ch; a test that needs two unrelated names passes
    // two different what values.
    return std::string("kvtest-") + std::to_string(kvGetCurrentProcessId()) + "-" + test->name() + "-" + what;
}

long msSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Members are destroyed in reverse order, so the client goes before the server when a Pair leaves
// scope.
struct Pair {
    std::unique_ptr<IChannel> server, client;
};

Pair connectedPair(const std::string& name) {
    Pair p;
    // The server is made first so that the client made next finds it and reports connected at
    // once.
    p.server.reset(kvNewChannel(name.c_str(), 4096, true));
    p.client.reset(kvNewChannel(name.c_str(), 4096, false));
    EXPECT_TRUE(p.client->isConnected());
    EXPECT_FALSE(p.server->isConnected()) << "until the server accepts";
    // The server counts as connected only after connect accepts the waiting client, here within
    // 2000 ms.
    EXPECT_TRUE(p.server->connect(2000));
    EXPECT_TRUE(p.server->isConnected());
    return p;
}

// The receiver drains in a thread of its own: a message larger than the channel's
// buffers is written only as fast as the other end reads it.
void expectArrives(IChannel& from, IChannel& to, const TestMessage& sent) {
    std::unique_ptr<IMessage> got;
    // The receive starts before the send, so a send that can only finish as the reader drains it
    // has a reader; the 10000 ms bound keeps a lost message from hanging the test.
    std::thread receiver([&] { got.reset(to.receive(10000)); });
    // send takes a non-const pointer, hence the cast.
    EXPECT_TRUE(from.send(const_cast<TestMessage*>(&sent)));
    receiver.join();
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->getType(), sent.getType());
    // Asserted rather than expected, so the memcmp below never reads past the received data.
    ASSERT_EQ(got->getSize(), sent.getSize());
    EXPECT_EQ(std::memcmp(got->getData(), sent.getData(), sent.getSize()), 0);
    // The received data must carry a NUL one past its size, so a text payload can be read as a C
    // string; the ordering test's std::string(got->getData()) relies on it.
    EXPECT_EQ(got->getData()[got->getSize()], '\0');
}

TEST(Channel, MessagesCrossWholeInBothDirections) {
    Pair p = connectedPair(uniqueName("ch"));
    // 3 MiB plus 17 bytes, far larger than the buffer size given to kvNewChannel, and not a
    // multiple of any power of two.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // Each byte depends on its position, with a further shift every 251 bytes, so a dropped,
    // repeated or reordered chunk changes the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    // Cases: a NUL inside the data, an empty type with empty data, data of a single NUL byte, and
    // the large block.
    const TestMessage messages[] = {
        {"ICommand", std::string("abc\0def", 7)},
        {"", ""},
        {"x", std::string(1, '\0')},
        {"big", big},
    };
    for (const TestMessage& m : messages) {
        SCOPED_TRACE(m.getType());
        expectArrives(*p.client, *p.server, m);
        expectArrives(*p.server, *p.client, m);
    }
    // A null message is refused rather than sent.
    EXPECT_FALSE(p.client->send(nullptr));
}

TEST(Channel, MessagesSentBeforeTheReceiverLooksAllArriveInOrder) {
    Pair p = connectedPair(uniqueName("ch"));
    // All five are queued before the server reads anything; they must then come out in send order.
    for (int i = 0; i < 5; ++i) {
        TestMessage m("n", std::to_string(i));
        ASSERT_TRUE(p.client->send(&m));
    }
    for (int i = 0; i < 5; ++i) {
        std::unique_ptr<IMessage> got(p.server->receive(1000));
        ASSERT_NE(got, nullptr) << i;
        EXPECT_EQ(std::string(got->getData()), std::to_string(i));
    }
    const auto start = Clock::now();
    EXPECT_EQ(p.server->receive(100), nullptr);
    // 90 rather than 100 leaves room for timer granularity.
    EXPECT_GE(msSince(start), 90);
}

TEST(Channel, ConnectGivesUpWithoutAClient) {
    std::unique_ptr<IChannel> server(kvNewChannel(uniqueName("ch").c_str(), 0, true));
    // A zero or negative timeout gives up at once when no client is waiting.
    EXPECT_FALSE(server->connect(0));
    EXPECT_FALSE(server->connect(-5));
    const auto start = Clock::now();
    EXPECT_FALSE(server->connect(1000));
    // The 1000 ms wait must take most of its timeout and still end well under 3000 ms.
    EXPECT_GE(msSince(start), 900);
    EXPECT_LT(msSince(start), 3000);
    EXPECT_FALSE(server->isConnected());
    TestMessage m("t", "d");
    EXPECT_FALSE(server->send(&m));
    EXPECT_EQ(server->receive(0), nullptr);

    // A client for a name with no server stays unconnected, and its send and receive fail.
    std::unique_ptr<IChannel> orphan(kvNewChannel(uniqueName("none").c_str(), 0, false));
    EXPECT_FALSE(orphan->isConnected());
    EXPECT_TRUE(orphan->connect(100)) << "a client has nothing to wait for";
    EXPECT_FALSE(orphan->send(&m));
    EXPECT_EQ(orphan->receive(10), nullptr);
    // A server given a null name cannot connect.
    EXPECT_FALSE(std::unique_ptr<IChannel>(kvNewChannel(nullptr, 0, true))->connect(10));
}

TEST(Channel, OneServerAndOneClientPerName) {
    const std::string name = uniqueName("ch");
    {
        std::unique_ptr<IChannel> first(kvNewChannel(name.c_str(), 0, true));
        // A second server under the same name.
        std::unique_ptr<IChannel> second(kvNewChannel(name.c_str(), 0, true));
        std::unique_ptr<IChannel> client(kvNewChannel(name.c_str(), 0, false));
        ASSERT_TRUE(client->isConnected());
        EXPECT_TRUE(first->connect(2000));
        // The first server took the only client, so the second times out.
        EXPECT_FALSE(second->connect(100));
        // While the server holds a client, another client for the name is refused.
        std::unique_ptr<IChannel> late(kvNewChannel(name.c_str(), 0, false));
        EXPECT_FALSE(late->isConnected()) << "the server has its client";
        expectArrives(*client, *first, TestMessage("t", "still the first"));
    }
    // Everything goes with the server: the name serves again.
    Pair again = connectedPair(name);
    expectArrives(*again.client, *again.server, TestMessage("t", "again"));
}

TEST(Channel, SendingToAPeerThatHasGoneFails) {
    Pair p = connectedPair(uniqueName("ch"));
    // Destroying only the server leaves the client object alive; its send must now fail, and its
    // receive returns null after 50 ms.
    p.server.reset();
    TestMessage m("t", "lost");
    EXPECT_FALSE(p.client->send(&m));
    EXPECT_EQ(p.client->receive(50), nullptr);
}

// A client written against the wire layout alone: frames are a little-endian type
// length and data size, then the type and the data.
class RawClient {
public:
    // Opens the two semaphores without creating them, so the server must already exist, then
    // connects a seqpacket socket to the per-user path under /tmp. Posting master only after every
    // step succeeded announces the client to the server, which the test then accepts with
    // server->connect.
    explicit RawClient(const std::string& name) {
        master_ = sem_open(("/" + name + "_mst").c_str(), 0);
        slave_ = sem_open(("/" + name + "_slv").c_str(), 0);
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = "/tmp/kvipc-" + std::to_string(getuid()) + "/" + name;
        // Copies at most one byte fewer than sun_path holds; the zeroed address keeps an over-long
        // path terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // Each handle keeps its failure value unless opened, so the destructor closes only what
        // was opened.
        ok_ = master_ != SEM_FAILED && slave_ != SEM_FAILED && fd_ >= 0 &&
              ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (ok_) sem_post(master_);
    }
    ~RawClient() {
        if (fd_ >= 0) close(fd_);
        if (master_ != SEM_FAILED) sem_close(master_);
        if (slave_ != SEM_FAILED) sem_close(slave_);
    }
    bool ok() const { return ok_; }
    void sendRaw(const std::string& bytes) {
        // MSG_NOSIGNAL turns writing to a closed peer into an error instead of a SIGPIPE that
        // would end the test process; a seqpacket send goes as one record, and the master post
        // tells the server a frame is waiting.
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        sem_post(master_);
    }
    std::string receiveRaw() {
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 5;
        // Waits up to 5 s for the server's signal and returns a marker string instead of failing,
        // so the EXPECT_EQ shows what happened.
        if (sem_timedwait(slave_, &deadline) != 0) return "(no signal)";
        char buffer[256];
        // The signal should mean the packet is already queued, hence no waiting; one recv takes
        // one whole packet, and 256 bytes holds every frame sent here.
        const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        return got < 0 ? "(nothing)" : std::string(buffer, static_cast<size_t>(got));
    }
    // Byte i of each length is (v >> 8i) & 0xFF, lowest byte first; frame(2, 3, "abxyz") gives
    // 0x02 and seven zero bytes, 0x03 and seven zero bytes, then abxyz, 21 bytes in all.
    static std::string frame(uint64_t typeLength, uint64_t dataSize, const std::string& rest) {
        std::string out;
        for (uint64_t v : {typeLength, dataSize})
            for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        return out + rest;
    }

private:
    sem_t* master_ = SEM_FAILED;
    sem_t* slave_ = SEM_FAILED;
    int fd_ = -1;
    bool ok_ = false;
};

TEST(Channel, FramesFollowTheWireLayoutAndGarbageIsRefused) {
    const std::string name = uniqueName("ch");
    std::unique_ptr<IChannel> server(kvNewChannel(name.c_str(), 0, true));
    RawClient raw(name);
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(server->connect(2000));

    TestMessage empty("", "");
    ASSERT_TRUE(server->send(&empty));
    // An empty message is just the two zero lengths, 16 zero bytes.
    EXPECT_EQ(raw.receiveRaw(), std::string(16, '\0'));
    TestMessage small("ab", "xyz");
    ASSERT_TRUE(server->send(&small));
    EXPECT_EQ(raw.receiveRaw(), RawClient::frame(2, 3, "abxyz"));

    raw.sendRaw(RawClient::frame(3, 2, "abcxy"));
    std::unique_ptr<IMessage> got(server->receive(1000));
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->getType(), "abc");
    EXPECT_EQ(std::string(got->getData(), got->getSize()), "xy");

    // Ten bytes, six short of the 16-byte header.
    raw.sendRaw(std::string(10, 'x'));
    EXPECT_EQ(server->receive(1000), nullptr) << "shorter than a header";
    // A type length of 2^60.
    raw.sendRaw(RawClient::frame(uint64_t(1) << 60, 0, "t"));
    EXPECT_EQ(server->receive(1000), nullptr) << "an announced length no one could hold";
    // A valid header followed by five bytes beyond the announced sizes.
    raw.sendRaw(RawClient::frame(1, 1, "tdEXTRA"));
    EXPECT_EQ(server->receive(1000), nullptr) << "more bytes than announced";
    // A correct frame after the refused ones must still be delivered.
    raw.sendRaw(RawClient::frame(1, 1, "td"));
    got.reset(server->receive(1000));
    ASSERT_NE(got, nullptr) << "the channel goes on after refusing garbage";
    EXPECT_STREQ(got->getType(), "t");
}

// The other end in another process, which only agrees on the name.
TEST(Channel, CarriesMessagesToAnotherProcess) {
    const std::string name = uniqueName("ch");
    std::unique_ptr<IChannel> server(kvNewChannel(name.c_str(), 0, true));
    // The child is given only the command and the name.
    std::unique_ptr<IProcess> peer(kvCreateProcess(KV_CHILD_HELPER, ("channel-echo " + name).c_str()));
    ASSERT_TRUE(peer->start());
    // Long timeouts, as the child has to start before it connects.
    ASSERT_TRUE(server->connect(10000));
    TestMessage m("ICommand", std::string("a\0b", 3));
    ASSERT_TRUE(server->send(&m));
    std::unique_ptr<IMessage> reply(server->receive(10000));
    ASSERT_NE(reply, nullptr);
    // The reply's type is the sent type with "echo:" in front, and its data, NUL included, is
    // unchanged.
    EXPECT_STREQ(reply->getType(), "echo:ICommand");
    EXPECT_EQ(std::string(reply->getData(), reply->getSize()), std::string("a\0b", 3));
    ASSERT_TRUE(peer->waitFor(10000));
    // A zero exit code means the helper's own checks passed.
    EXPECT_EQ(peer->getExitCode(), 0u);
}

TEST(SharedChannel, ServesAnotherProcess) {
    const std::string name = uniqueName("chn");
    std::unique_ptr<ISharedChn> master(kvNewSharedChn(name.c_str(), 16, kvSharedWritable));
    ASSERT_TRUE(master->create());
    // The helper opens the same name with the same size, 16.
    std::unique_ptr<IProcess> peer(kvCreateProcess(KV_CHILD_HELPER, ("shared-echo " + name + " 16").c_str()));
    ASSERT_TRUE(peer->start());
    EXPECT_EQ(master->send("hello", 5, 1000), 5u);
    char buffer[16] = {};
    uint64_t received = 0;
    ASSERT_TRUE(master->receive(buffer, sizeof buffer, 10000, &received));
    // The reply comes back uppercased.
    EXPECT_EQ(std::string(buffer, 5), "HELLO");
    EXPECT_EQ(master->getWrittenSize(), 5u);
    ASSERT_TRUE(peer->waitFor(10000));
    EXPECT_EQ(peer->getExitCode(), 0u);
}

TEST(SharedMem, WriteClipsToTheSizeAndRecordsTheRequestedLength) {
    const std::string name = uniqueName("shm");
    std::unique_ptr<ISharedMem> creator(kvNewSharedMem(name.c_str(), 64, kvSharedWritable));
    std::unique_ptr<ISharedMem> opener(kvNewSharedMem(name.c_str(), 64, kvSharedWritable));
    // Opening fails before anyone has created the block.
    EXPECT_FALSE(opener->open()) << "nothing to open yet";
    ASSERT_TRUE(creator->create());
    ASSERT_TRUE(opener->open());
    // A second open on an already open object fails.
    EXPECT_FALSE(opener->open()) << "already open";
    EXPECT_STREQ(opener->getName(), name.c_str());
    EXPECT_EQ(opener->getSize(), 64u);

    std::vector<char> hundred(100);
    for (size_t i = 0; i < hundred.size(); ++i) hundred[i] = static_cast<char>(i + 1);
    // A 100-byte write into a 64-byte block stores and returns 64, yet the written-size header,
    // seen from the other view, records 100.
    EXPECT_EQ(creator->write(hundred.data(), 100, 1000), 64u);
    EXPECT_EQ(opener->getWrittenSize(), 100u);
    std::vector<char> back(200, 0);
    // The read stops at the block's 64 bytes despite 200 of room, so back[64] keeps its zero.
    EXPECT_EQ(opener->read(back.data(), 200, 1000), 64u);
    EXPECT_EQ(std::memcmp(back.data(), hundred.data(), 64), 0);
    EXPECT_EQ(back[64], 0);

    // The unguarded copies leave the header alone.
    EXPECT_EQ(opener->copyIn("xyz", 3), 3u);
    // The recorded length stays at the 100 of the guarded write.
    EXPECT_EQ(creator->getWrittenSize(), 100u);
    char three[3];
    EXPECT_EQ(creator->copyOut(three, 3), 3u);
    EXPECT_EQ(std::string(three, 3), "xyz");

    // Asking for 65 bytes of a 64-byte block fails; flags 0 give a view that, as the next test
    // shows, cannot be written.
    std::unique_ptr<ISharedMem> larger(kvNewSharedMem(name.c_str(), 65, 0));
    EXPECT_FALSE(larger->open()) << "a block smaller than asked for";

    // After the creator closes, the name can no longer be opened, but the opener's existing view
    // still reads.
    creator->close();
    EXPECT_FALSE(creator->isOpen());
    std::unique_ptr<ISharedMem> late(kvNewSharedMem(name.c_str(), 64, 0));
    EXPECT_FALSE(late->open()) << "the creator took the name with it";
    EXPECT_EQ(opener->read(back.data(), 1, 1000), 1u) << "an open view stays usable";
}

TEST(SharedMem, ReadOnlyMappingIsNotWritten) {
    const std::string name = uniqueName("shm");
    std::unique_ptr<ISharedMem> writer(kvNewSharedMem(name.c_str(), 16, kvSharedWritable));
    std::unique_ptr<ISharedMem> reader(kvNewSharedMem(name.c_str(), 16, 0));
    ASSERT_TRUE(writer->create());
    ASSERT_TRUE(reader->open());
    EXPECT_EQ(writer->write("hello", 5, 1000), 5u);
    // Through the read-only view both the guarded write and copyIn store nothing and return 0.
    EXPECT_EQ(reader->write("HELLO", 5, 1000), 0u);
    EXPECT_EQ(reader->copyIn("HELLO", 5), 0u);
    char text[5];
    EXPECT_EQ(reader->read(text, 5, 1000), 5u);
    EXPECT_EQ(std::string(text, 5), "hello");
    std::unique_ptr<ISharedMem> unopened(kvNewSharedMem(name.c_str(), 16, kvSharedWritable));
    // An object never created or opened reads and writes nothing.
    EXPECT_EQ(unopened->write("x", 1, 0), 0u);
    EXPECT_EQ(unopened->read(text, 1, 0), 0u);
}

TEST(SharedMem, NamedMutexTellsAManagedThreadOfItsCriticalSection) {
    const std::string name = uniqueName("shm");
    std::unique_ptr<ISharedMem> block(kvNewSharedMem(name.c_str(), 8, kvSharedWritable));
    ASSERT_TRUE(block->create());
    RecordingThread self;
    // Once the calling thread is registered, each guarded write and read calls its enterCritical
    // and leaveCritical once and copyIn none, giving 2 and 2.
    kvRegisterThread(&self);
    char byte = 'x';
    EXPECT_EQ(block->write(&byte, 1, 1000), 1u);
    EXPECT_EQ(block->read(&byte, 1, 1000), 1u);
    EXPECT_EQ(block->copyIn(&byte, 1), 1u) << "the unguarded copy takes no mutex";
    kvReleaseThread(&self);
    EXPECT_EQ(self.entered, 2);
    EXPECT_EQ(self.left, 2);
}

TEST(SharedChannel, SignalsThePeerEachWay) {
    const std::string name = uniqueName("chn");
    std::unique_ptr<ISharedChn> master(kvNewSharedChn(name.c_str(), 32, kvSharedWritable));
    std::unique_ptr<ISharedChn> slave(kvNewSharedChn(name.c_str(), 32, kvSharedWritable));
    ASSERT_TRUE(master->create());
    ASSERT_TRUE(slave->open());
    char buffer[64] = {};
    uint64_t received = 99;
    // Nothing sent yet: receive times out and overwrites the 99 with 0.
    EXPECT_FALSE(slave->receive(buffer, sizeof buffer, 50, &received));
    EXPECT_EQ(received, 0u);

    bool gotIt = false;
    // The reader waits first, so the send below must wake it.
    std::thread reader([&] { gotIt = slave->receive(buffer, sizeof buffer, 5000, &received); });
    EXPECT_EQ(master->send("ping", 4, 1000), 4u);
    reader.join();
    EXPECT_TRUE(gotIt);
    // Only at least 4 bytes are required.
    EXPECT_GE(received, 4u);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_TRUE(slave->isAvailable());

    // The master is not woken by its own send; a zero timeout and a null count pointer are
    // accepted.
    EXPECT_FALSE(master->receive(buffer, sizeof buffer, 0, nullptr)) << "its own send is not for it";
    const std::string long40(40, 'L');
    // A 40-byte send into the 32-byte block keeps and returns 32.
    EXPECT_EQ(slave->send(long40.data(), 40, 1000), 32u);
    EXPECT_FALSE(master->isAvailable()) << "40 bytes asked for, 32 kept";
    EXPECT_TRUE(master->receive(buffer, sizeof buffer, 1000, &received));
    EXPECT_EQ(received, 32u);
}

}  // namespace
