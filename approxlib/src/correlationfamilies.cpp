/*
 * Maps the Kriging correlation families to the names that status files and definitions use, and
 * back, through one table so that both directions agree.
 */
#include "correlationfamilies.h"

#include <kvbase/asciicase.h>

namespace correlation {

namespace {

struct NamedFamily {
    const char* name;
    Family family;
};

constexpr NamedFamily kNames[] = {{"LINEAR", Family::Linear},           {"CUBIC", Family::Cubic},
                                  {"EXPONENTIAL", Family::Exponential}, {"GAUSSIAN", Family::Gaussian},
                                  {"SPHERICAL", Family::Spherical},     {"SPLINE", Family::Spline}};

}  // namespace

// Case is compared in ASCII only. A null or unknown name matches no entry and leaves family as it
// was.
bool familyOf(const char* name, Family& family) {
    for (const NamedFamily& entry : kNames)
        if (name && kv::asciiCaseEqual(name, entry.name)) {
            family = entry.family;
            return true;
        }
    return false;
}

// A family value not in the table yields the empty name.
const char* nameOf(Family family) {
    for (const NamedFamily& entry : kNames)
        if (entry.family == family) return entry.name;
    return "";
}

}  // namespace correlation
