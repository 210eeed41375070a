#pragma once

#include <vector>

#include <cmdlib/methoddescriptor.h>
#include <kvbase/kvexport.h>

// The fitting methods of this library as front ends see them: Kriging, radial basis
// functions, k-nearest, and the user's formulas (linear in their parameters, and any).
KV_EXPORT const std::vector<cmd::MethodDescriptor>& approxMethods();

// Kriging over the nearest samples, which the kriging method turns into above
// localKrigingAbove() samples or with approximation=local. Not listed among the methods: users
// ask for it through kriging's options.
KV_EXPORT const cmd::MethodDescriptor& localKrigingMethod();
KV_EXPORT size_t localKrigingAbove();
