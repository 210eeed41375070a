#pragma once
// Reading typed values out of commands: what every reader of definitions and status files
// does. Lookups take the first property of the name, in any letter case; a property of
// another type counts as missing, so nothing is ever read as the wrong type.

#include <cstddef>
#include <cstdint>

#include <cmdlib/command.h>

namespace cmd {

// The property when it exists with that type, else null (also for a null command).
inline const IProperty* typedProperty(const ICommand* command, const char* name, PropertyType type) {
    if (!command) return nullptr;
    const IProperty* property = command->findProperty(name, 0, false);
    return property && property->getType() == type ? property : nullptr;
}

// The first value of a property whose type the caller has checked (INT: int32_t, LONG:
// int64_t, DOUBLE: double, BOOL: bool).
template <typename T>
T valueOf(const IProperty* property) {
    return *static_cast<const T*>(property->getValue(0));
}

// The values of a set property whose type the caller has checked (VDOUBLE: double ...);
// null when the set is empty.
template <typename T>
const T* valuesOf(const IProperty* property) {
    return property->getSize() ? static_cast<const T*>(property->getValue(0)) : nullptr;
}

// The text of element k of a STRING or VSTRING property whose type the caller has checked.
inline const char* textOf(const IProperty* property, size_t k = 0) {
    return static_cast<const char*>(property->getValue(k));
}

// A STRING property's text, or null when it is missing or of another type.
inline const char* readString(const ICommand* command, const char* name) {
    const IProperty* property = typedProperty(command, name, PT_STRING);
    return property ? static_cast<const char*>(property->getValue(0)) : nullptr;
}

// The value of an INT, DOUBLE or BOOL property into `value`; false (value untouched) when
// the property is missing or of another type.
inline bool readInt(const ICommand* command, const char* name, int32_t& value) {
    const IProperty* property = typedProperty(command, name, PT_INT);
    if (property) value = valueOf<int32_t>(property);
    return property != nullptr;
}

inline bool readDouble(const ICommand* command, const char* name, double& value) {
    const IProperty* property = typedProperty(command, name, PT_DOUBLE);
    if (property) value = valueOf<double>(property);
    return property != nullptr;
}

inline bool readBool(const ICommand* command, const char* name, bool& value) {
    const IProperty* property = typedProperty(command, name, PT_BOOL);
    if (property) value = valueOf<bool>(property);
    return property != nullptr;
}

}  // namespace cmd
