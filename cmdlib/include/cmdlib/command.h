#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

#include <kvbase/kvexport.h>

// Type codes of properties. They are stored in binary command files and messages, so
// their values never change (the 64-bit kinds came last).
enum PropertyType : uint32_t {
    PT_DOUBLE = 0,
    PT_INT = 1,
    PT_STRING = 2,
    PT_BOOL = 3,
    PT_VDOUBLE = 4,
    PT_VINT = 5,
    PT_VSTRING = 6,
    PT_VBOOL = 7,
    PT_LONG = 8,
    PT_VLONG = 9,
};

// A named, typed value or array of values.
//  - Scalars: getValue(0) points at the value (a string property gives its const char*).
//  - Sets: getValue(i) points at element i; the elements are contiguous, so getValue(0)
//    is the whole array. A string set gives the element itself (const char*, maybe null).
class IProperty {
public:
    virtual ~IProperty() = default;
    virtual IProperty* clone() const = 0;
    virtual PropertyType getType() const = 0;
    virtual const char* getName() const = 0;
    virtual size_t getSize() const = 0;
    virtual const void* getValue(size_t index) const = 0;
    virtual bool setValue(const void* value, size_t index) = 0;
};

// A node of a command tree: kind, sub-kind, ordered properties and ordered children.
// A command owns its properties and children. Lookups by name or kind take the n-th
// match in insertion order, with or without regard to ASCII letter case.
class ICommand {
public:
    virtual ~ICommand() = default;
    virtual ICommand* clone() const = 0;
    virtual const char* getKind() const = 0;
    virtual const char* getSubKind() const = 0;
    virtual ICommand* getParent() const = 0;
    virtual bool setParent(ICommand* parent) = 0;
    virtual ICommand* getCommand(size_t index) const = 0;
    virtual IProperty* getProperty(size_t index) const = 0;
    virtual ICommand* findCommand(const char* kind, size_t occurrence, bool caseSensitive) const = 0;
    virtual IProperty* findProperty(const char* name, size_t occurrence, bool caseSensitive) const = 0;
    virtual bool addProperty(IProperty* property) = 0;
    virtual bool addCommand(ICommand* command) = 0;
    virtual bool removeCommand(ICommand* command) = 0;
    virtual bool removeProperty(IProperty* property) = 0;
    virtual size_t getNCommands() const = 0;
    virtual size_t getNProperties() const = 0;
};

// Factories. Strings are copied; a null name is the empty name. Set factories copy count
// elements from values; with null values, numbers start at zero and strings are absent.
extern "C" {
KV_EXPORT ICommand* newCommand(const char* kind, const char* subKind);
KV_EXPORT IProperty* newBoolProperty(const char* name, bool value);
KV_EXPORT IProperty* newInt32Property(const char* name, int32_t value);
KV_EXPORT IProperty* newInt64Property(const char* name, int64_t value);
KV_EXPORT IProperty* newDoubleProperty(const char* name, double value);
KV_EXPORT IProperty* newStringProperty(const char* name, const char* value);
KV_EXPORT IProperty* newBoolSetProperty(const char* name, size_t count, const bool* values);
KV_EXPORT IProperty* newInt32SetProperty(const char* name, size_t count, const int32_t* values);
KV_EXPORT IProperty* newInt64SetProperty(const char* name, size_t count, const int64_t* values);
KV_EXPORT IProperty* newDoubleSetProperty(const char* name, size_t count, const double* values);
KV_EXPORT IProperty* newStringSetProperty(const char* name, size_t count, const char* const* values);

// Writes the command and its subtree in the text (FlatAscii) form, with the stream's own
// number formatting. A null command writes nothing.
KV_EXPORT void printCommand(std::ostream& out, ICommand* command);
}
