/*
 * Holds what every response-surface method shares: input and output counts, the build status, the
 * samples in use, and the common part of the status command. getStatus writes the common
 * properties and then lets the derived class add its own through writeStatus. setStatus first runs
 * checkStatus, which sets one flag per matching property, and only passes the command to
 * readStatus when the required flags are all set. Samples are either borrowed from the caller or
 * adopted and then deleted here.
 */
#include "baserspsrf.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include <cmdlib/typedread.h>
#include <kvbase/asciicase.h>
#include <kvbase/kvexport.h>

// Up to three dot-separated parts are read with strtol, and missing parts stay 0: "3" gives 3000,
// and "3.04.0" gives 3*1000 + 4*10 + 0 = 3040. A null or empty text gives 0.
int32_t numericVersion(const char* version) {
    int32_t parts[3] = {0, 0, 0};
    const char* p = version;
    for (int i = 0; i < 3 && p && *p; ++i) {
        parts[i] = static_cast<int32_t>(std::strtol(p, nullptr, 10));
        p = std::strchr(p, '.');
        if (p) ++p;
    }
    return parts[0] * 1000 + parts[1] * 10 + parts[2];
}

BaseRspSrf::BaseRspSrf(size_t nInputs, const char* className) : nInputs_(nInputs), className_(className) {}

// Only adopted samples are deleted here; borrowed samples stay the caller's.
BaseRspSrf::~BaseRspSrf() { delete ownedSamples_; }

bool BaseRspSrf::canBuild(kvRss::ISamples* samples) {
    return samples && samples->getNInputs() == nInputs_ && samples->getNOutputs() == nOutputs_;
}

ICommand* BaseRspSrf::getStatus() {
    ICommand* status = newCommand("RSPSRF_STATUS", className_.c_str());
    status->addProperty(newDoubleProperty("timestamp", static_cast<double>(std::time(nullptr))));
    status->addProperty(newInt32Property("version", numericVersion(KV_LIB_VERSION)));
    status->addProperty(newStringProperty("buildid", KV_BUILD_ID));
    status->addProperty(newStringProperty("factory", getFactoryName()));
    status->addProperty(newInt32Property("nInputs", static_cast<int32_t>(nInputs_)));
    status->addProperty(newInt32Property("nOutputs", static_cast<int32_t>(nOutputs_)));
    // The derived part goes after the common properties. If it fails, the half-filled command is
    // deleted and null is returned.
    if (!writeStatus(status)) {
        delete status;
        return nullptr;
    }
    return status;
}

bool BaseRspSrf::setStatus(ICommand* status) {
    // The flags are compared as a number. Reaching 56 needs all of 8, 16 and 32, since the lower
    // three flags add up to 7 at most: 55 fails and 56 to 63 pass.
    if (!status || checkStatus(status) < kRequiredStatusFlags) return false;
    return readStatus(status);
}

namespace {

bool intEquals(const ICommand* command, const char* name, long long expected) {
    int32_t value = 0;
    return cmd::readInt(command, name, value) && value == expected;
}

bool stringEquals(const ICommand* command, const char* name, const char* expected) {
    const char* value = cmd::readString(command, name);
    return value && kv::asciiCaseEqual(value, expected);
}

}  // namespace

unsigned BaseRspSrf::checkStatus(const ICommand* status) const {
    unsigned flags = 0;
    const char* subKind = status->getSubKind();
    // A status without a sub-kind matches only a class whose name is empty.
    if (subKind ? kv::asciiCaseEqual(subKind, className_) : className_.empty()) flags |= 1;
    if (stringEquals(status, "buildid", KV_BUILD_ID)) flags |= 2;
    if (intEquals(status, "version", numericVersion(KV_LIB_VERSION))) flags |= 4;
    if (intEquals(status, "nOutputs", static_cast<long long>(nOutputs_))) flags |= 8;
    if (intEquals(status, "nInputs", static_cast<long long>(nInputs_))) flags |= 16;
    if (stringEquals(status, "factory", getFactoryName())) flags |= 32;
    return flags;
}

unsigned BaseRspSrf::failBuild(kvRss::IBuilder* builder, const char* text) {
    buildStatus_ = kvRss::BUILD_FAILED;
    if (builder) {
        // Without a builder, only the stored status changes.
        builder->message(2, text);
        builder->setResult(kvRss::BUILD_FAILED, text);
    }
    return buildStatus_;
}

void BaseRspSrf::borrowSamples(kvRss::ISamples* samples) {
    // Passing the pointer already owned does not delete it; the pointer is only no longer owned.
    if (ownedSamples_ != samples) delete ownedSamples_;
    ownedSamples_ = nullptr;
    samples_ = samples;
}

void BaseRspSrf::adoptSamples(kvRss::ISamples* samples) {
    if (ownedSamples_ != samples) delete ownedSamples_;
    ownedSamples_ = samples;
    samples_ = samples;
}
