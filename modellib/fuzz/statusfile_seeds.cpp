// statusfile_seeds DIR: writes the status files of small built Kriging and radial-basis
// models into DIR, for the seed corpus of fuzz_statusfile. These methods have no text
// fixture because their stored fit must match what the build computes; so each model is
// built here, saved the way a front end saves it (the surface's status with its MODEL_INFO
// definition) and loaded back through the handle table before the file counts as a seed.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <approxlib/rspsrf.h>
#include <approxlib/rssamples.h>
#include <cmdlib/command.h>
#include <cmdlib/preparser.h>
#include <modellib/models.h>

namespace {

class Builder : public virtual kvRss::IBuilder {
public:
    bool message(int level, const char* text) override {
        if (level >= 1) std::fprintf(stderr, "  %s: %s\n", level == 1 ? "warning" : "error", text);
        return true;
    }
    bool isRunning() override { return true; }
    bool reportResult(const char*, ICommand*) override { return false; }
    void setResult(unsigned code, const char* text) override {
        code_ = code;
        text_ = text ? text : "";
    }
    const char* getResultText() const override { return text_.c_str(); }
    unsigned getResultCode() const override { return code_; }

private:
    unsigned code_ = 0;
    std::string text_;
};

struct Seed {
    const char* file;
    const char* method;
    std::vector<std::pair<const char*, const char*>> options;  // string properties of the definition
    size_t nInputs;
    size_t points;
};

// Points spread by irrational steps, so that no two coincide and the fits stay well posed.
RsSamples samples(size_t nInputs, size_t points) {
    static const double steps[] = {0.6180339887498949, 0.7548776662466927, 0.5698402909980532};
    mtr::Full<double> table(points, nInputs + 1);
    for (size_t i = 0; i < points; ++i) {
        double f = 0.0;
        for (size_t k = 0; k < nInputs; ++k) {
            const double x = std::fmod(0.5 + static_cast<double>(i) * steps[k % 3], 1.0) * (k + 1);
            table(i, k) = x;
            f += std::sin(2.0 * x + k) + 0.25 * x * x;
        }
        table(i, nInputs) = f;
    }
    return RsSamples(std::move(table), nInputs, 1);
}

std::unique_ptr<ICommand> definition(const Seed& seed) {
    std::unique_ptr<ICommand> info(newCommand("MODEL_INFO", nullptr));
    info->addProperty(newStringProperty("name", seed.file));
    info->addProperty(newInt32Property("nInputs", static_cast<int32_t>(seed.nInputs)));
    info->addProperty(newInt32Property("nOutputs", 1));
    for (const auto& [name, value] : seed.options) info->addProperty(newStringProperty(name, value));
    for (size_t k = 0; k < seed.nInputs; ++k) {
        ICommand* input = newCommand("INPUT_CREATE", "Double");
        input->addProperty(newStringProperty("name", ("x" + std::to_string(k + 1)).c_str()));
        info->addCommand(input);
    }
    ICommand* output = newCommand("OUTPUT_CREATE", "Double");
    output->addProperty(newStringProperty("name", "f"));
    info->addCommand(output);
    return info;
}

bool write(const Seed& seed, const std::string& path) {
    std::unique_ptr<ICommand> info = definition(seed);
    Builder builder;
    std::unique_ptr<kvRss::IRspSrf> surface(createResponseSurface(seed.method, info.get(), &builder, nullptr));
    RsSamples points = samples(seed.nInputs, seed.points);
    if (!surface) return false;
    const unsigned status = surface->build(&builder, &points);
    if (status != kvRss::BUILT && status != kvRss::BUILT_WITH_WARNINGS) {
        std::fprintf(stderr, "  not built: %s\n", builder.getResultText());
        return false;
    }
    std::unique_ptr<ICommand> saved(surface->getStatus());
    if (!saved) return false;
    saved->addCommand(info.release());

    std::unique_ptr<IPreParser> writer(newPreParser("flatBinary", nullptr));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    return writer && writer->writeCommand(out, saved.get()) && out.flush();
}

// The file must load and evaluate, or it seeds nothing past the loader's first checks.
bool loads(const std::string& path) {
    const int handle = modellib::load(path.c_str());
    if (handle < 1) return false;
    std::vector<double> x(static_cast<size_t>(modellib::getNInputs(handle)), 0.5), y(1);
    const bool evaluated = modellib::evaluate(handle, x.data(), y.data());
    std::printf("%s: %d inputs, f(0.5 ...) = %g\n", path.c_str(), modellib::getNInputs(handle), y[0]);
    modellib::free(handle);
    return evaluated;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: statusfile_seeds DIR\n");
        return 2;
    }
    if (!modellib::start(nullptr)) return 1;
    const Seed seeds[] = {
        {"kriging_gaussian_constant.rss", "Kriging", {{"corrFnc", "GAUSSIAN"}, {"regrFnc", "CONSTANT"}}, 2, 8},
        {"kriging_cubic_linear.rss", "Kriging", {{"corrFnc", "CUBIC"}, {"regrFnc", "LINEAR"}}, 2, 10},
        {"kriging_exponential_quadratic.rss", "Kriging", {{"corrFnc", "EXPONENTIAL"}, {"regrFnc", "QUADRATIC"}}, 1, 7},
        {"kriging_spline_3in.rss", "Kriging", {{"corrFnc", "SPLINE"}, {"regrFnc", "LINEAR"}}, 3, 12},
        {"kriging_linear_default.rss", "Kriging", {{"corrFnc", "LINEAR"}}, 1, 5},
        {"radbasis_linear.rss", "RadBasisFnc", {{"basefnc", "LINEAR"}}, 1, 5},
        {"radbasis_cubic.rss", "RadBasisFnc", {{"basefnc", "CUBIC"}}, 2, 8},
        {"radbasis_thin.rss", "RadBasisFnc", {{"basefnc", "THIN"}}, 2, 8},
        {"radbasis_gauss_3in.rss", "RadBasisFnc", {{"basefnc", "GAUSS"}}, 3, 10},
        {"localkriging_gaussian.rss", "LocalKriging", {{"corrFnc", "GAUSSIAN"}}, 2, 40},
    };
    int failures = 0;
    for (const Seed& seed : seeds) {
        const std::string path = std::string(argv[1]) + "/" + seed.file;
        if (!write(seed, path) || !loads(path)) {
            std::fprintf(stderr, "%s: no usable status file\n", seed.file);
            ++failures;
        }
    }
    modellib::releaseAll();
    return failures ? 1 : 0;
}
