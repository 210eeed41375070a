/*
 * Writes plans as text. planCsv gives a header of input names and then one row of input values per
 * point, and planMetricsJson gives a small JSON record of the method, size, inputs, seed and the
 * plan's three metrics. shortestNumber formats the CSV values and full formats the metrics.
 */
#include <designlib/planoutput.h>

#include <charconv>
#include <cstdio>

#include <plotlib/reporttext.h>

namespace designlib {

namespace {

std::string full(double value) {
    char buffer[32];
    // %.17g prints enough significant digits for any double to read back as the same value.
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

// A header cell: quoted when it holds a separator, a quote or blanks at its ends.
std::string cell(const std::string& name) {
    const bool plain = name.find_first_of(",;\t\"") == std::string::npos && name.front() != ' ' && name.back() != ' ';
    if (plain) return name;
    std::string quoted = "\"";
    // Embedded quotes are doubled, so a"b is written as "a""b".
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

}  // namespace

std::string shortestNumber(double value) {
    char buffer[32];
    // to_chars with no precision writes the shortest text that reads back to the same double, e.g.
    // 0.1 as "0.1" rather than 0.10000000000000001.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

const char* planMethodName(PlanMethod method) {
    switch (method) {
        case PlanMethod::Lhs:
            return "lhs";
        case PlanMethod::Sobol:
            return "sobol";
        case PlanMethod::Halton:
            return "halton";
        case PlanMethod::Factorial:
            return "factorial";
        // Random, and any value not listed above, is named "random".
        default:
            return "random";
    }
}

std::string planCsv(const DesignSpace& space, const Plan& plan) {
    std::string text;
    const size_t nIn = space.size();
    for (size_t i = 0; i < nIn; ++i) text.append(i ? "," : "").append(cell(space.inputs()[i].name));
    text += '\n';
    for (size_t r = 0; r < plan.count; ++r) {
        // plan.values holds nIn values per row, with row r starting at r × nIn; fixed inputs are
        // included because each row spans every input.
        for (size_t i = 0; i < nIn; ++i) text.append(i ? "," : "").append(shortestNumber(plan.values[r * nIn + i]));
        text += '\n';
    }
    return text;
}

std::string planMetricsJson(const DesignSpace& space, const Plan& plan, const PlanRequest& request, bool augmented) {
    std::string json = "{\n  \"method\": ";
    // An augmented plan reports "augment" instead of the request's method, but still reports the
    // request's seed.
    plotlib::appendJsonString(json, augmented ? "augment" : planMethodName(request.method));
    json.append(",\n  \"points\": ").append(std::to_string(plan.count));
    json.append(",\n  \"inputs\": [");
    for (size_t i = 0; i < space.size(); ++i) {
        json.append(i ? ", " : "");
        plotlib::appendJsonString(json, space.inputs()[i].name);
    }
    json.append("],\n  \"seed\": ").append(std::to_string(request.seed));
    // For an augmented plan these metrics measure the old and new points together (see
    // augmentPlan), while "points" counts only the new ones.
    json.append(",\n  \"minDistance\": ").append(full(plan.metrics.minDistance));
    json.append(",\n  \"phiP\": ").append(full(plan.metrics.phiP));
    json.append(",\n  \"centredDiscrepancy\": ").append(full(plan.metrics.discrepancy));
    json.append("\n}\n");
    return json;
}

}  // namespace designlib
