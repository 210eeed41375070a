#pragma once

#include <vector>

#include <cmdlib/methoddescriptor.h>
#include <kvbase/kvexport.h>

// The fitting methods of this library as front ends see them: Kriging, radial basis
// functions, k-nearest, and the user's formulas (linear in their parameters, and any).
KV_EXPORT const std::vector<cmd::MethodDescriptor>& approxMethods();
