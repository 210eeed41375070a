// Commands and properties on any standard stream, and commands as messages.

#include <cstring>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>

#include <cmdlib/marshal.h>
#include <kvbase/asciicase.h>

#include "kvpacker.h"

namespace {

class KvCmdMessage final : public virtual sys::ipc::IMessage {
public:
    // The bytes are copied and followed by a '\0' that size_ does not count.
    explicit KvCmdMessage(const std::string& bytes) : size_(bytes.size()), data_(new char[bytes.size() + 1]) {
        std::memcpy(data_.get(), bytes.data(), bytes.size());
        data_[bytes.size()] = '\0';
    }
    const char* getType() const override { return "ICommand"; }
    const char* getData() const override { return data_.get(); }
    uint64_t getSize() const override { return size_; }

private:
    uint64_t size_;
    std::unique_ptr<char[]> data_;
};

// Reads a message's bytes in place instead of copying them into a string stream.
class MemoryBuffer final : public std::streambuf {
public:
    // The buffer has only a get area, so the const data is read through it but never written.
    MemoryBuffer(const char* data, size_t size) {
        char* begin = const_cast<char*>(data);
        setg(begin, begin, begin + size);
    }

protected:
    // Seeking lets room() measure what is left of a message, so large blocks get a firm answer
    // instead of being staged piece by piece.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
        if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
        const off_type base = dir == std::ios_base::beg   ? 0
                              : dir == std::ios_base::cur ? gptr() - eback()
                                                          : egptr() - eback();
        const off_type target = base + off;
        // Targets outside the message are refused. With 100 bytes, a seek to offset 100 gives the
        // end, and 101 fails.
        if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }
};

}  // namespace

extern "C" {

bool packCommand(std::ostream* out, ICommand* command) {
    if (!out || !command) return false;
    mrs::KvCmdPacker packer(*out);
    return packer.pack(command);
}

ICommand* unpackCommand(std::istream* in) {
    if (!in) return nullptr;
    mrs::KvCmdUnpacker unpacker(*in);
    ICommand* command = nullptr;
    // The result is ignored: a command cut short after its header is still returned, and one that
    // failed in its header is returned as null.
    unpacker.unpack(&command);
    return command;
}

bool packProperty(std::ostream* out, IProperty* property) {
    if (!out || !property) return false;
    mrs::KvCmdPacker packer(*out);
    return packer.pack(property);
}

IProperty* unpackProperty(std::istream* in) {
    if (!in) return nullptr;
    mrs::KvCmdUnpacker unpacker(*in);
    IProperty* property = nullptr;
    unpacker.unpack(&property);
    return property;
}

sys::ipc::IMessage* commandToMessage(ICommand* command) {
    if (!command) return nullptr;
    std::ostringstream out;
    mrs::KvCmdPacker packer(out);
    if (!packer.pack(command)) return nullptr;
    // A message is built only when the whole tree packed, so a tree that cannot be encoded gives
    // null.
    return new KvCmdMessage(out.str());
}

ICommand* commandFromMessage(sys::ipc::IMessage* message) {
    // The type name is compared by ASCII letters without regard to case.
    if (!message || !message->getType() || !kv::asciiCaseEqual(message->getType(), "ICommand")) return nullptr;
    const char* data = message->getData();
    const uint64_t size = message->getSize();
    if (!data && size > 0) return nullptr;
    // Null data with size 0 reads as an empty stream, so the header read fails and the result is
    // null.
    MemoryBuffer buffer(data ? data : "", data ? static_cast<size_t>(size) : 0);
    std::istream in(&buffer);
    mrs::KvCmdUnpacker unpacker(in);
    ICommand* command = nullptr;
    unpacker.unpack(&command);
    return command;
}
}
