/*
 * Implements the property objects behind the C factory functions: single bool, 32- and 64-bit
 * integer, double and string values, and fixed-length sets of each. Every class derives from
 * Property, which holds the name and the type code, and each template's Code parameter ties its
 * element type to the PropertyType it reports. Numeric and bool values are written through
 * copyElements. Sizes are fixed at construction, so setValue only replaces an element in range and
 * returns false for a bad index or a null value.
 */
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <cmdlib/command.h>

#include "properties.h"

namespace {

// Copies elements from memory the caller supplied. A bool is read as a byte, so a stray
// value other than 0 or 1 becomes true instead of an invalid bool.
template <typename T>
void copyElements(T* to, const void* from, size_t count) {
    if constexpr (std::is_same_v<T, bool>) {
        const auto* bytes = static_cast<const unsigned char*>(from);
        for (size_t i = 0; i < count; ++i) to[i] = bytes[i] != 0;
    } else {
        // Raw byte copy of count elements; from must hold at least count of them and must not
        // overlap to.
        std::memcpy(to, from, count * sizeof(T));
    }
}

// What every property shares: its name (never null) and its type code.
class Property : public virtual IProperty {
public:
    // A null name becomes the empty string, and name_ never changes afterwards, so the pointer
    // from getName stays valid for as long as the property lives.
    Property(const char* name, PropertyType type) : name_(name ? name : ""), type_(type) {}
    PropertyType getType() const override { return type_; }
    const char* getName() const override { return name_.c_str(); }

private:
    std::string name_;
    PropertyType type_;
};

// Holds exactly one value; Code is the type code it reports, fixed for each instantiation by the
// aliases at the end of the namespace.
template <typename T, PropertyType Code>
class ScalarProperty final : public Property {
public:
    ScalarProperty(const char* name, T value) : Property(name, Code), value_(value) {}
    IProperty* clone() const override { return new ScalarProperty(*this); }
    size_t getSize() const override { return 1; }
    // Only index 0 exists; any other index gives null rather than a pointer past value_.
    const void* getValue(size_t index) const override { return index == 0 ? &value_ : nullptr; }
    bool setValue(const void* value, size_t index) override {
        if (index != 0 || !value) return false;
        // Goes through copyElements, so for a bool a caller's byte of 2 is stored as true.
        copyElements(&value_, value, 1);
        return true;
    }

private:
    T value_;
};

class StringProperty final : public Property {
public:
    // A null value is stored as the empty string, so getValue(0) never returns null here.
    StringProperty(const char* name, const char* value) : Property(name, PT_STRING), value_(value ? value : "") {}
    IProperty* clone() const override { return new StringProperty(*this); }
    size_t getSize() const override { return 1; }
    const void* getValue(size_t index) const override { return index == 0 ? value_.c_str() : nullptr; }
    bool setValue(const void* value, size_t index) override {
        if (index != 0 || !value) return false;
        // Read as NUL-terminated text and copied; a pointer returned by an earlier getValue may
        // not survive this assignment.
        value_ = static_cast<const char*>(value);
        return true;
    }

private:
    std::string value_;
};

template <typename T, PropertyType Code>
class SetProperty final : public Property {
public:
    SetProperty(const char* name, size_t count, const T* values)
        : Property(name, Code), count_(count), elements_(new T[count]()) {
        if (values && count) copyElements(elements_.get(), values, count);
    }
    // Takes over an array already filled (a reader's buffer), sparing a copy of large sets.
    SetProperty(const char* name, size_t count, std::unique_ptr<T[]> elements)
        : Property(name, Code), count_(count), elements_(count ? std::move(elements) : std::make_unique<T[]>(0)) {}
    // Delegates to the copying constructor so the copy gets its own array, because the unique_ptr
    // member cannot be shared.
    SetProperty(const SetProperty& other) : SetProperty(other.getName(), other.count_, other.elements_.get()) {}
    IProperty* clone() const override { return new SetProperty(*this); }
    size_t getSize() const override { return count_; }
    // Valid indexes run from 0 to count_ - 1, so a set of 3 answers getValue(3) with null.
    const void* getValue(size_t index) const override { return index < count_ ? &elements_[index] : nullptr; }
    bool setValue(const void* value, size_t index) override {
        if (index >= count_ || !value) return false;
        copyElements(&elements_[index], value, 1);
        return true;
    }

private:
    size_t count_;
    std::unique_ptr<T[]> elements_;
};

// Elements are separately owned strings, or absent.
class StringSetProperty final : public Property {
public:
    // Starts with count absent slots; a null array leaves all of them absent and a null entry
    // leaves only its own slot absent, so the size is count either way.
    StringSetProperty(const char* name, size_t count, const char* const* values)
        : Property(name, PT_VSTRING), elements_(count), present_(count, false) {
        if (!values) return;
        for (size_t i = 0; i < count; ++i)
            if (values[i]) {
                elements_[i] = values[i];
                present_[i] = true;
            }
    }
    IProperty* clone() const override { return new StringSetProperty(*this); }
    size_t getSize() const override { return elements_.size(); }
    const void* getValue(size_t index) const override {
        // An absent slot gives null, which tells it apart from a present empty string.
        return index < elements_.size() && present_[index] ? elements_[index].c_str() : nullptr;
    }
    bool setValue(const void* value, size_t index) override {
        if (index >= elements_.size() || !value) return false;
        elements_[index] = static_cast<const char*>(value);
        // setValue has no way back, so a slot that has become present stays present.
        present_[index] = true;
        return true;
    }

private:
    std::vector<std::string> elements_;
    // Runs parallel to elements_ and always has the same length.
    std::vector<bool> present_;
};

using BoolProperty = ScalarProperty<bool, PT_BOOL>;
using Int32Property = ScalarProperty<int32_t, PT_INT>;
using Int64Property = ScalarProperty<int64_t, PT_LONG>;
using DoubleProperty = ScalarProperty<double, PT_DOUBLE>;
using BoolSetProperty = SetProperty<bool, PT_VBOOL>;
using Int32SetProperty = SetProperty<int32_t, PT_VINT>;
using Int64SetProperty = SetProperty<int64_t, PT_VLONG>;
using DoubleSetProperty = SetProperty<double, PT_VDOUBLE>;

}  // namespace

extern "C" {

// Each factory returns a new object that the caller owns and deletes.
IProperty* newBoolProperty(const char* name, bool value) { return new BoolProperty(name, value); }
IProperty* newInt32Property(const char* name, int32_t value) { return new Int32Property(name, value); }
IProperty* newInt64Property(const char* name, int64_t value) { return new Int64Property(name, value); }
IProperty* newDoubleProperty(const char* name, double value) { return new DoubleProperty(name, value); }
IProperty* newStringProperty(const char* name, const char* value) { return new StringProperty(name, value); }

IProperty* newBoolSetProperty(const char* name, size_t count, const bool* values) {
    return new BoolSetProperty(name, count, values);
}
IProperty* newInt32SetProperty(const char* name, size_t count, const int32_t* values) {
    return new Int32SetProperty(name, count, values);
}
IProperty* newInt64SetProperty(const char* name, size_t count, const int64_t* values) {
    return new Int64SetProperty(name, count, values);
}
IProperty* newDoubleSetProperty(const char* name, size_t count, const double* values) {
    return new DoubleSetProperty(name, count, values);
}
IProperty* newStringSetProperty(const char* name, size_t count, const char* const* values) {
    return new StringSetProperty(name, count, values);
}
}

// These stay outside extern "C" because they take unique_ptr; with a count of 0 the passed array
// is freed when the constructor returns rather than kept.
IProperty* adoptDoubleSetProperty(const char* name, size_t count, std::unique_ptr<double[]> values) {
    return new DoubleSetProperty(name, count, std::move(values));
}
IProperty* adoptInt32SetProperty(const char* name, size_t count, std::unique_ptr<int32_t[]> values) {
    return new Int32SetProperty(name, count, std::move(values));
}
IProperty* adoptInt64SetProperty(const char* name, size_t count, std::unique_ptr<int64_t[]> values) {
    return new Int64SetProperty(name, count, std::move(values));
}
