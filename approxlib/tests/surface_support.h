#pragma once
// Helpers for testing surfaces through the library's exports: samples held by the caller,
// a builder that records what it is told, edits of status commands and the check that a
// damaged status is refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <approxlib/rspsrf.h>
#include <cmdlib/typedread.h>

namespace surfacetest {

using SurfacePtr = std::unique_ptr<kvRss::IRspSrf>;
using CommandPtr = std::unique_ptr<ICommand>;

// Samples held by the caller, as the model builders hold them.
class TableSamples : public virtual kvRss::ISamples {
public:
    TableSamples(size_t nInputs, size_t nOutputs, std::vector<std::vector<double>> rows)
        : nInputs_(nInputs), nOutputs_(nOutputs), rows_(std::move(rows)) {}
    size_t getNInputs() const override { return nInputs_; }
    size_t getNOutputs() const override { return nOutputs_; }
    size_t getNPoints() const override { return rows_.size(); }
    bool getPoints(mtr::Full<double>& out, size_t first, size_t count, unsigned which) const override {
        if (which != 0 || first + count > rows_.size()) return false;
        out.resize(count, nInputs_ + nOutputs_);
        for (size_t r = 0; r < count; ++r)
            for (size_t c = 0; c < nInputs_ + nOutputs_; ++c) out(r, c) = rows_[first + r][c];
        return true;
    }
    const std::vector<std::vector<double>>& rows() const { return rows_; }

private:
    size_t nInputs_, nOutputs_;
    std::vector<std::vector<double>> rows_;
};

// Records what a surface reports while it is created and built.
class RecordingBuilder : public virtual kvRss::IBuilder {
public:
    std::vector<std::string> messages;  // "level:text"
    unsigned code = 99;
    std::string text;
    bool message(int level, const char* t) override {
        messages.push_back(std::to_string(level) + ":" + t);
        return true;
    }
    bool isRunning() override { return false; }
    bool reportResult(const char*, ICommand*) override { return false; }
    void setResult(unsigned c, const char* t) override {
        code = c;
        text = t ? t : "";
    }
    const char* getResultText() const override { return text.c_str(); }
    unsigned getResultCode() const override { return code; }
};

// A method definition with nInputs (left out when 0) and the given properties.
inline CommandPtr definition(int nInputs, std::vector<IProperty*> extra = {}) {
    CommandPtr def(newCommand("MODEL_INFO", nullptr));
    if (nInputs) def->addProperty(newInt32Property("nInputs", nInputs));
    for (IProperty* p : extra) def->addProperty(p);
    return def;
}

inline SurfacePtr create(const char* method, ICommand* def, kvRss::IMessanger* messenger = nullptr) {
    rssStartup(nullptr);
    return SurfacePtr(createResponseSurface(method, def, messenger, nullptr));
}

// The surface's value at x, NaN (and a test failure) when it gives none.
inline double valueAt(kvRss::IRspSrf& surface, std::vector<double> x) {
    double y = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(surface.evaluate(x.data(), &y));
    return y;
}

// The error a surface with an error predictor predicts at x; -1 (and a test failure) when none.
inline double errorAt(kvRss::IRspSrf& surface, std::vector<double> x) {
    auto* predictor = dynamic_cast<kvRss::IWithErrorPredictor*>(&surface);
    EXPECT_NE(predictor, nullptr);
    double e = -1;
    EXPECT_TRUE(predictor && predictor->predictError(x.data(), &e));
    return e;
}

inline const IProperty* property(const ICommand* command, const char* name) {
    return command ? command->findProperty(name, 0, false) : nullptr;
}

inline std::vector<double> doubles(const ICommand* command, const char* name) {
    const IProperty* p = property(command, name);
    if (!p || p->getType() != PT_VDOUBLE) return {};
    const double* v = cmd::valuesOf<double>(p);
    return std::vector<double>(v, v + p->getSize());
}

inline int32_t integer(const ICommand* command, const char* name) {
    const IProperty* p = property(command, name);
    return p && p->getType() == PT_INT ? cmd::valueOf<int32_t>(p) : -999;
}

// Replaces (or with null, removes) the first property of that name in the named child.
inline void replace(ICommand* status, const char* child, const char* name, IProperty* replacement) {
    ICommand* target = status->findCommand(child, 0, false);
    if (IProperty* old = target->findProperty(name, 0, false)) {
        target->removeProperty(old);
        delete old;
    }
    if (replacement) target->addProperty(replacement);
}

// One way of damaging a good status, named for the failure messages.
struct StatusDamage {
    std::string what;
    std::function<void(ICommand*)> apply;
};

// The damage `replace` does; the replacement is copied at each use, so one table of
// damages serves several targets.
inline StatusDamage replacing(std::string what, const char* child, const char* name, IProperty* replacement) {
    std::shared_ptr<const IProperty> prototype(replacement);
    return {std::move(what),
            [=](ICommand* status) { replace(status, child, name, prototype ? prototype->clone() : nullptr); }};
}

// A target is a surface, or anything that keeps one in a SurfacePtr `surface` together with
// what it needs (a formula evaluator, say).
inline kvRss::IRspSrf& surfaceOf(SurfacePtr& surface) { return *surface; }
template <typename Target>
kvRss::IRspSrf& surfaceOf(Target& target) {
    return *target.surface;
}

// Each damage spoils a status from `goodStatus`; a target from `newTarget` must refuse it and
// keep the build status it had, and `unchanged(target, what)` checks whatever else the
// target must have kept: a refused restore changes nothing.
template <typename NewTarget, typename Unchanged>
void expectDamagedStatusesRefused(const std::vector<StatusDamage>& damages,
                                  const std::function<CommandPtr()>& goodStatus, NewTarget newTarget,
                                  Unchanged unchanged) {
    for (const StatusDamage& damage : damages) {
        CommandPtr status = goodStatus();
        ASSERT_NE(status, nullptr) << damage.what;
        damage.apply(status.get());
        auto target = newTarget();
        kvRss::IRspSrf& surface = surfaceOf(target);
        const unsigned before = surface.getBuildStatus();
        EXPECT_FALSE(surface.setStatus(status.get())) << damage.what;
        EXPECT_EQ(surface.getBuildStatus(), before) << damage.what;
        unchanged(target, damage.what);
    }
}

template <typename NewTarget>
void expectDamagedStatusesRefused(const std::vector<StatusDamage>& damages,
                                  const std::function<CommandPtr()>& goodStatus, NewTarget newTarget) {
    expectDamagedStatusesRefused(damages, goodStatus, newTarget, [](auto&, const std::string&) {});
}

}  // namespace surfacetest
