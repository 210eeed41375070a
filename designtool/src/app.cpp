/*
 * Runs designtool's command line: run answers help and version wherever they appear and dispatches
 * plan, propose or loop by the first argument. plan reads its keys and the plan settings, checks
 * the output paths, takes the box from inputs= or from a model's samples, makes or augments a
 * plan, and writes it as CSV with a summary and optional metrics. propose loads a model and any
 * constraint models, asks designlib for a batch, prints it as CSV and as a table, and frees every
 * model it loaded on either path. Lines that cannot be followed end in kExitUsage, and failing
 * files and models in kExitFailure.
 */
#include "app.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <designlib/designerror.h>
#include <designlib/designspace.h>
#include <designlib/planoptions.h>
#include <designlib/planoutput.h>
#include <designlib/plans.h>
#include <designlib/proposaloptions.h>
#include <designlib/proposals.h>
#include <kvbase/programinfo.h>
#include <modellib/models.h>
#include <oslib/filewrite.h>
#include <tablelib/csvtable.h>

#include "loopcommand.h"
#include "planline.h"
#include "plantext.h"
#include "programio.h"

namespace designtool {

namespace {

std::string helpText() {
    return "Usage: designtool plan inputs=NAME:LO:HI,... points=N [key=value ...]\n"
           "       designtool propose rss=MODEL.rss [criterion=variance|ei|lcb] [points=Q] [key=value ...]\n"
           "       designtool loop inputs=NAME:LO:HI,... sim=COMMAND journal=FILE [key=value ...]\n"
           "\n"
           "Plans simulation runs: where in the inputs' box to run an expensive simulation so that a\n"
           "model fitted on the results is accurate everywhere. Writes one CSV row per run and\n"
           "prints how well the runs fill the box.\n"
           "\n"
           "designtool plan\n" +
           designlib::planKeysHelp(20) + planFileKeysHelp() +
           "\n"
           "designtool propose: where a fitted Kriging model would run the next simulations\n"
           "  rss=FILE          the model (one output); its samples' ranges bound the proposals\n" +
           designlib::keysHelp(designlib::proposalKeys(), 20) +
           "  out=FILE          the proposals as CSV, one row per run (default: standard output)\n"
           "\n"
           "designtool loop: runs a simulation over a plan, then rounds of proposals, refitting a\n"
           "Kriging model of each output after every round\n" +
           loopHelp() +
           "\n"
           "Exit status: 0 when the plan was written, 1 when a file cannot be read or written or the\n"
           "inputs cannot hold the plan, 2 for a command line that cannot be followed.\n"
           "\n"
           "Example: designtool plan inputs=x1:0:1,x2:-5:10 points=20 out=plan.csv\n";
}

// The inputs of the model in rss=, bounded by its samples, with inputs= entries in place of
// those of the same name.
designlib::DesignSpace modelSpace(const PlanLine& line, const std::string& given) {
    // The model libraries must be started before any load.
    if (!modellib::start(nullptr)) throw designlib::DesignError("the method libraries did not start");
    std::string why;
    const int handle = modellib::load(line.rss->c_str(), &why);
    // A handle below 1 marks a failed load, with why holding the reason.
    if (handle < 1) throw designlib::DesignError("cannot load '" + *line.rss + "': " + why);
    // The model is needed only while the box is read from it, so it is freed on return and also on
    // any exception before rethrowing.
    try {
        designlib::DesignSpace space = designlib::modelSpace(handle, given);
        modellib::free(handle);
        return space;
    } catch (...) {
        modellib::free(handle);
        throw;
    }
}

// The existing plan's rows over every input, its columns found by name; a fixed input may
// be left out of the file.
std::vector<double> existingRows(const designlib::DesignSpace& space, const std::string& path) {
    tablelib::Table table;
    std::string error;
    if (!tablelib::readTableFile(path, table, error)) throw designlib::DesignError(error);
    std::vector<long> columns;
    for (const designlib::InputRange& in : space.inputs()) {
        // A negative index means there is no such column, and only a fixed input may lack one.
        const long column = table.columnIndex(in.name);
        if (column < 0 && !in.fixed) throw designlib::DesignError("'" + path + "' has no column '" + in.name + "'");
        columns.push_back(column);
    }
    std::vector<double> rows;
    for (size_t r = 0; r < table.rows; ++r)
        for (size_t i = 0; i < space.size(); ++i)
            rows.push_back(columns[i] < 0 ? space.inputs()[i].lo : table.at(r, static_cast<size_t>(columns[i])));
    return rows;
}

// What designtool's own keys ask of one another and of the plan's settings.
int checkLine(const PlanLine& line, const designlib::PlanSettings& settings, std::ostream& err) {
    // Returns -1 when the line can be followed and otherwise the exit status; every usage error is
    // found before any path is tested for writing.
    if (settings.inputs.empty() && !line.rss)
        return stop(err, "inputs= is missing: the inputs and their bounds", kExitUsage);
    if (line.augment && settings.request.method == designlib::PlanMethod::Factorial)
        return stop(err, "augment= adds points= runs: not with method=factorial", kExitUsage);
    // Each output key is paired with its value so the loops below can name the key in their
    // messages.
    const std::pair<const char*, const std::optional<std::string>*> outputs[] = {{"out", &line.out},
                                                                                 {"metrics", &line.metrics}};
    for (const auto& [key, path] : outputs) {
        if (!*path) continue;
        // Writing either output over rss= or augment= would overwrite a file this command reads.
        for (const std::optional<std::string>* input : {&line.rss, &line.augment})
            if (*input && sys::files::namesOneFile(**path, **input))
                return stop(err, std::string(key) + "=" + **path + " names an input file: it would be overwritten",
                            kExitUsage);
    }
    if (line.out && line.metrics && sys::files::namesOneFile(*line.out, *line.metrics))
        return stop(err, "out= and metrics= name the same file", kExitUsage);
    for (const auto& [key, path] : outputs) {
        if (!*path) continue;
        // An empty problem means the path can be written, and a problem here is a file failure,
        // not a usage error.
        const std::string problem = sys::files::destinationProblem(**path);
        if (!problem.empty()) return stop(err, "cannot write '" + **path + "': " + problem, kExitFailure);
    }
    return -1;
}

int plan(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    PlanLine line;
    std::string error;
    if (!parsePlanLine(argc, argv, 2, line, error)) return stop(err, error, kExitUsage);
    designlib::PlanSettings settings;
    try {
        settings = designlib::readPlanSettings(line.plan);
        designlib::checkPlanSettings(settings);
    } catch (const designlib::DesignError& e) {
        return stop(err, std::string(e.what()) + " (designtool --help lists the keys)", kExitUsage);
    }
    // A status of 0 or more is already the exit status to return.
    if (const int status = checkLine(line, settings, err); status >= 0) return status;
    const designlib::PlanRequest& request = settings.request;
    designlib::DesignSpace space;
    designlib::Plan result;
    try {
        // With rss= the box comes from the model, with inputs= entries replacing those of the same
        // name; otherwise it comes from inputs= alone.
        space = line.rss ? modelSpace(line, settings.inputs) : designlib::parseDesignSpace(settings.inputs);
    } catch (const designlib::DesignError& e) {
        // A model that fails to load is a file failure, while bad inputs= text is a usage error.
        return stop(err, e.what(), line.rss ? kExitFailure : kExitUsage);
    }
    try {
        // The existing rows are read in the space's input order, and request.points runs are added
        // to them.
        result = line.augment
                     ? designlib::augmentPlan(space, existingRows(space, *line.augment), request.points, request)
                     : designlib::makePlan(space, request);
    } catch (const designlib::DesignError& e) {
        return stop(err, e.what(), kExitFailure);
    }
    const bool augmented = line.augment.has_value();
    const std::string summary = planSummary(space, result, request, augmented);
    bool written = true;
    // With out= the CSV goes to the file and the summary to standard output; without it the CSV
    // takes standard output and the summary goes to standard error, so piped output holds only
    // CSV.
    if (line.out) {
        written = writeOutput(*line.out, designlib::planCsv(space, result), err);
        out << summary;
    } else {
        out << designlib::planCsv(space, result) << std::flush;
        err << summary;
    }
    if (line.metrics)
        written =
            writeOutput(*line.metrics, designlib::planMetricsJson(space, result, request, augmented), err) && written;
    return written ? kExitSuccess : kExitFailure;
}

// designtool propose's command line: its own keys, and the proposals' settings.
struct ProposeLine {
    std::optional<std::string> rss, out;
    designlib::ProposalSettings settings;
};

// rss= and out= are kept here and every other key goes to readProposalSettings; false is returned
// with error set on the first problem.
bool readProposeLine(int argc, const char* const* argv, ProposeLine& line, std::string& error) {
    std::set<std::string> seen;
    std::vector<designlib::Setting> settings;
    for (int i = 2; i < argc; ++i) {
        kv::ProgramArgument argument;
        if (!kv::readProgramArgument(argv[i], "designtool", argument, error)) return false;
        // Help and version switches carry no key for this command, so they are passed over.
        if (argument.help || argument.version) continue;
        if (argument.key != "rss" && argument.key != "out") {
            settings.emplace_back(argument.key, argument.value);
            continue;
        }
        // Only rss= and out= are checked for repeats here; the other keys are left to the settings
        // reader.
        if (!seen.insert(argument.key).second) {
            error = argument.key + "= is given twice";
            return false;
        }
        if (argument.value.empty()) {
            error = argument.key + "= names no file";
            return false;
        }
        (argument.key == "rss" ? line.rss : line.out) = argument.value;
    }
    try {
        line.settings = designlib::readProposalSettings(settings);
    } catch (const designlib::DesignError& e) {
        error = std::string(e.what()) + " (designtool --help lists the keys)";
        return false;
    }
    // Checked last, so a bad settings key is reported before a missing model.
    if (!line.rss) error = "rss= is missing: the model that proposes";
    return error.empty();
}

std::string proposalTable(const designlib::DesignSpace& space, const designlib::Proposals& batch) {
    std::string text;
    char cell[64];
    for (const designlib::InputRange& in : space.inputs()) {
        // %12.12s pads each name to 12 characters and cuts a longer one, so the header lines up
        // with the %12.6g numbers.
        std::snprintf(cell, sizeof cell, "%12.12s ", in.name.c_str());
        text += cell;
    }
    text += "   predicted           sd    criterion\n";
    for (size_t r = 0; r < batch.count; ++r) {
        for (size_t i = 0; i < space.size(); ++i) {
            std::snprintf(cell, sizeof cell, "%12.6g ", batch.values[r * space.size() + i]);
            text += cell;
        }
        std::snprintf(cell, sizeof cell, "%12.6g %12.6g %12.6g\n", batch.mean[r], batch.sd[r], batch.criterion[r]);
        text += cell;
    }
    return text;
}

int propose(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    ProposeLine line;
    std::string error;
    if (!readProposeLine(argc, argv, line, error)) return stop(err, error, kExitUsage);
    // readProposeLine fails without rss=, so *line.rss is always present here.
    if (line.out && sys::files::namesOneFile(*line.out, *line.rss))
        return stop(err, "out=" + *line.out + " names the model's file: it would be overwritten", kExitUsage);
    if (line.out) {
        const std::string problem = sys::files::destinationProblem(*line.out);
        if (!problem.empty()) return stop(err, "cannot write '" + *line.out + "': " + problem, kExitFailure);
    }
    designlib::DesignSpace space;
    designlib::Proposals batch;
    // Stays -1 unless a load succeeds, so the catch frees only a loaded handle.
    int handle = -1;
    std::vector<int> constraints;  // the constraints' models, loaded for the proposals
    try {
        if (!modellib::start(nullptr)) throw designlib::DesignError("the method libraries did not start");
        std::string why;
        handle = modellib::load(line.rss->c_str(), &why);
        if (handle < 1) throw designlib::DesignError("cannot load '" + *line.rss + "': " + why);
        // The callback loads each constraint's model file and records its handle, so all of them
        // are freed whether the proposal succeeds or throws. space goes in empty and afterwards
        // gives the CSV its columns.
        batch = designlib::proposeFromSettings(handle, line.settings, space, [&](const std::string& file) {
            std::string problem;
            const int model = modellib::load(file.c_str(), &problem);
            if (model < 1) throw designlib::DesignError("cannot load '" + file + "': " + problem);
            constraints.push_back(model);
            return model;
        });
    } catch (const designlib::DesignError& e) {
        if (handle > 0) modellib::free(handle);
        for (int model : constraints) modellib::free(model);
        return stop(err, e.what(), kExitFailure);
    }
    for (int model : constraints) modellib::free(model);
    modellib::free(handle);
    // The batch is copied into a Plan so plan's CSV writer gives the same columns.
    designlib::Plan plan;
    plan.count = batch.count;
    plan.values = batch.values;
    const std::string csv = designlib::planCsv(space, plan);
    // The streams split the same way as in plan: the table goes to standard output when the CSV
    // goes to a file, and to standard error otherwise.
    if (line.out) {
        out << proposalTable(space, batch);
        return writeOutput(*line.out, csv, err) ? kExitSuccess : kExitFailure;
    }
    out << csv << std::flush;
    err << proposalTable(space, batch);
    return kExitSuccess;
}

}  // namespace

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    bool help = false, version = false;
    // Every argument is scanned, so help or version after a command still answers, and version
    // wins when both are given.
    for (int i = 1; i < argc; ++i) {
        help = help || kv::isHelpSwitch(argv[i]) || std::string(argv[i]) == "help";
        version = version || kv::isVersionSwitch(argv[i]) || std::string(argv[i]) == "version";
    }
    if (version) {
        out << kv::versionLine("designtool");
        return kExitSuccess;
    }
    if (help || argc < 2) {
        (help ? out : err) << helpText();
        return help ? kExitSuccess : kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "plan") return plan(argc, argv, out, err);
    if (command == "propose") return propose(argc, argv, out, err);
    if (command == "loop") return loop(argc, argv, out, err);
    return stop(err, "unknown command '" + command + "' (designtool --help lists the commands)", kExitUsage);
}

}  // namespace designtool
