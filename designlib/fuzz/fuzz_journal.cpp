// Feeds arbitrary bytes to the journal reader (a loop over inputs x1, x2 and outputs y, g) and
// to the reader of a simulation's result. What this checks:
//  - each accepts the text or refuses it (DesignError, false with a reason), nothing else;
//  - an accepted journal's rows have distinct run numbers from 1, finite inputs, and as many
//    finite outputs as there are outputs exactly when the run succeeded; written back, they
//    read back the same;
//  - an accepted result has as many finite values as asked for; a refused one none, and a
//    reason on one line.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <designlib/designerror.h>
#include <designlib/journal.h>
#include <designlib/simresult.h>

namespace {

constexpr size_t kMaxInput = 8192;
const std::vector<std::string> kInputs{"x1", "x2"}, kOutputs{"y", "g"};

void checkJournal(const std::string& text) {
    std::vector<designlib::JournalRow> rows;
    try {
        rows = designlib::parseJournal(text, kInputs, kOutputs, "fuzz");
    } catch (const designlib::DesignError&) {
        return;
    }
    std::set<size_t> runs;
    std::string again = designlib::journalHeader(kInputs, kOutputs);
    for (const designlib::JournalRow& row : rows) {
        if (row.run == 0 || !runs.insert(row.run).second) __builtin_trap();
        if (row.inputs.size() != 2) __builtin_trap();
        for (double x : row.inputs)
            if (!std::isfinite(x)) __builtin_trap();
        const bool ok = row.status == designlib::RunStatus::Ok;
        if (row.outputs.size() != (ok ? 2u : 0u)) __builtin_trap();
        for (double y : row.outputs)
            if (!std::isfinite(y)) __builtin_trap();
        again += designlib::journalLine(row, 2);
    }
    const std::vector<designlib::JournalRow> back = designlib::parseJournal(again, kInputs, kOutputs, "again");
    if (back.size() != rows.size()) __builtin_trap();
    for (size_t r = 0; r < rows.size(); ++r)
        if (back[r].run != rows[r].run || back[r].inputs != rows[r].inputs || back[r].outputs != rows[r].outputs)
            __builtin_trap();
}

void checkResult(const std::string& text) {
    std::vector<double> values;
    std::string reason;
    for (size_t count : {size_t{1}, size_t{3}}) {
        if (designlib::readSimulationResult(text, count, values, reason)) {
            if (values.size() != count) __builtin_trap();
            for (double v : values)
                if (!std::isfinite(v)) __builtin_trap();
        } else if (!values.empty() || reason.empty() || reason.find('\n') != std::string::npos) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkJournal(designlib::journalHeader(kInputs, kOutputs) + text);
    checkJournal(text);
    checkResult(text);
    return 0;
}
