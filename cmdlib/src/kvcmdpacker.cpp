// Commands and properties in the tagged layout, built from the primitive items.

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include <cmdlib/preparser.h>

#include "kvpacker.h"
#include "properties.h"

namespace mrs {

namespace {

// This is the largest length or element count the int32 counts of the layout can carry.
constexpr int32_t kMaxCount = INT32_MAX;

// Owns what the unpacker hands out until it is passed on.
template <typename T>
struct Owned {
    // The pointer is freed with delete[], so it may only hold arrays the unpacker allocated with
    // new[].
    T* p = nullptr;
    ~Owned() { delete[] p; }
};

}  // namespace

namespace {

bool fitsCount(size_t n) { return n <= static_cast<size_t>(kMaxCount); }

// A null string fits, because packCString writes it as an empty string.
bool fitsString(const char* text) { return !text || fitsCount(std::strlen(text)); }

}  // namespace

// Scalars need a value pointer. Sets need a count within int32 and data whenever they are not
// empty. String sets check each element's length.
bool isPackable(IProperty* property) {
    if (!property || !fitsString(property->getName())) return false;
    const size_t size = property->getSize();
    switch (property->getType()) {
        case PT_DOUBLE:
        case PT_INT:
        case PT_BOOL:
        case PT_LONG:
            return property->getValue(0) != nullptr;
        case PT_STRING:
            return fitsString(static_cast<const char*>(property->getValue(0)));
        case PT_VDOUBLE:
        case PT_VINT:
        case PT_VBOOL:
        case PT_VLONG:
            return fitsCount(size) && (size == 0 || property->getValue(0) != nullptr);
        case PT_VSTRING:
            if (!fitsCount(size)) return false;
            for (size_t i = 0; i < size; ++i)
                if (!fitsString(static_cast<const char*>(property->getValue(i)))) return false;
            return true;
    }
    // An unknown type code is refused here, so packOne never meets one.
    return false;
}

// The walk mirrors packOne without recursion, so the whole tree is checked before packOne writes
// any byte.
bool isPackable(ICommand* command) {
    std::vector<ICommand*> pending{command};
    while (!pending.empty()) {
        ICommand* c = pending.back();
        pending.pop_back();
        if (!c || !fitsString(c->getKind()) || !fitsString(c->getSubKind())) return false;
        const size_t nProperties = c->getNProperties();
        const size_t nChildren = c->getNCommands();
        if (!fitsCount(nProperties) || !fitsCount(nChildren)) return false;
        for (size_t i = 0; i < nProperties; ++i)
            if (!isPackable(c->getProperty(i))) return false;
        for (size_t i = 0; i < nChildren; ++i) pending.push_back(c->getCommand(i));
    }
    return true;
}

bool KvCmdPacker::pack(IProperty* property) { return isPackable(property) && packOne(property); }

bool KvCmdPacker::pack(ICommand* command) { return isPackable(command) && packOne(command); }

bool KvCmdPacker::packOne(IProperty* property) {
    // isPackable has already capped the size at INT32_MAX, so this cast keeps the value.
    const auto size = static_cast<int32_t>(property->getSize());
    // Empty sets pass null data, and packArray then writes a zero count with no elements.
    const void* first = size > 0 ? property->getValue(0) : nullptr;
    // Each property is written as the object tag, the class name, the body tag, its name and its
    // type code, followed by the value item that the switch selects.
    if (!packTag(TAG_OBJECT) || !packCString("IProperty") || !packTag(TAG_BODY) || !packCString(property->getName()) ||
        !packInt32(static_cast<int32_t>(property->getType())))
        return false;
    switch (property->getType()) {
        case PT_DOUBLE:
            return packDouble(*static_cast<const double*>(property->getValue(0)));
        case PT_INT:
            return packInt32(*static_cast<const int32_t*>(property->getValue(0)));
        case PT_LONG:
            return packInt64(*static_cast<const int64_t*>(property->getValue(0)));
        case PT_BOOL:
            // Any non-zero byte is written as 1, so the output holds only 0 or 1.
            return packByte(*static_cast<const uint8_t*>(property->getValue(0)) != 0 ? 1 : 0);
        case PT_STRING:
            return packCString(static_cast<const char*>(property->getValue(0)));
        case PT_VDOUBLE:
            return packDoubles(static_cast<const double*>(first), size);
        case PT_VINT:
            return packInt32s(static_cast<const int32_t*>(first), size);
        case PT_VLONG:
            return packInt64s(static_cast<const int64_t*>(first), size);
        case PT_VBOOL:
            return packBytes(static_cast<const uint8_t*>(first), size);
        case PT_VSTRING:
            // A string set is a count item followed by one string item per element; a null element
            // is written as an empty string.
            if (!packInt32(size)) return false;
            for (int32_t i = 0; i < size; ++i)
                if (!packCString(static_cast<const char*>(property->getValue(static_cast<size_t>(i))))) return false;
            return true;
    }
    return false;
}

bool KvCmdPacker::packOne(ICommand* command) {
    // Depth first, children in order, without recursion: trees built in code may be deeper
    // than any file holds.
    std::vector<ICommand*> pending{command};
    while (!pending.empty()) {
        ICommand* c = pending.back();
        pending.pop_back();
        const size_t nProperties = c->getNProperties();
        const size_t nChildren = c->getNCommands();
        // The command header is followed by all its properties. Its children come after that, each
        // as a full command of its own, before the next sibling of this command.
        if (!packTag(TAG_OBJECT) || !packCString("ICommand") || !packTag(TAG_BODY) || !packCString(c->getKind()) ||
            !packCString(c->getSubKind()) || !packInt32(static_cast<int32_t>(nProperties)) ||
            !packInt32(static_cast<int32_t>(nChildren)))
            return false;
        for (size_t i = 0; i < nProperties; ++i)
            if (!packOne(c->getProperty(i))) return false;
        // Children are pushed last to first, so child 0 is popped next. With children A, B and C
        // the push order is C, B, A; A's own children then land above B, so A's whole subtree is
        // written before B.
        for (size_t i = nChildren; i-- > 0;) pending.push_back(c->getCommand(i));
    }
    return true;
}

// ---------------------------------------------------------------- class unpackers

bool KvCmdUnpacker::expectClass(const char* name) {
    Owned<char> text;
    int32_t length = 0;
    if (!expectTag(TAG_OBJECT) || !unpackString(&text.p, &length)) return false;
    // Byte for byte: the class names are case-sensitive.
    return static_cast<size_t>(length) == std::strlen(name) && std::memcmp(text.p, name, length) == 0 &&
           expectTag(TAG_BODY);
}

// The array is read through the member pointer, and ownership then passes to adopt inside a
// unique_ptr. A zero count hands over a null array with count 0.
template <typename T, typename Unpack, typename Adopt>
IProperty* KvCmdUnpacker::unpackSet(const char* name, Unpack unpackArray, Adopt adopt) {
    T* values = nullptr;
    int32_t count = 0;
    if (!(this->*unpackArray)(&values, &count)) return nullptr;
    return adopt(name, static_cast<size_t>(count), std::unique_ptr<T[]>(values));
}

// The property name and type code are read first, then one value item for that type. An unknown
// code or a bad value yields false, and the name is freed by Owned.
bool KvCmdUnpacker::unpack(IProperty** property) {
    *property = nullptr;
    Owned<char> name;
    int32_t type = -1;
    if (!expectClass("IProperty") || !unpackCString(&name.p) || !unpackInt32(&type)) return false;

    IProperty* made = nullptr;
    switch (type) {
        case PT_DOUBLE: {
            double v;
            if (unpackDouble(&v)) made = newDoubleProperty(name.p, v);
            break;
        }
        case PT_INT: {
            int32_t v;
            if (unpackInt32(&v)) made = newInt32Property(name.p, v);
            break;
        }
        case PT_LONG: {
            int64_t v;
            if (unpackInt64(&v)) made = newInt64Property(name.p, v);
            break;
        }
        case PT_BOOL: {
            uint8_t v;
            if (unpackByte(&v)) made = newBoolProperty(name.p, v != 0);
            break;
        }
        case PT_STRING: {
            Owned<char> v;
            // v is freed when the case ends, whether or not the property was made.
            if (unpackCString(&v.p)) made = newStringProperty(name.p, v.p);
            break;
        }
        // Numeric sets keep the array they were read into: one pass over the data.
        case PT_VDOUBLE:
            made = unpackSet<double>(name.p, &KvUnpacker::unpackDoubles, adoptDoubleSetProperty);
            break;
        case PT_VINT:
            made = unpackSet<int32_t>(name.p, &KvUnpacker::unpackInt32s, adoptInt32SetProperty);
            break;
        case PT_VLONG:
            made = unpackSet<int64_t>(name.p, &KvUnpacker::unpackInt64s, adoptInt64SetProperty);
            break;
        case PT_VBOOL: {
            Owned<uint8_t> v;
            int32_t n;
            // The property reads the bytes as bytes, so any non-zero byte becomes true.
            if (unpackBytes(&v.p, &n))
                made = newBoolSetProperty(name.p, static_cast<size_t>(n), reinterpret_cast<const bool*>(v.p));
            break;
        }
        case PT_VSTRING: {
            int32_t n;
            // A negative count is refused before any element is read.
            if (!unpackInt32(&n) || n < 0) break;
            // Grown per element read, never from the count: each element takes at least five
            // bytes of input, so a forged count cannot reserve memory the input does not hold.
            std::vector<std::unique_ptr<char[]>> owned;
            std::vector<const char*> values;
            bool ok = true;
            for (int32_t i = 0; i < n && ok; ++i) {
                char* text = nullptr;
                ok = unpackCString(&text);
                // Each text, including a null one from a failed read, goes into owned, so every
                // string read so far is freed when the case ends.
                owned.emplace_back(text);
                values.push_back(text);
            }
            if (ok) made = newStringSetProperty(name.p, values.size(), values.data());
            break;
        }
        default:
            break;
    }
    *property = made;
    return made != nullptr;
}

bool KvCmdUnpacker::unpack(ICommand** command) {
    // complete_ is reset for each top-level command, and the depth count starts at 1 for the root.
    complete_ = true;
    return unpackCommand(command, 1);
}

bool KvCmdUnpacker::unpackCommand(ICommand** command, int depth) {
    *command = nullptr;
    Owned<char> kind;
    Owned<char> subKind;
    int32_t nProperties = -1;
    int32_t nChildren = -1;
    // The depth is checked only after the class header has been consumed. With kvMaxCommandDepth
    // at 3, a command at depth 4 fails here and is marked incomplete. Negative counts fail the
    // same way.
    if (!expectClass("ICommand") || depth > kvMaxCommandDepth || !unpackCString(&kind.p) ||
        !unpackCString(&subKind.p) || !unpackInt32(&nProperties) || !unpackInt32(&nChildren) || nProperties < 0 ||
        nChildren < 0) {
        complete_ = false;
        return false;
    }
    ICommand* made = newCommand(kind.p, subKind.p);
    *command = made;
    for (int32_t i = 0; i < nProperties; ++i) {
        IProperty* property = nullptr;
        if (!unpack(&property)) {
            complete_ = false;
            // The command is delivered with the properties added so far, and complete_ tells the
            // caller it was cut short.
            return true;
        }
        made->addProperty(property);
    }
    for (int32_t i = 0; i < nChildren; ++i) {
        ICommand* child = nullptr;
        // A child that failed in its header has already set complete_ to false and is null, so it
        // is not added.
        if (!unpackCommand(&child, depth + 1)) return true;
        made->addCommand(child);
        // After a partial child, the stream position lies somewhere inside that child's subtree,
        // so the remaining siblings are not read.
        if (!complete_) return true;
    }
    return true;
}

}  // namespace mrs
