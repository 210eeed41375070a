#pragma once

// A loaded model seen by a study: its inputs with their laws, the inputs that vary, and the
// batch evaluation every study goes through.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <studylib/distributions.h>

namespace studylib {

struct StudyModel {
    int handle = 0;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<Distribution> laws;
    // The inputs whose law is not a fixed value, in the model's order.
    std::vector<size_t> varying;
};

// Throws StudyError for a handle that is not loaded or a law per input that does not fit.
StudyModel studyModelOf(int handle, std::vector<Distribution> laws);

// The model's input row for a point of the unit cube over the varying inputs.
void toModelInputs(const StudyModel& model, const double* unit, double* row);

// Batch results: count rows of outputs and a flag per point, 1 where the model computed it.
struct Evaluations {
    std::vector<double> outputs;
    std::vector<unsigned char> ok;
    size_t failed = 0;
};
// Evaluates count input rows on the calling thread (studies split their work over the task
// pool themselves). Throws StudyError when the model is no longer loaded.
Evaluations evaluateRows(const StudyModel& model, const std::vector<double>& rows, size_t count);
// The pick-freeze points of count rows of a and b (model inputs), on the calling thread: per
// row a, b, then a with each varying input taken from b, in the order of model.varying. The
// values evaluateRows gives those points, up to rounding where the model shares the work.
Evaluations evaluatePickFreeze(const StudyModel& model, const std::vector<double>& a, const std::vector<double>& b,
                               size_t count);

// A seed for replicate r of a study, well apart from the seeds of the other replicates.
uint64_t replicateSeed(uint64_t seed, size_t replicate);

}  // namespace studylib
