#pragma once

#include <vector>

#include <cmdlib/methoddescriptor.h>
#include <kvbase/kvexport.h>

// The fitting methods of this library as front ends see them: feed-forward and radial-basis
// networks, each fitting every output in one model.
KV_EXPORT const std::vector<cmd::MethodDescriptor>& networkMethods();
