/*
 * Reads status command trees from files or memory with the flat binary pre-parser, and brings
 * trees written by older versions up to the current layout. It also explains in words why some
 * bytes are not a usable status. A reader returns the root, which the caller owns.
 * upgradeStatusRoot then finds RSPSRF_STATUS inside it, rewrites the tree in place according to
 * its version, and returns a pointer the root still owns, which is why readStatus clones the
 * status before the root is freed. The problem functions run the same reading and upgrade on a
 * stream and turn the outcome into a message, empty when the bytes are a binary status.
 */
#include <modellib/statusfile.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <cmdlib/preparser.h>
#include <cmdlib/typedread.h>
#include <kvbase/asciicase.h>

namespace modellib {

ICommand* readStatusRoot(const char* path) {
    std::unique_ptr<IPreParser> reader(newPreParser("flatBinary", nullptr));
    return readStatusRoot(path, reader.get());
}

namespace {

// Reads bytes held in memory as a stream, without copying them.
class MemoryBuffer : public std::streambuf {
public:
    // The stream only reads, so casting away const does not let it change the bytes. The bytes
    // must outlive the buffer.
    MemoryBuffer(const void* bytes, size_t size) {
        char* begin = const_cast<char*>(static_cast<const char*>(bytes));
        setg(begin, begin, begin + size);
    }

protected:
    // The readers look ahead and go back.
    pos_type seekoff(off_type offset, std::ios_base::seekdir from, std::ios_base::openmode) override {
        // Turns a relative seek into an absolute one: in 10 bytes with 4 already read, seeking -2
        // from cur asks seekpos for position 2.
        const off_type base = from == std::ios_base::beg   ? 0
                              : from == std::ios_base::cur ? gptr() - eback()
                                                           : egptr() - eback();
        return seekpos(pos_type(base + offset), std::ios_base::in);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode) override {
        const off_type at = position;
        // Positions from 0 up to and including the size are allowed, the size meaning the end. Any
        // other position fails with -1 and leaves the read position where it was.
        if (at < 0 || at > egptr() - eback()) return pos_type(off_type(-1));
        setg(eback(), eback() + at, egptr());
        return position;
    }
};

}  // namespace

ICommand* readStatusRootFromMemory(const void* bytes, size_t size) {
    // Null bytes are accepted only with size 0, which reads as an empty stream.
    if (!bytes && size > 0) return nullptr;
    std::unique_ptr<IPreParser> reader(newPreParser("flatBinary", nullptr));
    if (!reader) return nullptr;
    MemoryBuffer buffer(bytes, size);
    std::istream in(&buffer);
    // The root is returned even when nothing was read, so an empty tree, not null, marks bytes
    // that hold no commands. The caller owns it.
    ICommand* root = newCommand(nullptr, nullptr);
    // Bytes that cannot start a command are no status; reading them would only take time.
    if (startsWithBinaryCommand(in)) reader->readCommands(in, root);
    return root;
}

std::string statusMemoryProblem(const void* bytes, size_t size) {
    // Unlike readStatusRootFromMemory, zero bytes are reported here as a problem.
    if (!bytes || size == 0) return "no bytes given";
    MemoryBuffer buffer(bytes, size);
    std::istream in(&buffer);
    return statusStreamProblem(in);
}

ICommand* readStatusRoot(const char* path, IPreParser* reader) {
    struct stat info;
    // A null path or reader, or a path stat cannot reach, gives null. Past that point the caller
    // owns the returned root even if it stays empty.
    if (!path || !reader || stat(path, &info) != 0) return nullptr;
    if (S_ISDIR(info.st_mode)) return nullptr;  // opens, but cannot be read
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    ICommand* root = newCommand(nullptr, nullptr);
    reader->readCommands(in, root);
    return root;
}

namespace {

bool kindIs(const ICommand* command, const char* kind) {
    // A command without a kind matches nothing, and the comparison ignores ASCII case.
    return command->getKind() && kv::asciiCaseEqual(command->getKind(), kind);
}

bool hasLongOutputSubKind(const ICommand* command) {
    return kindIs(command, "OUTPUT_CREATE") && command->getSubKind() && std::strlen(command->getSubKind()) > 6;
}

// Output sub-kinds were longer before 3000 ("DoubleVector"); they keep their first six
// characters. A sub-kind is fixed when a command is made, so such an output is replaced
// by a copy, and the node's children are put back in their order.
void shortenOutputSubKinds(ICommand* node) {
    // The children are gathered before any is removed, since removing shifts the indices. All of
    // them are then taken out and added back, so replaced ones keep their place.
    std::vector<ICommand*> children;
    bool any = false;
    for (size_t i = 0; i < node->getNCommands(); ++i) {
        children.push_back(node->getCommand(i));
        any = any || hasLongOutputSubKind(children.back());
    }
    if (!any) return;
    for (ICommand* child : children) node->removeCommand(child);
    for (ICommand* child : children) {
        if (!hasLongOutputSubKind(child)) {
            node->addCommand(child);
            continue;
        }
        // The copy keeps the kind and the first six characters of the sub-kind, with clones of
        // every property and child, and the original is deleted once copied.
        ICommand* shortened = newCommand(child->getKind(), std::string(child->getSubKind(), 6).c_str());
        for (size_t p = 0; p < child->getNProperties(); ++p) shortened->addProperty(child->getProperty(p)->clone());
        for (size_t c = 0; c < child->getNCommands(); ++c) shortened->addCommand(child->getCommand(c)->clone());
        delete child;
        node->addCommand(shortened);
    }
}

template <typename Visit>
void forEachChildOfKind(const ICommand* command, const char* kind, Visit visit) {
    for (size_t i = 0; i < command->getNCommands(); ++i)
        if (kindIs(command->getCommand(i), kind)) visit(command->getCommand(i));
}

}  // namespace

// Turns the node's list of input names into one INPUT_CREATE per name. A node that already has an
// INPUT_CREATE, or whose list is empty or missing, is left alone, so a second run adds nothing.
// For node f, input 2 gets using f_i2; an unnamed node gives _i2.
void upgradeInputList(ICommand* root) {
    ICommand* node = root->findCommand("EVALNODE_CREATE", 0, false);
    if (!node) return;
    const char* nodeName = cmd::readString(node, "name");
    const IProperty* inputs = cmd::typedProperty(node, "inputs", PT_VSTRING);
    if (!inputs || inputs->getSize() == 0 || node->findCommand("INPUT_CREATE", 0, false)) return;

    for (size_t k = 0; k < inputs->getSize(); ++k) {
        ICommand* input = newCommand("INPUT_CREATE", "Double");
        input->addProperty(newStringProperty("name", cmd::textOf(inputs, k)));
        const std::string using_ = std::string(nodeName ? nodeName : "") + "_i" + std::to_string(k);
        input->addProperty(newStringProperty("using", using_.c_str()));
        node->addCommand(input);
    }
    // Output sub-kinds are shortened only on this path, after the inputs were added.
    shortenOutputSubKinds(node);
}

// Moves the first eval node's inputs, outputs, name and method settings into a new MODEL_INFO
// under the status. It records the counts on both commands, stores the method's sub-kind as
// factory, then deletes the node. Everything taken is cloned because the node is deleted at the
// end. Without a status or a method, nothing changes.
void upgradeModelInfo(ICommand* root) {
    ICommand* status = root->findCommand("RSPSRF_STATUS", 0, false);
    ICommand* node = root->findCommand("EVALNODE_CREATE", 0, false);
    ICommand* method = node ? node->findCommand("METHOD_CREATE", 0, false) : nullptr;
    if (!status || !method) return;

    ICommand* info = newCommand("MODEL_INFO", nullptr);
    status->addCommand(info);
    for (const char* kind : {"INPUT_CREATE", "OUTPUT_CREATE"}) {
        int32_t count = 0;
        forEachChildOfKind(node, kind, [&](const ICommand* child) {
            info->addCommand(child->clone());
            ++count;
        });
        // The loop has only two kinds, so the first letter is enough to pick the count's name.
        const char* countName = kind[0] == 'I' ? "nInputs" : "nOutputs";
        status->addProperty(newInt32Property(countName, count));
        info->addProperty(newInt32Property(countName, count));
    }
    if (const IProperty* name = node->findProperty("name", 0, false)) info->addProperty(name->clone());
    status->addProperty(newStringProperty("factory", method->getSubKind()));
    for (size_t i = 0; i < method->getNCommands(); ++i) info->addCommand(method->getCommand(i)->clone());
    for (size_t i = 0; i < method->getNProperties(); ++i) info->addProperty(method->getProperty(i)->clone());

    root->removeCommand(node);
    delete node;
}

// When coeffs holds exactly one value per evaluator parameter, one PARAMETER is made per
// coefficient, carrying the evaluator's name, unbounded min and max, and the coefficient as its
// value. Otherwise existing PARAMETER children only gain a name, looked up by their position.
void upgradeParameters(ICommand* status, const kvRss::IEvaluator& evaluator) {
    ICommand* parameters = status ? status->findCommand("PARAMETERS_DATA", 0, false) : nullptr;
    if (!parameters) return;
    const size_t count = evaluator.getNParameters();
    const IProperty* coeffs = cmd::typedProperty(parameters, "coeffs", PT_VDOUBLE);
    if (coeffs && coeffs->getSize() == count) {
        const double* values = cmd::valuesOf<double>(coeffs);
        for (size_t k = 0; k < count; ++k) {
            ICommand* parameter = newCommand("PARAMETER", nullptr);
            parameters->addCommand(parameter);
            const char* name = evaluator.getParameterName(k);
            parameter->addProperty(newStringProperty("name", name ? name : ""));
            parameter->addProperty(newDoubleProperty("min", std::numeric_limits<double>::lowest()));
            parameter->addProperty(newDoubleProperty("max", std::numeric_limits<double>::max()));
            parameter->addProperty(newDoubleProperty("value", values[k]));
        }
        return;
    }
    // A position the formula has no parameter for gets no name; the restore then refuses
    // the entry instead of guessing.
    forEachChildOfKind(parameters, "PARAMETER", [&](ICommand* parameter) {
        int32_t position = -1;
        // An entry without a readable, non-negative position is skipped.
        if (!cmd::readInt(parameter, "position", position) || position < 0) return;
        if (const char* name = evaluator.getParameterName(static_cast<size_t>(position)))
            parameter->addProperty(newStringProperty("name", name));
    });
}

// Null when the root is null or holds no RSPSRF_STATUS with a readable version. The input list is
// upgraded before the model info, because the latter copies the INPUT_CREATE commands the former
// makes and then deletes their node. version receives the file's own version, not the upgraded
// one.
ICommand* upgradeStatusRoot(ICommand* root, int32_t* version) {
    if (!root) return nullptr;
    ICommand* status = root->findCommand("RSPSRF_STATUS", 0, false);
    int32_t fileVersion = 0;
    if (!status || !cmd::readInt(status, "version", fileVersion)) return nullptr;
    if (fileVersion < 3000) upgradeInputList(root);
    if (fileVersion < kStatusVersion) upgradeModelInfo(root);
    if (version) *version = fileVersion;
    return status;
}

namespace {

// Whether the first bytes of the stream could be text: no NUL and no control character but
// white space. The stream is put back at its start.
bool startsLikeText(std::istream& in) {
    // Reads up to 4096 bytes. clear resets the end-of-file flag a shorter stream sets, so that
    // seekg can rewind. Every byte from 0x20 upward, including all above 0x7F, passes.
    char head[4096];
    in.read(head, sizeof head);
    const std::streamsize count = in.gcount();
    in.clear();
    in.seekg(0);
    for (std::streamsize i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(head[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    }
    return true;
}

}  // namespace

std::string statusFileProblem(const char* path) {
    if (!path || !*path) return "no file name given";
    struct stat info;
    if (stat(path, &info) != 0) return std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
    std::ifstream in(path, std::ios::binary);
    // If the stream fails without setting errno, the answer falls back to the message for EACCES.
    if (!in) return std::strerror(errno ? errno : EACCES);
    return statusStreamProblem(in);
}

std::string statusStreamProblem(std::istream& in) {
    // An empty string means a binary status; every other answer is a sentence for the user.
    if (in.peek() == std::char_traits<char>::eof()) return "the file is empty";
    // A status file in the text form reads as one with the text reader; bytes that cannot
    // start either form end the question there (an endless input such as /dev/zero would
    // otherwise be read as one endless line).
    const bool binary = startsWithBinaryCommand(in);
    if (!binary && !startsLikeText(in))
        return "it is not a status file (neither the binary nor the text form of a command file)";
    // The reader reports to a logger nobody has: what it finds wrong with a foreign file is
    // summed up in the answer, not logged line by line.
    std::unique_ptr<IPreParser> reader(newPreParser(binary ? "flatBinary" : "flatAscii", "modellib.statusprobe"));
    std::unique_ptr<ICommand> root(newCommand(nullptr, nullptr));
    // A reader that could not be made leaves the root empty, which ends in the not-a-status answer
    // below.
    if (reader) reader->readCommands(in, root.get());
    // A text-form file that parses as a status is still reported, with a way to convert it,
    // because readStatusRoot reads only the binary form.
    if (upgradeStatusRoot(root.get())) {
        if (!binary)
            return "it is a status file in the text form; the programs read the binary form (convert it with "
                   "cmdconvert)";
        return "";
    }
    if (binary) return "it is a command file, but not a status file (it has no RSPSRF_STATUS command with a version)";
    return "it is not a status file (neither the binary nor the text form of a command file)";
}

ICommand* readStatus(const char* path) {
    std::unique_ptr<ICommand> root(readStatusRoot(path));
    // The status lives inside root, which is freed on return, so it is cloned; the caller owns the
    // copy.
    ICommand* status = upgradeStatusRoot(root.get());
    return status ? status->clone() : nullptr;
}

}  // namespace modellib
