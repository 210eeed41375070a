#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <cmdlib/command.h>

// Set properties that take over a filled array of count elements instead of copying it;
// for readers that decode straight into the array.
IProperty* adoptDoubleSetProperty(const char* name, size_t count, std::unique_ptr<double[]> values);
IProperty* adoptInt32SetProperty(const char* name, size_t count, std::unique_ptr<int32_t[]> values);
IProperty* adoptInt64SetProperty(const char* name, size_t count, std::unique_ptr<int64_t[]> values);
