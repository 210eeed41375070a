// A child program for the process and channel tests: reports what it was started with,
// or answers on a channel.
//   env FILE | cwd FILE | args FILE ARG... | exit N | sleep | group PIDFILE
//   channel-echo NAME | shared-echo NAME SIZE
// Reports are written to FILE.tmp and renamed, so a file that exists is complete.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <oslib/ipc.h>

extern char** environ;

namespace {
void report(const std::string& file, const std::string& text) {
    {
        std::ofstream out(file + ".tmp");
        out << text;
    }
    std::rename((file + ".tmp").c_str(), file.c_str());
}
class Message : public sys::ipc::IMessage {
public:
    Message(std::string type, std::string data) : type_(std::move(type)), data_(std::move(data)) {}
    const char* getType() const override { return type_.c_str(); }
    const char* getData() const override { return data_.c_str(); }
    uint64_t getSize() const override { return data_.size(); }

private:
    std::string type_, data_;
};

// Sends back what arrives, its type marked; exits 0 when that worked.
int channelEcho(const char* name) {
    std::unique_ptr<sys::ipc::IChannel> channel(kvNewChannel(name, 0, false));
    if (!channel->isConnected()) return 10;
    std::unique_ptr<sys::ipc::IMessage> got(channel->receive(10000));
    if (!got) return 11;
    Message reply(std::string("echo:") + got->getType(), std::string(got->getData(), got->getSize()));
    return channel->send(&reply) ? 0 : 12;
}

int sharedEcho(const char* name, uint64_t size) {
    std::unique_ptr<sys::ipc::ISharedChn> channel(kvNewSharedChn(name, size, kvSharedWritable));
    if (!channel->open()) return 20;
    std::string buffer(size, '\0');
    uint64_t received = 0;
    if (!channel->receive(buffer.data(), size, 10000, &received)) return 21;
    for (char& c : buffer) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return channel->send(buffer.data(), channel->getWrittenSize(), 10000) ? 0 : 22;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    const std::string mode = argv[1];
    if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
    if (mode == "sleep") {
        for (;;) pause();
    }
    if (argc < 3) return 101;
    if (mode == "channel-echo") return channelEcho(argv[2]);
    if (mode == "shared-echo" && argc > 3) return sharedEcho(argv[2], std::strtoull(argv[3], nullptr, 10));
    const std::string file = argv[2];
    std::string text;
    if (mode == "env") {
        for (char** e = environ; *e; ++e) text += std::string(*e) + "\n";
    } else if (mode == "cwd") {
        char buf[4096];
        text = getcwd(buf, sizeof buf) ? buf : "?";
    } else if (mode == "args") {
        for (int i = 3; i < argc; ++i) text += std::string(argv[i]) + "\n";
    } else if (mode == "group") {
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            for (;;) pause();
        }
        report(file, std::to_string(grandchild));
        for (;;) pause();
    } else {
        return 102;
    }
    report(file, text);
    return 0;
}
