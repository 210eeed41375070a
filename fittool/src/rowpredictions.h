#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include <modellib/fitting.h>

#include <tablelib/csvtable.h>

namespace fittool {

using tablelib::readTable;
using tablelib::readTableFile;
using tablelib::Table;

// The model's predictions of a table's rows, as far as a deadline allows.
struct RowPredictions {
    std::vector<std::vector<double>> values;  // per output, per row; NaN where not computed
    std::vector<unsigned char> tried;         // per row: 1 when it was predicted (or failed)
    size_t count = 0;                         // rows tried
};

// Predicts the rows on `threads` threads (0: every core) in an order spread over the table,
// so that the rows done when the deadline comes stand for all of them: a model as slow to
// evaluate as k-nearest on a million rows is measured on a sample instead of for hours. The
// first rows are always done.
RowPredictions predictRows(const modellib::MetaModel& model, const Table& table, const std::vector<size_t>& inputs,
                           size_t nOutputs, unsigned threads, std::chrono::steady_clock::time_point deadline);

}  // namespace fittool
