#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "report.h"

namespace {

using fittool::computeMetrics;
using fittool::OutputReport;
using fittool::ReportData;
using fittool::Slice;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A fit of `points` samples: output k is a smooth function of the inputs plus a little
// deterministic noise, the training fit close to it and the cross-validated one a bit less so.
ReportData makeData(size_t points, size_t inputs, size_t outputs, bool crossValidated, bool slices) {
    ReportData data;
    data.dataFile = "runs/doe.csv";
    data.method = "kriging";
    data.options = {{"cv", "5"}, {"trend", "linear"}};
    data.points = points;
    data.modelSummary = "Kriging\n  theta = [0.4, 1.2]";
    data.seconds = 1.25;
    std::vector<std::vector<double>> x(points, std::vector<double>(inputs));
    for (size_t i = 0; i < points; ++i) {
        for (size_t j = 0; j < inputs; ++j) {
            x[i][j] = std::fmod((i + 1) * (0.6180339887 + 0.1 * j), 1.0) * 10 - 5;
        }
    }
    for (size_t j = 0; j < inputs; ++j) {
        data.inputs.push_back("x" + std::to_string(j));
    }
    const auto model = [&](const std::vector<double>& p, size_t k) {
        double v = 10.0 * (k + 1);
        for (size_t j = 0; j < p.size(); ++j) {
            v += std::sin(p[j] * (j + 1) * 0.3);
        }
        return v;
    };
    for (size_t k = 0; k < outputs; ++k) {
        OutputReport o;
        o.name = "y" + std::to_string(k);
        o.statusFile = "y" + std::to_string(k) + ".rss";
        o.buildStatus = "built";
        for (size_t i = 0; i < points; ++i) {
            const double truth = model(x[i], k);
            o.actual.push_back(truth + 0.1 * std::sin(i * 12.9898));
            o.trainingFit.push_back(truth + 0.02 * std::cos(i * 78.233));
            if (crossValidated) {
                o.cvPredicted.push_back(truth + 0.15 * std::cos(i * 3.7));
            }
        }
        o.training = computeMetrics(o.actual, o.trainingFit);
        if (crossValidated) {
            o.hasCrossValidation = true;
            o.cvLabel = "5-fold";
            o.cv = computeMetrics(o.actual, o.cvPredicted);
        }
        for (size_t j = 0; slices && j < inputs; ++j) {
            Slice s;
            s.input = data.inputs[j];
            for (int c = 0; c < 60; ++c) {
                std::vector<double> p(inputs, 0.0);
                p[j] = -5 + 10.0 * c / 59;
                s.x.push_back(p[j]);
                s.y.push_back(model(p, k));
            }
            for (size_t i = 0; i < points; ++i) {
                s.sampleX.push_back(x[i][j]);
                s.sampleY.push_back(o.actual[i]);
            }
            o.slices.push_back(s);
        }
        data.outputs.push_back(o);
    }
    return data;
}

std::string htmlOf(const ReportData& data) {
    std::ostringstream out;
    fittool::writeHtmlReport(out, data);
    return out.str();
}

std::string jsonOf(const ReportData& data) {
    std::ostringstream out;
    fittool::writeMetricsJson(out, data);
    return out.str();
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

std::vector<std::string> svgsOf(const std::string& page) {
    std::vector<std::string> svgs;
    for (size_t at = page.find("<svg"); at != std::string::npos; at = page.find("<svg", at)) {
        const size_t end = page.find("</svg>", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "an <svg> is never closed";
            break;
        }
        svgs.push_back(page.substr(at, end + 6 - at));
        at = end;
    }
    return svgs;
}

size_t expectedPlots(const ReportData& data) {
    size_t plots = 0;
    for (const OutputReport& o : data.outputs) {
        plots += 2 + o.slices.size();
    }
    return plots;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Every number in the geometry of the SVG: what the browser would place.
std::vector<double> geometryNumbers(const std::string& svg) {
    static const std::regex attribute(R"re(\s(x|y|cx|cy|r|width|height|d|viewBox|transform|stroke-width)="([^"]*)")re");
    static const std::regex number(R"re(-?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)re");
    std::vector<double> numbers;
    for (std::sregex_iterator a(svg.begin(), svg.end(), attribute), end; a != end; ++a) {
        const std::string value = (*a)[2];
        for (std::sregex_iterator n(value.begin(), value.end(), number); n != end; ++n) {
            numbers.push_back(std::stod(n->str()));
        }
    }
    return numbers;
}

// The tick labels of the horizontal and the vertical axis of one plot.
std::vector<std::string> tickLabels(const std::string& svg, bool horizontal) {
    const std::string group = std::string("<g class=\"tk\" text-anchor=\"") + (horizontal ? "middle" : "end") + "\">";
    const size_t begin = svg.find(group);
    const size_t end = svg.find("</g>", begin);
    std::vector<std::string> labels;
    if (begin == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << "no tick labels";
        return labels;
    }
    const std::string ticks = svg.substr(begin, end - begin);
    static const std::regex text(R"re(<text[^>]*>([^<]*)</text>)re");
    for (std::sregex_iterator t(ticks.begin(), ticks.end(), text), stop; t != stop; ++t) {
        labels.push_back((*t)[1]);
    }
    return labels;
}

bool havePython() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }

// Runs python3 with `script` on `input` as standard input; true when it exits 0.
bool pythonAccepts(const std::string& input, const std::string& script) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("fittool_report_test_" + std::to_string(::getpid()));
    {
        std::ofstream out(file, std::ios::binary);
        out << input;
    }
    const std::string command = "python3 -c '" + script + "' < '" + file.string() + "' >/dev/null 2>&1";
    const bool accepted = std::system(command.c_str()) == 0;
    std::filesystem::remove(file);
    return accepted;
}

// Checks that hold for every page, whatever the data.
void expectSoundPage(const ReportData& data, const std::string& what) {
    SCOPED_TRACE(what);
    const std::string page = htmlOf(data);
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("</html>"), std::string::npos);
    const std::vector<std::string> svgs = svgsOf(page);
    EXPECT_EQ(svgs.size(), expectedPlots(data));
    EXPECT_EQ(occurrences(page, "<svg"), occurrences(page, "</svg>"));
    for (const std::string& svg : svgs) {
        const std::string text = lower(svg);
        EXPECT_EQ(text.find("nan"), std::string::npos) << svg.substr(0, 300);
        EXPECT_EQ(text.find("inf"), std::string::npos) << svg.substr(0, 300);
        for (double v : geometryNumbers(svg)) {
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_LT(std::fabs(v), 1e4) << "a coordinate far off the page";
        }
        EXPECT_FALSE(tickLabels(svg, true).empty());
        EXPECT_FALSE(tickLabels(svg, false).empty());
    }
}

TEST(HtmlReport, PageIsSelfContained) {
    const std::string page = htmlOf(makeData(50, 3, 2, true, true));
    for (const char* outside :
         {"http", "<script", "src=", "url(", "@import", "<link", "<img", "<iframe", "<object", "<embed", "href="}) {
        EXPECT_EQ(lower(page).find(outside), std::string::npos) << outside;
    }
    EXPECT_NE(page.find("<style>"), std::string::npos);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
}

TEST(HtmlReport, UserTextIsEscapedEverywhere) {
    const std::string hostile = "a<b & \"c\"";
    const std::string escaped = "a&lt;b &amp; &quot;c&quot;";
    ReportData data = makeData(20, 2, 2, true, true);
    data.dataFile = hostile + ".csv";
    data.method = hostile;
    data.options = {{hostile, hostile}};
    data.inputs[0] = hostile;
    data.modelSummary = "theta\n</pre><script>alert(1)</script>" + hostile;
    data.tool = hostile;
    for (OutputReport& o : data.outputs) {
        o.name = hostile;
        o.statusFile = hostile;
        o.buildStatus = hostile;
        o.buildMessage = hostile + "'x'";
        o.cvLabel = hostile;
        o.slices[0].input = hostile;
        o.parameters = {{hostile, 1.5}};
    }
    const std::string page = htmlOf(data);
    EXPECT_EQ(page.find(hostile), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("'x'"), std::string::npos);
    // Header, options, inputs, summary, table, sections, status files, messages, plot labels.
    EXPECT_GE(occurrences(page, escaped), 20u);
    EXPECT_NE(page.find("&lt;/pre&gt;&lt;script&gt;"), std::string::npos);
    for (const std::string& svg : svgsOf(page)) {
        EXPECT_EQ(svg.find(hostile), std::string::npos);
    }
}

TEST(HtmlReport, ControlBytesAndBrokenUtf8DoNotReachThePage) {
    ReportData data = makeData(10, 1, 1, false, true);
    // A long name of two-byte characters is shortened on the plots: never inside a character.
    std::string longName;
    for (int i = 0; i < 150; ++i) {
        longName += "\xC3\xA9";  // é
    }
    data.inputs[0] = data.outputs[0].slices[0].input = longName;
    data.outputs[0].name =
        "bad\x01"
        "byte\xFF"
        "cut\xC3";
    data.modelSummary = "line\r\nline\x1B[0m";
    const std::string page = htmlOf(data);
    for (char c : {'\x01', '\x1B', '\r'}) {
        EXPECT_EQ(page.find(c), std::string::npos) << static_cast<int>(c);
    }
    EXPECT_NE(page.find("bad\xEF\xBF\xBD"
                        "byte\xEF\xBF\xBD"
                        "cut\xEF\xBF\xBD"),
              std::string::npos);
    EXPECT_NE(page.find(longName), std::string::npos) << "the full name stays in the page";
    EXPECT_NE(page.find("\xC3\xA9\xE2\x80\xA6"), std::string::npos) << "and is cut on a plot";
    if (havePython()) {
        EXPECT_TRUE(pythonAccepts(page, "import sys; sys.stdin.buffer.read().decode(\"utf-8\")"));
    }
}

TEST(HtmlReport, OneSvgPerPlot) {
    struct Case {
        size_t points, inputs, outputs;
        bool cv, slices;
    } cases[] = {
        {30, 3, 2, true, true},   {30, 3, 2, false, true}, {30, 1, 1, true, false},
        {30, 4, 3, false, false}, {30, 2, 0, true, true},
    };
    for (const Case& c : cases) {
        const ReportData data = makeData(c.points, c.inputs, c.outputs, c.cv, c.slices);
        const std::string page = htmlOf(data);
        EXPECT_EQ(occurrences(page, "<svg"), c.outputs * (2 + (c.slices ? c.inputs : 0)))
            << c.inputs << " inputs, " << c.outputs << " outputs";
    }
}

TEST(HtmlReport, PlotsSayWhichPredictionsTheyShow) {
    ReportData data = makeData(30, 2, 2, true, false);
    // The second output was not cross-validated.
    data.outputs[1].hasCrossValidation = false;
    data.outputs[1].cvPredicted.clear();
    const std::string page = htmlOf(data);
    const size_t second = page.find("<section class=\"output\"", page.find("y0.rss"));
    ASSERT_NE(second, std::string::npos);
    const std::string first = page.substr(0, second), rest = page.substr(second);
    EXPECT_NE(first.find("Cross-validated prediction vs actual"), std::string::npos);
    EXPECT_NE(first.find("predicted (5-fold) of y0"), std::string::npos);
    EXPECT_EQ(rest.find("Cross-validated prediction"), std::string::npos);
    EXPECT_NE(rest.find("Training fit vs actual"), std::string::npos);
    EXPECT_NE(rest.find("not cross-validated"), std::string::npos);
    EXPECT_NE(page.find("not run"), std::string::npos) << "the metrics table says so too";
}

TEST(HtmlReport, DegenerateDataGivesASoundPage) {
    {
        ReportData data = makeData(1, 2, 1, true, true);
        data.outputs[0].cvLabel = "leave-one-out";
        expectSoundPage(data, "one point");
    }
    {
        ReportData data = makeData(40, 2, 2, true, true);
        for (OutputReport& o : data.outputs) {
            std::fill(o.actual.begin(), o.actual.end(), 3.0);
            std::fill(o.trainingFit.begin(), o.trainingFit.end(), 3.0);
            std::fill(o.cvPredicted.begin(), o.cvPredicted.end(), 3.0);
            for (Slice& s : o.slices) {
                std::fill(s.sampleX.begin(), s.sampleX.end(), -2.0);
                std::fill(s.sampleY.begin(), s.sampleY.end(), 3.0);
                std::fill(s.x.begin(), s.x.end(), -2.0);
                std::fill(s.y.begin(), s.y.end(), 3.0);
            }
            o.training = computeMetrics(o.actual, o.trainingFit);
            o.cv = computeMetrics(o.actual, o.cvPredicted);
        }
        data.outputs[1].actual.assign(40, 0.0);
        data.outputs[1].trainingFit.assign(40, 0.0);
        data.outputs[1].cvPredicted.assign(40, 0.0);
        expectSoundPage(data, "all values equal, and all zero");
    }
    expectSoundPage(makeData(0, 2, 1, false, true), "no points");
    expectSoundPage(makeData(25, 3, 1, false, false), "no cross-validation, no slices");
    expectSoundPage(makeData(25, 3, 0, false, false), "no outputs");
    {
        ReportData data = makeData(30, 2, 1, true, true);
        OutputReport& o = data.outputs[0];
        o.actual[3] = kNaN;
        o.trainingFit[4] = kInf;
        o.cvPredicted[5] = -kInf;
        o.cvPredicted[6] = kNaN;
        o.slices[0].y[10] = kNaN;  // a gap in the curve
        o.slices[0].y[11] = kInf;
        o.slices[1].sampleX[0] = kInf;
        o.training = computeMetrics(o.actual, o.trainingFit);
        o.cv = computeMetrics(o.actual, o.cvPredicted);
        expectSoundPage(data, "non-finite values");
        const std::string page = htmlOf(data);
        EXPECT_NE(page.find("n/a"), std::string::npos) << "unknown measures show as such";
    }
    {
        ReportData data = makeData(30, 2, 2, true, true);
        for (double& v : data.outputs[0].actual) {
            v *= 1e307;
        }
        for (double& v : data.outputs[0].cvPredicted) {
            v *= -1e307;
        }
        for (double& v : data.outputs[1].actual) {
            v *= 1e-300;
        }
        data.outputs[1].actual[0] = 1e6;             // one wild outlier among tiny values
        data.outputs[0].slices[0].x.assign(1, 0.5);  // a curve of a single point
        data.outputs[0].slices[0].y.assign(1, 0.5);
        expectSoundPage(data, "extreme magnitudes");
    }
    {
        ReportData data = makeData(30, 2, 1, true, true);
        data.outputs[0].cvPredicted.resize(10);  // claims CV but lacks predictions
        data.outputs[0].trainingFit.resize(20);
        data.outputs[0].slices[0].sampleY.resize(5);
        expectSoundPage(data, "lengths that disagree");
    }
}

TEST(HtmlReport, TicksAreEvenlySpacedDistinctRoundValues) {
    struct Case {
        double lo, hi;
    } cases[] = {
        {0, 1},     {0, 100},          {-3e-7, 5e-7}, {1e6, 1e6 + 5}, {123456, 987654}, {-1, 1},        {99.5, 100.5},
        {1e9, 9e9}, {-0.0042, 0.0031}, {0.25, 0.25},  {-7, -7},       {0, 0},           {1e-20, 2e-20},
    };
    for (const Case& c : cases) {
        ReportData data = makeData(2, 1, 1, false, false);
        OutputReport& o = data.outputs[0];
        o.actual = {c.lo, c.hi};
        o.trainingFit = {c.hi, c.lo};
        const std::vector<std::string> svgs = svgsOf(htmlOf(data));
        ASSERT_EQ(svgs.size(), 2u);
        const std::vector<std::string> labels = tickLabels(svgs[0], true);
        EXPECT_EQ(labels, tickLabels(svgs[0], false)) << "predicted vs actual has equal scales";
        ASSERT_GE(labels.size(), 2u) << c.lo << " to " << c.hi;
        std::vector<double> values;
        for (const std::string& label : labels) {
            values.push_back(std::stod(label));
            EXPECT_LE(label.size(), 8u) << "a label too long for the margin";
        }
        const double step = values[1] - values[0];
        ASSERT_GT(step, 0) << labels[0] << ", " << labels[1];
        for (size_t i = 1; i < values.size(); ++i) {
            EXPECT_NEAR(values[i] - values[i - 1], step, step * 1e-6) << labels[i];
        }
        // The step is 1, 2 or 5 times a power of ten.
        const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
        EXPECT_TRUE(std::fabs(mantissa - 1) < 1e-6 || std::fabs(mantissa - 2) < 1e-6 || std::fabs(mantissa - 5) < 1e-6)
            << "step " << step << " from " << c.lo << " to " << c.hi;
        // The data lie between the first and the last tick, give or take a step.
        EXPECT_LE(values.front(), std::min(c.lo, c.hi) + step);
        EXPECT_GE(values.back(), std::max(c.lo, c.hi) - step);
    }
}

TEST(HtmlReport, ManyPointsAndInputsStayCompact) {
    const ReportData data = makeData(10000, 20, 1, true, true);
    expectSoundPage(data, "10,000 points, 20 inputs");
    const std::vector<std::string> svgs = svgsOf(htmlOf(data));
    ASSERT_EQ(svgs.size(), 22u);
    for (size_t i = 0; i < svgs.size(); ++i) {
        EXPECT_LT(svgs[i].size(), 100000u) << "plot " << i;
    }
}

TEST(MetricsJson, ValuesAndStructure) {
    ReportData data = makeData(10, 2, 2, true, false);
    data.outputs[0].training.rmse = 0.1;
    data.outputs[0].training.r2 = kNaN;
    data.outputs[0].cv.maxAbs = kInf;
    data.outputs[0].cv.count = 10;
    data.outputs[1].hasCrossValidation = false;
    data.points = 10;
    const std::string json = jsonOf(data);
    EXPECT_NE(json.find("\"rmse\": 0.10000000000000001"), std::string::npos) << "17 significant digits";
    EXPECT_NE(json.find("\"r2\": null"), std::string::npos);
    EXPECT_NE(json.find("\"maxAbs\": null"), std::string::npos);
    EXPECT_NE(json.find("\"crossValidation\": {\"folds\": \"5-fold\", \"count\": 10,"), std::string::npos);
    EXPECT_NE(json.find("\"crossValidation\": null"), std::string::npos);
    EXPECT_NE(json.find("\"data\": \"runs/doe.csv\""), std::string::npos);
    EXPECT_NE(json.find("\"points\": 10,"), std::string::npos);
    EXPECT_NE(json.find("\"inputs\": [\"x0\", \"x1\"]"), std::string::npos);
    EXPECT_EQ(lower(json).find("nan"), std::string::npos);
    EXPECT_EQ(lower(json).find("inf"), std::string::npos);
    if (!havePython()) {
        GTEST_SKIP() << "python3 not found: the JSON is not parsed";
    }
    EXPECT_TRUE(pythonAccepts(json,
                              "import json,sys; d=json.load(sys.stdin); o=d[\"outputs\"]; "
                              "assert o[0][\"training\"][\"rmse\"] == 0.1; "
                              "assert o[0][\"training\"][\"r2\"] is None; "
                              "assert o[0][\"crossValidation\"][\"maxAbs\"] is None; "
                              "assert o[1][\"crossValidation\"] is None; "
                              "assert d[\"options\"] == {\"cv\": \"5\", \"trend\": \"linear\"}"))
        << json;
}

// A formula's fitted parameters: an entry of its output, every digit kept; none for models
// without them.
TEST(MetricsJson, FittedParametersOfAFormula) {
    ReportData data = makeData(5, 1, 2, true, false);
    data.outputs[0].parameters = {{"a", 30154.25}, {"b", 0.1}, {"bad", kNaN}};
    const std::string json = jsonOf(data);
    EXPECT_NE(json.find("\"parameters\": {\"a\": 30154.25, \"b\": 0.10000000000000001, \"bad\": null},\n"
                        "     \"crossValidation\""),
              std::string::npos)
        << json;
    EXPECT_EQ(occurrences(json, "\"parameters\""), 1u) << "the second output has none";
    const std::string page = htmlOf(data);
    EXPECT_NE(page.find("fitted parameters: <code>a = 30154.25</code> <code>b = 0.10000000000000001</code>"),
              std::string::npos);
    EXPECT_EQ(occurrences(page, "fitted parameters:"), 1u);
    if (!havePython()) {
        GTEST_SKIP() << "python3 not found: the JSON is not parsed";
    }
    EXPECT_TRUE(pythonAccepts(json,
                              "import json,sys; o=json.load(sys.stdin)[\"outputs\"]; "
                              "assert o[0][\"parameters\"] == {\"a\": 30154.25, \"b\": 0.1, \"bad\": None}; "
                              "assert \"parameters\" not in o[1]"))
        << json;
}

TEST(MetricsJson, StringsAreEscaped) {
    ReportData data = makeData(5, 1, 1, false, false);
    data.dataFile = "C:\\runs\\\"doe\".csv";
    data.method = "tab\there\nnew\x01\x1f";
    data.inputs[0] = "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC";  // "été €" stays as it is
    data.outputs[0].name =
        "bad\xFF"
        "cut\xE2\x82";
    data.options = {{"k\"", "v\\"}};
    const std::string json = jsonOf(data);
    EXPECT_NE(json.find(R"("data": "C:\\runs\\\"doe\".csv")"), std::string::npos);
    EXPECT_NE(json.find(R"("method": "tab\there\nnew\u0001\u001f")"), std::string::npos);
    EXPECT_NE(json.find("\"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\""), std::string::npos);
    EXPECT_NE(json.find("\"bad\xEF\xBF\xBD"
                        "cut\xEF\xBF\xBD\xEF\xBF\xBD\""),
              std::string::npos);
    EXPECT_NE(json.find(R"("options": {"k\"": "v\\"})"), std::string::npos);
    if (!havePython()) {
        GTEST_SKIP() << "python3 not found: the JSON is not parsed";
    }
    EXPECT_TRUE(pythonAccepts(json,
                              "import json,sys; d=json.load(sys.stdin); "
                              "assert d[\"data\"] == \"C:\\\\runs\\\\\\\"doe\\\".csv\"; "
                              "assert d[\"method\"] == \"tab\\there\\nnew\\x01\\x1f\"; "
                              "assert d[\"inputs\"] == [\"\\u00e9t\\u00e9 \\u20ac\"]"))
        << json;
}

TEST(MetricsJson, EmptyReportIsValid) {
    ReportData data;
    const std::string json = jsonOf(data);
    EXPECT_NE(json.find("\"outputs\": []"), std::string::npos);
    if (!havePython()) {
        GTEST_SKIP() << "python3 not found: the JSON is not parsed";
    }
    EXPECT_TRUE(pythonAccepts(json, "import json,sys; json.load(sys.stdin)")) << json;
}

}  // namespace
