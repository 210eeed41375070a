/*
 * nextStep is the loop's single decision point. Each call rebuilds the first plan from the seed,
 * checks the journal rows against it and hands out any plan runs still missing. Otherwise it finds
 * the round to continue or start, stops on budget, grid or target, and proposes points from
 * LoopModels fitted to the successful runs of earlier rounds. runNumber fixes each run's number by
 * its round and index, so a resumed journal leads to the same runs. LoopModels holds modellib
 * handles and frees them when it is destroyed.
 */
#include <designlib/loopsteps.h>

#include <algorithm>
#include <cmath>
#include <set>

#include <designlib/designerror.h>
#include <designlib/plans.h>
#include <modellib/fitting.h>
#include <modellib/methodoptions.h>
#include <modellib/models.h>

namespace designlib {

namespace {

// The plan never has more runs than the whole budget.
size_t planRuns(const LoopSettings& settings) { return std::min(settings.init, settings.budget); }

// The runs in round r (1 and up), the budget's remainder in the last.
size_t roundSize(const LoopSettings& settings, size_t round) {
    // For example, with init=10, points=4 and budget=20, rounds 1 and 2 have 4 runs, round 3 has 2
    // (18 before it) and round 4 has 0. The round must be at least 1.
    const size_t before = planRuns(settings) + (round - 1) * settings.points;
    return before >= settings.budget ? 0 : std::min(settings.points, settings.budget - before);
}

// The space the models see, holding only the varying inputs.
DesignSpace varyingSpace(const DesignSpace& space) {
    std::vector<InputRange> inputs;
    for (size_t i : space.varying()) inputs.push_back(space.inputs()[i]);
    return DesignSpace(std::move(inputs));
}

// A point over the varying inputs with the fixed ones put back.
std::vector<double> everyInput(const DesignSpace& space, const double* varying) {
    std::vector<double> point;
    size_t v = 0;
    // Each fixed input takes its lo value.
    for (const InputRange& in : space.inputs()) point.push_back(in.fixed ? in.lo : varying[v++]);
    return point;
}

std::vector<double> varyingOnly(const DesignSpace& space, const std::vector<double>& point) {
    std::vector<double> out;
    for (size_t i : space.varying()) out.push_back(point[i]);
    return out;
}

// Every row in its place: its run number that of its round and index, a plan run at the
// plan's point, inputs within bounds.
void checkRows(const LoopSettings& settings, const Plan& plan, const std::vector<JournalRow>& rows) {
    const size_t nIn = settings.space.size();
    // This buffer only receives toUnit's output, whose return value is used here as the bounds
    // check.
    std::vector<double> unit(settings.space.varying().size());
    for (const JournalRow& row : rows) {
        const std::string run = "journal run " + std::to_string(row.run);
        const size_t size = row.round == 0 ? planRuns(settings) : roundSize(settings, row.round);
        if (row.index >= size || runNumber(settings, row.round, row.index) != row.run)
            throw DesignError(run + " is not point " + std::to_string(row.index + 1) + " of round " +
                              std::to_string(row.round) + " of this loop: were init=, points= or budget= changed?");
        if (row.inputs.size() != nIn || !settings.space.toUnit(row.inputs.data(), unit.data()))
            throw DesignError(run + " lies outside the inputs' bounds: were inputs= changed?");
        // Requires exact equality, which relies on makePlan giving the same points for the same
        // inputs, init and seed.
        if (row.round == 0 && !std::equal(row.inputs.begin(), row.inputs.end(), &plan.values[row.index * nIn]))
            throw DesignError(run + " is not at the plan's point: were inputs=, init= or seed= changed?");
    }
}

std::vector<std::string> modelledOutputs(const LoopSettings& settings) {
    // The objective comes first, followed by each constrained output.
    std::vector<std::string> outputs{settings.objective};
    for (const OutputBound& bound : settings.constraints) outputs.push_back(bound.output);
    return outputs;
}

// A round's proposals, from models of the runs before it.
Proposals proposeRound(const LoopSettings& settings, const std::vector<JournalRow>& rows, size_t round, size_t count) {
    const LoopModels models(settings, rows, round, modelledOutputs(settings));
    ProposalRequest request;
    request.criterion = settings.criterion;
    request.points = count;
    request.maximize = settings.maximize;
    request.kappa = settings.kappa;
    // Each round gets its own seed.
    request.seed = settings.seed + round;
    for (const OutputBound& bound : settings.constraints)
        request.constraints.push_back({models.handle(bound.output), bound.bound, bound.atMost});
    // Points where runs of earlier rounds failed or timed out are passed as points to avoid,
    // flattened over the varying inputs.
    for (const JournalRow& row : rows)
        if (row.status != RunStatus::Ok && row.round < round) {
            const std::vector<double> point = varyingOnly(settings.space, row.inputs);
            request.avoid.insert(request.avoid.end(), point.begin(), point.end());
        }
    return propose(models.handle(settings.objective), models.space(), request);
}

}  // namespace

// Numbers start at 1 and follow one another. The plan holds 1 to planRuns, and each round follows
// the previous one. With init=10 and points=4, round 2 index 1 is 10+4+1+1=16.
size_t runNumber(const LoopSettings& settings, size_t round, size_t index) {
    if (round == 0) return index + 1;
    return planRuns(settings) + (round - 1) * settings.points + index + 1;
}

LoopModels::LoopModels(const LoopSettings& settings, const std::vector<JournalRow>& rows, size_t beforeRound,
                       const std::vector<std::string>& outputs)
    : space_(varyingSpace(settings.space)) {
    const modellib::MethodInfo* kriging = modellib::findFitMethod("kriging");
    // The kriging method is needed for the constraints, and the library must start before anything
    // is fitted.
    if (!kriging || !modellib::start(nullptr)) throw DesignError("the method libraries did not start");
    const size_t dims = space_.size();
    // In the order of their run numbers, not of their ending: a resumed round must see the
    // very data it was first proposed from.
    std::vector<const JournalRow*> ordered;
    for (const JournalRow& row : rows) ordered.push_back(&row);
    std::sort(ordered.begin(), ordered.end(), [](const JournalRow* a, const JournalRow* b) { return a->run < b->run; });
    try {
        for (const std::string& output : outputs) {
            const size_t column =
                std::find(settings.outputs.begin(), settings.outputs.end(), output) - settings.outputs.begin();
            std::vector<double> values;
            size_t points = 0;
            for (const JournalRow* entry : ordered) {
                const JournalRow& row = *entry;
                // Only successful runs of rounds before beforeRound are used.
                if (row.status != RunStatus::Ok || row.round >= beforeRound) continue;
                const std::vector<double> point = varyingOnly(settings.space, row.inputs);
                values.insert(values.end(), point.begin(), point.end());
                values.push_back(row.outputs[column]);
                ++points;
            }
            // Three successful runs are the least accepted for fitting any output.
            if (points < 3)
                throw DesignError(std::to_string(points) + " run(s) succeeded: too few to fit a model of '" + output +
                                  "'");
            modellib::FitData data;
            data.nInputs = dims;
            data.nOutputs = 1;
            data.nPoints = points;
            // values holds, per point, the varying inputs followed by the output. It must outlive
            // fitModel, which reads it through this pointer.
            data.values = values.data();
            data.inputNames = space_.names();
            data.outputNames = {output};
            // The objective by the loop's method; the constraints by Kriging, whose predicted
            // error gives the probability of meeting them.
            const modellib::MethodInfo* method =
                output == settings.objective ? modellib::findFitMethod(settings.method) : kriging;
            if (!method) throw DesignError("method=" + settings.method + " is not a method");
            const modellib::FitResult fit = modellib::fitModel(*method, {}, data, output);
            std::string bytes, why;
            // The model is turned into bytes and loaded back as a handle. The bytes are kept so
            // finish can write them to a file.
            if (!fit.model || !modellib::statusBytes(*fit.model, bytes, why))
                throw DesignError("cannot fit a model of '" + output + "': " + (fit.model ? why : fit.message));
            const int handle = modellib::loadFromMemory(bytes.data(), bytes.size(), &why);
            // A handle below 1 means the load failed.
            if (handle < 1) throw DesignError("cannot load the model of '" + output + "': " + why);
            handles_[output] = handle;
            bytes_[output] = std::move(bytes);
        }
    } catch (...) {
        // A constructor that throws does not run the destructor, so the handles loaded so far are
        // freed here before rethrowing.
        for (const auto& entry : handles_) modellib::free(entry.second);
        throw;
    }
}

LoopModels::~LoopModels() {
    for (const auto& entry : handles_) modellib::free(entry.second);
}

LoopStep nextStep(const LoopSettings& settings, const std::vector<JournalRow>& rows) {
    PlanRequest planRequest;
    planRequest.points = planRuns(settings);
    planRequest.seed = settings.seed;
    const Plan plan = makePlan(settings.space, planRequest);
    checkRows(settings, plan, rows);
    std::set<size_t> done;
    size_t lastRound = 0;
    for (const JournalRow& row : rows) {
        done.insert(row.run);
        lastRound = std::max(lastRound, row.round);
    }
    LoopStep step;
    const size_t nIn = settings.space.size();
    // Plan runs still missing come first, and these steps keep round 0.
    for (size_t k = 0; k < plan.count; ++k)
        if (!done.count(runNumber(settings, 0, k)))
            step.runs.push_back(
                {runNumber(settings, 0, k), 0, k, {&plan.values[k * nIn], &plan.values[(k + 1) * nIn]}});
    if (!step.runs.empty()) return step;

    // The first round with runs missing: the last one begun, or a new one.
    size_t round = lastRound;
    size_t missing = 0;
    for (size_t r = 1; r <= lastRound; ++r) {
        size_t have = 0;
        for (size_t k = 0; k < roundSize(settings, r); ++k) have += done.count(runNumber(settings, r, k));
        // Only the last round begun may be incomplete; a gap in an earlier round means the journal
        // does not fit this loop.
        if (have < roundSize(settings, r) && r < lastRound)
            throw DesignError("journal round " + std::to_string(r) + " has runs missing but round " +
                              std::to_string(lastRound) + " has begun");
        if (r == lastRound) missing = roundSize(settings, r) - have;
    }
    if (missing == 0) {
        round = lastRound + 1;
        // rows.size() counts failed and timed-out runs as well, as budget= specifies.
        if (rows.size() >= settings.budget || roundSize(settings, round) == 0) {
            step.over = "budget";
            return step;
        }
        // A non-zero gridSize caps the total runs at that count.
        if (settings.space.gridSize() != 0 && rows.size() >= settings.space.gridSize()) {
            step.over = "grid";
            return step;
        }
    }
    step.round = round;
    // Continuing a round refits on the same earlier rows, so it proposes the same points, and only
    // the indices not yet done are handed out.
    const Proposals proposals = proposeRound(settings, rows, round, roundSize(settings, round));
    // For expected improvement, criterion[0] is exponentiated before it is compared with target.
    step.criterion = settings.criterion == ProposalCriterion::Improvement ? std::exp(proposals.criterion[0])
                                                                          : proposals.criterion[0];
    // target only stops the loop before a new round starts; a round already begun is always
    // finished.
    if (missing == 0 && settings.target > 0.0 && step.criterion < settings.target) {
        step.over = "target";
        return step;
    }
    const size_t dims = settings.space.varying().size();
    for (size_t k = 0; k < proposals.count; ++k)
        if (!done.count(runNumber(settings, round, k)))
            step.runs.push_back(
                {runNumber(settings, round, k), round, k, everyInput(settings.space, &proposals.values[k * dims])});
    return step;
}

}  // namespace designlib
