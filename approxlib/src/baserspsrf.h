#pragma once

#include <string>

#include <approxlib/rspsrf.h>

// The numeric form of a version text "a.b.c": a x 1000 + b x 10 + c ("3.04.0" is 3040).
int32_t numericVersion(const char* version);

// What every method shares: the counts, the build status, the samples, and the status
// command's common part and check.
class BaseRspSrf : public virtual kvRss::IRspSrf {
public:
    // className is the name status commands carry as their sub-kind ("class KNearest").
    BaseRspSrf(size_t nInputs, const char* className);
    ~BaseRspSrf() override;

    BaseRspSrf(const BaseRspSrf&) = delete;
    BaseRspSrf& operator=(const BaseRspSrf&) = delete;

    size_t getNInputs() const override { return nInputs_; }
    size_t getNOutputs() const override { return nOutputs_; }
    unsigned getBuildStatus() const override { return buildStatus_; }
    bool canBuild(kvRss::ISamples* samples) override;
    ICommand* getStatus() override;
    bool setStatus(ICommand* status) override;

    // Flags of the status check: 1 class name, 2 build id, 4 version, 8 nOutputs,
    // 16 nInputs, 32 method name. The last three are required.
    unsigned checkStatus(const ICommand* status) const;
    static constexpr unsigned kRequiredStatusFlags = 56;

protected:
    // Adds the method's data to a status command / rebuilds the method from one.
    virtual bool writeStatus(ICommand* status) = 0;
    virtual bool readStatus(ICommand* status) = 0;

    // The build protocol's failure branch: status 3, an error message and the result.
    unsigned failBuild(kvRss::IBuilder* builder, const char* text);
    // Uses the caller's samples from now on (the owned ones are released).
    void borrowSamples(kvRss::ISamples* samples);
    // Uses and owns samples restored from a status command.
    void adoptSamples(kvRss::ISamples* samples);

    const kvRss::ISamples* samples() const { return samples_; }
    void setBuildStatus(unsigned status) { buildStatus_ = status; }

private:
    size_t nInputs_;
    size_t nOutputs_ = 1;
    unsigned buildStatus_ = kvRss::NOT_BUILT;
    kvRss::ISamples* samples_ = nullptr;
    kvRss::ISamples* ownedSamples_ = nullptr;
    std::string className_;
};
