// The method registry and the library's exports.
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <approxlib/rspsrf.h>
#include <cmdlib/typedread.h>
#include <kvbase/asciicase.h>

#include "formulasurface.h"
#include "knearest.h"
#include "kriging.h"
#include "krigingfunctions.h"
#include "localkriging.h"
#include "methoddefaults.h"
#include "radbasisfnc.h"

namespace {

// nInputs of a definition, or 0 when it is missing, not an INT or not positive.
size_t definedInputs(const ICommand* definition) {
    int32_t n = 0;
    cmd::readInt(definition, "nInputs", n);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// Every method keeps per-input vectors (from the start, or at each evaluation); a
// definition claiming more inputs than any sample table could hold would only exhaust
// memory, so it counts as one without usable inputs.
constexpr size_t kMostInputs = 1000000;

size_t fittedInputs(const ICommand* definition) {
    const size_t n = definedInputs(definition);
    return n <= kMostInputs ? n : 0;
}

void say(kvRss::IMessanger* messenger, int level, const char* text) {
    if (messenger) messenger->message(level, text);
}

class KNearestFactory : public virtual kvRss::IRspSrfFactory {
public:
    kvRss::IRspSrf* create(ICommand* definition, kvRss::IMessanger* messenger, kvRss::IEvaluator*) override {
        const size_t nInputs = fittedInputs(definition);
        if (nInputs == 0) {
            say(messenger, 2, "Unable to create KNearest approximation. No Inputs have been defiend.");
            return nullptr;
        }
        // Settings that make no sense (no neighbours, a distance exponent that is not a
        // positive number) fall back to the defaults.
        size_t k = approxdefaults::kNearestNeighbours;
        int32_t points = 0;
        if (cmd::readInt(definition, "points", points) && points > 0) k = static_cast<size_t>(points);
        double exponent = approxdefaults::kNearestExponent, requested = 0.0;
        if (cmd::readDouble(definition, "exponent", requested) && requested > 0.0 && std::isfinite(requested))
            exponent = requested;
        return new KNearest(nInputs, exponent, k);
    }
    const char* getName() const override { return "KNearest"; }
};

class RadBasisFncFactory : public virtual kvRss::IRspSrfFactory {
public:
    kvRss::IRspSrf* create(ICommand* definition, kvRss::IMessanger* messenger, kvRss::IEvaluator*) override {
        const size_t nInputs = fittedInputs(definition);
        if (nInputs == 0) {
            say(messenger, 2, "Unable to create Radial Basis Function approximation. No Inputs have been defiend.");
            return nullptr;
        }
        static const char* const names[] = {"LINEAR", "CUBIC", "THIN", "GAUSS"};
        const char* requested = cmd::readString(definition, "basefnc");
        unsigned basis = RadBasisFnc::LINEAR;
        bool known = false;
        for (unsigned code = 0; requested && code < 4 && !known; ++code)
            if (kv::asciiCaseEqual(requested, names[code])) basis = code, known = true;
        if (!known)
            say(messenger, 1,
                "Either no Radial Basis Function has been provided or provided one is not supported or unknown. "
                "Assuming LINEAR basis function as default.");
        return new RadBasisFnc(nInputs, basis);
    }
    const char* getName() const override { return "RadBasisFnc"; }
};

// The optional entries of a Kriging definition that choose how theta is found: "optimizer"
// ("pattern" or "likelihood"), "starts" and "evaluations" of the likelihood search, the theta
// bounds "thetaLower" and "thetaUpper", and "nugget" (a number or "auto"; the likelihood
// search takes "auto" when none is given). False, with the reason in `error`, for a value
// that cannot be followed.
bool readKrigingOptions(const ICommand* definition, Kriging::FitOptions& options, double& lower, double& upper,
                        std::string& error) {
    const auto present = [&](const char* name) { return definition->findProperty(name, 0, false) != nullptr; };
    for (const char* name : {"optimizer", "starts", "evaluations", "thetaLower", "thetaUpper", "nugget", "theta"})
        options.recordLikelihood = options.recordLikelihood || present(name);
    if (present("optimizer")) {
        const char* name = cmd::readString(definition, "optimizer");
        if (name && kv::asciiCaseEqual(name, "likelihood"))
            options.likelihood = true;
        else if (!name || !kv::asciiCaseEqual(name, "pattern"))
            return error = "the optimizer must be pattern or likelihood", false;
    }
    const auto whole = [&](const char* name, int32_t& value) {
        return !present(name) || (cmd::readInt(definition, name, value) && value >= 1);
    };
    int32_t starts = static_cast<int32_t>(options.starts), evaluations = static_cast<int32_t>(options.maxEvaluations);
    if (!whole("starts", starts)) return error = "starts must be a whole number of at least 1", false;
    if (!whole("evaluations", evaluations)) return error = "evaluations must be a whole number of at least 1", false;
    options.starts = static_cast<unsigned>(starts);
    options.maxEvaluations = static_cast<size_t>(evaluations);
    // The likelihood search looks further down: an input that hardly matters wants a theta
    // far below what the pattern search's bound allows, and a matrix that ill-conditioned
    // notices the difference.
    if (options.likelihood) lower = approxdefaults::kThetaLowerLikelihood;
    const auto bound = [&](const char* name, double& value) {
        return !present(name) || (cmd::readDouble(definition, name, value) && std::isfinite(value) && value > 0.0);
    };
    if (!bound("thetaLower", lower) || !bound("thetaUpper", upper))
        return error = "the theta bounds must be positive numbers", false;
    if (!(lower < upper)) return error = "the lower theta bound must be below the upper one", false;
    if (present("theta")) {
        const IProperty* theta = cmd::typedProperty(definition, "theta", PT_VDOUBLE);
        if (!theta) return error = "theta must be a list of numbers", false;
        const double* values = cmd::valuesOf<double>(theta);
        options.theta.assign(values, values + theta->getSize());
        for (double value : options.theta)
            if (!(std::isfinite(value) && value > 0.0)) return error = "every theta must be a positive number", false;
    }
    options.nuggetMode = options.likelihood ? Kriging::FitOptions::Nugget::Auto : Kriging::FitOptions::Nugget::None;
    if (present("nugget")) {
        const char* text = cmd::readString(definition, "nugget");
        double nugget = 0.0;
        if (text && kv::asciiCaseEqual(text, "auto")) {
            options.nuggetMode = Kriging::FitOptions::Nugget::Auto;
        } else if (cmd::readDouble(definition, "nugget", nugget) && std::isfinite(nugget) && nugget >= 0.0) {
            options.nuggetMode = Kriging::FitOptions::Nugget::Fixed;
            options.nugget = nugget;
        } else {
            return error = "the nugget must be auto or a number of at least 0", false;
        }
    }
    return true;
}

class KrigingFactory : public virtual kvRss::IRspSrfFactory {
public:
    kvRss::IRspSrf* create(ICommand* definition, kvRss::IMessanger* messenger, kvRss::IEvaluator*) override {
        const size_t nInputs = fittedInputs(definition);
        if (nInputs == 0) {
            say(messenger, 2, "Unable to create Kriging approximation. No Inputs have been defiend.");
            return nullptr;
        }
        std::unique_ptr<kvRss::ICorrelationFnc> correlation(newCorrelationFnc(cmd::readString(definition, "corrFnc")));
        if (!correlation) {
            say(messenger, 1,
                "Either no Correlation Function has been provided or provided one is not supported or unknown. "
                "Assuming GAUSSIAN Correlation functions as default.");
            correlation.reset(newCorrelationFnc("GAUSSIAN"));
        }
        std::unique_ptr<kvRss::IRegressionFnc> regression(newRegressionFnc(cmd::readString(definition, "regrFnc")));
        if (!regression) {
            say(messenger, 1,
                "Either no Regression Function has been provided or provided one is not supported or unknown. "
                "Assuming CONSTANT Regression functions as default.");
            regression.reset(newRegressionFnc("CONSTANT"));
        }
        Kriging::FitOptions options;
        double lower = approxdefaults::kThetaLowerPattern, upper = approxdefaults::kThetaUpper;
        std::string error;
        if (!readKrigingOptions(definition, options, lower, upper, error)) {
            say(messenger, 2, ("Unable to create Kriging approximation: " + error + ".").c_str());
            return nullptr;
        }
        if (!options.theta.empty() && options.theta.size() != nInputs) {
            say(messenger, 2,
                ("Unable to create Kriging approximation: theta has " + std::to_string(options.theta.size()) +
                 " values for " + std::to_string(nInputs) + " inputs.")
                    .c_str());
            return nullptr;
        }
        auto* kriging = new Kriging(correlation.release(), regression.release(), lower, upper, nInputs);
        kriging->setFitOptions(options);
        return kriging;
    }
    const char* getName() const override { return "Kriging"; }
};

// Kriging over neighbourhoods of a large sample set: the Kriging entries, and "neighbours"
// (each prediction's samples) and "subset" (the exact fit's samples), whole numbers.
class LocalKrigingFactory : public virtual kvRss::IRspSrfFactory {
public:
    kvRss::IRspSrf* create(ICommand* definition, kvRss::IMessanger* messenger, kvRss::IEvaluator*) override {
        const size_t nInputs = fittedInputs(definition);
        if (nInputs == 0) {
            say(messenger, 2, "Unable to create Local Kriging approximation. No Inputs have been defined.");
            return nullptr;
        }
        const char* correlationName = cmd::readString(definition, "corrFnc");
        correlation::Family family = correlation::Family::Gaussian;
        if (correlationName && !correlation::familyOf(correlationName, family)) {
            say(messenger, 2, "Unable to create Local Kriging approximation: unknown correlation function.");
            return nullptr;
        }
        const char* regressionName = cmd::readString(definition, "regrFnc");
        std::unique_ptr<kvRss::IRegressionFnc> regression(
            newRegressionFnc(regressionName ? regressionName : "CONSTANT"));
        if (!regression) {
            say(messenger, 2, "Unable to create Local Kriging approximation: unknown regression function.");
            return nullptr;
        }
        // The subset is fitted as an exact Kriging of the same definition would be.
        LocalKriging::Options options;
        double lower = approxdefaults::kThetaLowerPattern, upper = approxdefaults::kThetaUpper;
        std::string error;
        if (!readKrigingOptions(definition, options.fit, lower, upper, error)) {
            say(messenger, 2, ("Unable to create Local Kriging approximation: " + error + ".").c_str());
            return nullptr;
        }
        if (!options.fit.theta.empty() && options.fit.theta.size() != nInputs) {
            say(messenger, 2, "Unable to create Local Kriging approximation: theta needs one value per input.");
            return nullptr;
        }
        options.thetaLower = lower;
        options.thetaUpper = upper;
        for (auto [name, target] :
             {std::pair{"neighbours", &options.neighbours}, std::pair{"subset", &options.subset}}) {
            int32_t value = 0;
            if (!definition->findProperty(name, 0, false)) continue;
            if (!cmd::readInt(definition, name, value) || value < 1) {
                say(messenger, 2,
                    (std::string("Unable to create Local Kriging approximation: ") + name +
                     " must be a whole number of at least 1.")
                        .c_str());
                return nullptr;
            }
            *target = static_cast<size_t>(value);
        }
        return new LocalKriging(family, regression->getName(), nInputs, options);
    }
    const char* getName() const override { return "LocalKriging"; }
};

// The user-defined surfaces take their inputs and parameters from the formula. The
// definition must still carry an INT nInputs, as every definition does; the evaluator's
// count is the one used.
template <class Surface>
Surface* createUserSurface(const ICommand* definition, kvRss::IMessanger* messenger, kvRss::IEvaluator* evaluator,
                           const char* noFormulaText) {
    if (!cmd::typedProperty(definition, "nInputs", PT_INT)) {
        say(messenger, 2, "Unable to create Polynomial approximation. No Inputs have been defiend.");
        return nullptr;
    }
    if (!evaluator || evaluator->getNParameters() < 1 || evaluator->getNInputs() < 1) {
        say(messenger, 2, noFormulaText);
        return nullptr;
    }
    Surface* surface = new Surface(evaluator);
    // Fit statistics are what a definition asks for with its BOOL "statistics".
    bool statistics = false;
    if (cmd::readBool(definition, "statistics", statistics)) surface->setStatistics(statistics);
    return surface;
}

class UserPolyFactory : public virtual kvRss::IRspSrfFactory {
public:
    kvRss::IRspSrf* create(ICommand* definition, kvRss::IMessanger* messenger, kvRss::IEvaluator* evaluator) override {
        return createUserSurface<UserPolyRspSrf>(
            definition, messenger, evaluator,
            "Unable to create Polynomial approximation. Provided IEvaluator either has no Inputs defiend or has no "
            "Parameters defined.");
    }
    const char* getName() const override { return "UserPolyRspSrf"; }
};

// The optional limits of a formula fit; false with the reason for one out of range.
bool readFitLimits(const ICommand* definition, UserPrmRspSrf::FitLimits& limits, std::string& error) {
    const auto present = [&](const char* name) { return definition->findProperty(name, 0, false) != nullptr; };
    const auto tolerance = [&](const char* name, double& value, bool zeroAllowed) {
        return !present(name) || (cmd::readDouble(definition, name, value) && std::isfinite(value) &&
                                  (value > 0.0 || (zeroAllowed && value == 0.0)) && value < 1.0);
    };
    if (!tolerance("objectiveTolerance", limits.objectiveTolerance, false) ||
        !tolerance("variableTolerance", limits.variableTolerance, false))
        return error = "the tolerances must be numbers above 0 and below 1", false;
    if (!tolerance("residualTolerance", limits.residualTolerance, true))
        return error = "the residual tolerance must be a number of at least 0 and below 1", false;
    const auto whole = [&](const char* name, size_t& value) {
        int32_t read = 0;
        if (!present(name)) return true;
        if (!cmd::readInt(definition, name, read) || read < 1) return false;
        value = static_cast<size_t>(read);
        return true;
    };
    if (!whole("maxIterations", limits.maxIterations) || !whole("maxEvaluations", limits.maxEvaluations))
        return error = "the iteration and evaluation limits must be whole numbers of at least 1", false;
    if (present("solver")) {
        const char* solver = cmd::readString(definition, "solver");
        if (solver && kv::asciiCaseEqual(solver, "linesearch"))
            limits.solver = leastsquare::LstSquare::Method::LineSearch;
        else if (!solver || !kv::asciiCaseEqual(solver, "trustregion"))
            return error = "the solver must be trustregion or linesearch", false;
    }
    return true;
}

class UserPrmFactory : public virtual kvRss::IRspSrfFactory {
public:
    kvRss::IRspSrf* create(ICommand* definition, kvRss::IMessanger* messenger, kvRss::IEvaluator* evaluator) override {
        std::unique_ptr<UserPrmRspSrf> surface(createUserSurface<UserPrmRspSrf>(
            definition, messenger, evaluator,
            "Unable to create Least Square approximation. Provided IEvaluator either has no Inputs defiend or has no "
            "Parameters defined."));
        UserPrmRspSrf::FitLimits limits;
        std::string error;
        if (surface && !readFitLimits(definition, limits, error)) {
            say(messenger, 2, ("Unable to create Least Square approximation: " + error + ".").c_str());
            return nullptr;
        }
        if (surface) surface->setFitLimits(limits);
        return surface.release();
    }
    const char* getName() const override { return "UserPrmRspSrf"; }
};

// Owns the factories, by method name compared without regard to case. Surfaces are created
// on any number of threads while another starts the library: lookups share a lock that
// registration takes alone, and a factory stays until the process ends.
class FactoryRegistrant {
public:
    ~FactoryRegistrant() {
        for (auto& entry : factories_) delete entry.second;
    }

    void registerAll() {
        std::unique_lock lock(mutex_);
        if (registered_) return;
        registered_ = true;
        add(new KNearestFactory());
        add(new RadBasisFncFactory());
        add(new KrigingFactory());
        add(new UserPolyFactory());
        add(new UserPrmFactory());
        add(new LocalKrigingFactory());
    }

    kvRss::IRspSrfFactory* find(const char* name) const {
        if (!name) return nullptr;
        std::shared_lock lock(mutex_);
        auto it = factories_.find(name);
        return it == factories_.end() ? nullptr : it->second;
    }

private:
    void add(kvRss::IRspSrfFactory* factory) {
        if (!factories_.emplace(factory->getName(), factory).second) delete factory;
    }

    mutable std::shared_mutex mutex_;
    bool registered_ = false;
    std::map<std::string, kvRss::IRspSrfFactory*, kv::AsciiCaseLess> factories_;
};

FactoryRegistrant theRegistry;

}  // namespace

extern "C" {

int rssStartup(void*) {
    theRegistry.registerAll();
    return 0;
}

int kvAutoRegister(void* host) { return rssStartup(host); }

void kvUnregister() {}

kvRss::IRspSrf* createResponseSurface(const char* method, ICommand* definition, kvRss::IMessanger* messenger,
                                      kvRss::IEvaluator* evaluator) {
    kvRss::IRspSrfFactory* factory = theRegistry.find(method);
    return factory ? factory->create(definition, messenger, evaluator) : nullptr;
}
}
