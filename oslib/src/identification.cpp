// Compiled into every library of the toolkit, so each one answers for itself
// when it is loaded by name and asked for its version.
#include <kvbase/identification.h>

extern "C" {
const char* kvLibVersion() { return KV_LIB_VERSION; }
const char* kvBuildId() { return KV_BUILD_ID; }
void kvExplore() {}
}
