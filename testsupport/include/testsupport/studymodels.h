#pragma once
// Models for the tests of what works on models (studies, proposals): user formulas over named
// inputs and Kriging fits, written as status files and loaded through the model library like
// any fitted model. MODEL_FIXTURES names testdata/models.

#include <gtest/gtest.h>

#include <fstream>
#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <cmdlib/preparser.h>
#include <modellib/fitting.h>
#include <modellib/methodoptions.h>
#include <modellib/models.h>
#include <studylib/sobolsequence.h>
#include <testsupport/statusfiles.h>
#include <testsupport/tempdir.h>

namespace studytest {

// A handle to the model a text status file describes, loaded as a binary one.
inline int loadStatus(std::istream& in) {
    static const bool started = modellib::start(nullptr);
    EXPECT_TRUE(started);
    std::unique_ptr<IPreParser> reader(newPreParser("flatAscii", nullptr));
    std::unique_ptr<ICommand> root(newCommand(nullptr, nullptr));
    EXPECT_TRUE(reader->readCommands(in, root.get()));
    static testsupport::TempDir dir;
    static int serial = 0;
    const std::string path = (dir.path() / ("model" + std::to_string(++serial) + ".rss")).string();
    EXPECT_TRUE(testsupport::writeBinaryCommands(root.get(), path));
    std::string why;
    const int handle = modellib::load(path.c_str(), &why);
    EXPECT_GT(handle, 0) << why;
    return handle;
}

// A handle to the model out = formula(inputs), where the formula reads input x as kv('x')
// and parameter j as prm(j).
inline int loadFormula(const std::vector<std::string>& inputs, const std::string& formula,
                       const std::vector<double>& parameters = {0.0}) {
    std::ostringstream text;
    text << ".RSPSRF_STATUS(\"class UserPolyRspSrf\") {\n factory,string,\"UserPolyRspSrf\"\n version,int,3040\n"
         << " nInputs,int," << inputs.size() << "\n nOutputs,int,1\n .MODEL_INFO() {\n  name,string,\"study\"\n"
         << "  nInputs,int," << inputs.size() << "\n  nOutputs,int,1\n  expression,string,\"" << formula << "\"\n";
    for (const std::string& name : inputs)
        text << "  .INPUT_CREATE(\"Double\") {\n   name,string,\"" << name << "\"\n  }\n";
    text << "  .OUTPUT_CREATE(\"Double\") {\n   name,string,\"f\"\n  }\n }\n .PARAMETERS_DATA() {\n";
    for (size_t j = 0; j < parameters.size(); ++j)
        text << "  .PARAMETER() {\n   name,string,\"Param_" << j << "\"\n   min,double,-1e+10\n   max,double,1e+10\n"
             << "   value,double," << parameters[j] << "\n  }\n";
    text << " }\n}\n";
    std::istringstream in(text.str());
    return loadStatus(in);
}

// A handle to one of the model fixtures of testdata/models.
inline int loadFixture(const std::string& name) {
    std::ifstream in(std::string(MODEL_FIXTURES) + "/" + name);
    EXPECT_TRUE(in) << name;
    return loadStatus(in);
}

// Ishigami and Homma (1990): sin x1 + a sin^2 x2 + b x3^4 sin x1 with a = 7, b = 0.1.
inline int loadIshigami() {
    return loadFormula({"x1", "x2", "x3"}, "sin(kv('x1')) + prm(0)*sin(kv('x2'))^2 + prm(1)*kv('x3')^4*sin(kv('x1'))",
                       {7.0, 0.1});
}

// A model of the method fitted to f at the first n points of a scrambled Sobol' design in
// [low, high]^d, loaded like a status file.
template <typename F>
int loadFit(const char* method, size_t d, size_t n, double low, double high, F f) {
    static const bool started = modellib::start(nullptr);
    EXPECT_TRUE(started);
    const studylib::SobolSequence design(d, 2024);
    std::vector<double> unit(n * d), values;
    design.generate(0, n, unit.data());
    for (size_t p = 0; p < n; ++p) {
        std::vector<double> x(d);
        for (size_t j = 0; j < d; ++j) x[j] = low + (high - low) * unit[p * d + j];
        values.insert(values.end(), x.begin(), x.end());
        values.push_back(f(x));
    }
    modellib::FitData data;
    data.nInputs = d;
    data.nOutputs = 1;
    data.nPoints = n;
    data.values = values.data();
    const modellib::FitResult fit = modellib::fitModel(*modellib::findFitMethod(method), {}, data);
    EXPECT_TRUE(fit.model) << fit.message;
    std::string bytes, error;
    EXPECT_TRUE(fit.model && modellib::statusBytes(*fit.model, bytes, error)) << error;
    const int handle = modellib::loadFromMemory(bytes.data(), bytes.size());
    EXPECT_GT(handle, 0);
    return handle;
}

template <typename F>
int loadKrigingFit(size_t d, size_t n, double low, double high, F f) {
    return loadFit("Kriging", d, n, low, high, f);
}

}  // namespace studytest
