// The numbers of the fit as JSON.

#include "report.h"

#include <plotlib/reportnumbers.h>
#include <plotlib/reporttext.h>

#include <string>
#include <vector>

namespace fittool {

// Numbers and names are written as every report and JSON file of the programs writes them.
using namespace plotlib;  // NOLINT(google-build-using-namespace)

namespace {

void appendLeaderboardJson(std::string& s, const std::vector<LeaderboardRow>& rows) {
    if (rows.empty()) {
        return;
    }
    s += ",\n     \"leaderboard\": [";
    for (size_t i = 0; i < rows.size(); ++i) {
        const LeaderboardRow& row = rows[i];
        s += i == 0 ? "\n       {\"method\": " : ",\n       {\"method\": ";
        appendJsonString(s, row.method);
        s += ", \"options\": ";
        appendJsonString(s, row.options);
        s += ", \"cvRmse\": " + (row.scored ? jsonNumber(row.rmse) : std::string("null"));
        s += ", \"q2\": " + (row.scored ? jsonNumber(row.q2) : std::string("null"));
        s += ", \"seconds\": " + jsonNumber(row.seconds) + ", \"note\": ";
        appendJsonString(s, row.note);
        s += std::string(", \"chosen\": ") + (row.chosen ? "true" : "false") + "}";
    }
    s += "]";
}

}  // namespace

void writeMetricsJson(std::ostream& out, const ReportData& data) {
    std::string s = "{\n  \"tool\": ";
    appendJsonString(s, data.tool);
    s += ",\n  \"data\": ";
    appendJsonString(s, data.dataFile);
    s += ",\n  \"method\": ";
    appendJsonString(s, data.method);
    s += ",\n  \"options\": {";
    for (size_t i = 0; i < data.options.size(); ++i) {
        s += i == 0 ? "" : ", ";
        appendJsonString(s, data.options[i].first);
        s += ": ";
        appendJsonString(s, data.options[i].second);
    }
    s += "},\n  \"points\": " + std::to_string(data.points);
    s += ",\n  \"inputs\": [";
    for (size_t i = 0; i < data.inputs.size(); ++i) {
        s += i == 0 ? "" : ", ";
        appendJsonString(s, data.inputs[i]);
    }
    s += "],\n  \"seconds\": " + jsonNumber(data.seconds);
    s += ",\n  \"outputs\": [";
    for (size_t i = 0; i < data.outputs.size(); ++i) {
        const OutputReport& o = data.outputs[i];
        s += i == 0 ? "\n    {" : ",\n    {";
        s += "\"name\": ";
        appendJsonString(s, o.name);
        s += ",\n     \"statusFile\": ";
        appendJsonString(s, o.statusFile);
        s += ",\n     \"buildStatus\": ";
        appendJsonString(s, o.buildStatus);
        s += ",\n     \"buildMessage\": ";
        appendJsonString(s, o.buildMessage);
        const Metrics& t = o.training;
        s += ",\n     \"training\": {\"count\": " + std::to_string(t.count) + ", \"rmse\": " + jsonNumber(t.rmse) +
             ", \"mae\": " + jsonNumber(t.mae) + ", \"maxAbs\": " + jsonNumber(t.maxAbs) +
             ", \"r2\": " + jsonNumber(t.r2) + "}";
        if (!o.parameters.empty()) {
            s += ",\n     \"parameters\": {";
            for (size_t k = 0; k < o.parameters.size(); ++k) {
                s += k == 0 ? "" : ", ";
                appendJsonString(s, o.parameters[k].first);
                s += ": " + jsonNumber(o.parameters[k].second);
            }
            s += "}";
        }
        s += ",\n     \"crossValidation\": ";
        if (o.hasCrossValidation) {
            const Metrics& c = o.cv;
            s += "{\"folds\": ";
            appendJsonString(s, o.cvLabel);
            s += ", \"count\": " + std::to_string(c.count) + ", \"rmse\": " + jsonNumber(c.rmse) +
                 ", \"mae\": " + jsonNumber(c.mae) + ", \"maxAbs\": " + jsonNumber(c.maxAbs) +
                 ", \"q2\": " + jsonNumber(c.r2) + "}";
        } else {
            s += "null";
        }
        if (o.leaveOneOut.size() == 4)
            s += ",\n     \"leaveOneOut\": {\"count\": " + jsonNumber(o.leaveOneOut[0]) +
                 ", \"rmse\": " + jsonNumber(o.leaveOneOut[1]) + ", \"q2\": " + jsonNumber(o.leaveOneOut[2]) +
                 ", \"coverage95\": " + jsonNumber(o.leaveOneOut[3]) + "}";
        appendLeaderboardJson(s, o.leaderboard);
        s += "}";
    }
    s += data.outputs.empty() ? "]\n}\n" : "\n  ]\n}\n";
    out << s;
}

}  // namespace fittool
