#include <kvbase/identification.h>
#include <kvbase/kvexport.h>

// Uses its dependency, so the dependency is loaded with it.
extern "C" KV_EXPORT const char* anonymousLibraryAsks() { return kvLibVersion(); }
