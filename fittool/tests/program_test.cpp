// fittool run as a user runs it, and its models evaluated by evaltool.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <testsupport/filesizelimit.h>
#include <testsupport/program.h>
#include <testsupport/tempdir.h>

namespace {

namespace fs = std::filesystem;
using testsupport::contentOf;
using testsupport::Outcome;
using testsupport::TempDir;
using testsupport::writeFile;

// A status file's bytes with its time of writing blanked out.
std::string withoutTimestamp(std::string bytes) {
    // Searches onward from just past the nine letters of "timestamp" for the next 'r', then zeroes
    // the eight bytes after it, the stored double. If either search fails or fewer than eight
    // bytes follow the 'r', the bytes come back unchanged. For example, an 'r' at index 100 in a
    // 109-byte file gives 100 + 9 = 109, which is not above 109, so indices 101 to 108 are zeroed.
    const size_t name = bytes.find("timestamp");
    const size_t value = name == std::string::npos ? name : bytes.find('r', name + 9);
    if (value != std::string::npos && value + 9 <= bytes.size()) bytes.replace(value + 1, 8, 8, '\0');
    return bytes;
}

// Each test gets a new temporary folder holding samples.csv. points_ holds the same 25 input pairs
// in the line form evaltool reads, so a model fitted on the samples can be checked at them.
class FitTool : public ::testing::Test {
protected:
    // Builds the 25 rows, with two inputs and two outputs per row, writes them as samples.csv and
    // fills points_ with the matching inputs. Tests rely on row i of the file and line i of
    // points_ being the same point.
    FitTool() {
        // y = sin(x1) + x2^2 / 4, v = x1 - x2, on 25 spread points.
        std::ostringstream csv;
        csv << "x1,x2,y,v\n";
        for (int i = 0; i < 25; ++i) {
            // The fractional part of 0.5 plus i times the step, scaled to [0, 3). For i = 0 this
            // gives 0.5 * 3 = 1.5.
            const double x1 = std::fmod(0.5 + i * 0.6180339887498949, 1.0) * 3.0;
            // The same construction with a different step, mapped to [-1, 1). For i = 0 this gives
            // 0.5 * 2 - 1 = 0.
            const double x2 = std::fmod(0.5 + i * 0.7548776662466927, 1.0) * 2.0 - 1.0;
            // Seventeen significant digits write each double so it reads back as the same value.
            // This keeps the interpolation check at the samples from being spoiled by rounding in
            // the file.
            csv.precision(17);
            csv << x1 << "," << x2 << "," << std::sin(x1) + x2 * x2 / 4 << "," << x1 - x2 << "\n";
            std::ostringstream point;
            point.precision(17);
            // evaltool input is one point per line with the inputs separated by ", ".
            point << x1 << ", " << x2 << "\n";
            points_ += point.str();
        }
        // Written once per fixture, so each test starts from the same samples; tests that add
        // files add them beside it.
        writeFile(dir_ / "samples.csv", csv.str());
    }

    Outcome fittool(std::vector<std::string> args) {
        // Every run through this helper is quiet. interruptedRun starts fittool without it, so its
        // callers add quiet=1 themselves.
        args.push_back("quiet=1");
        // The program runs in the temporary folder, so every relative file name in the arguments
        // resolves there.
        return testsupport::runProgram(FITTOOL_PATH, args, dir_.path().string());
    }
    // Each call overwrites points.txt and points.out, so a later read of points.out sees only the
    // most recent evaluation.
    Outcome evaltool(const std::string& model, const std::string& points) {
        writeFile(dir_ / "points.txt", points);
        // The model is named relative to the temporary folder, like the files fittool wrote.
        return testsupport::runProgram(EVALTOOL_PATH, {"rss=" + model, "inp=points.txt", "out=points.out"},
                                       dir_.path().string());
    }
    // Reads one column of samples.csv by its zero-based index, skipping the header. It returns the
    // values in row order, for comparison with evaltool's output lines.
    std::vector<double> column(size_t index) {
        std::vector<double> values;
        std::istringstream in(contentOf(dir_ / "samples.csv"));
        std::string line;
        // Discards the header row of column names.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream cells(line);
            std::string cell;
            // Counts cells from zero and keeps only the one at the index. A row with too few cells
            // adds nothing, and a cell that is not a number makes stod throw.
            for (size_t c = 0; std::getline(cells, cell, ','); ++c)
                if (c == index) values.push_back(std::stod(cell));
        }
        return values;
    }

    // The folder every helper writes into and runs the programs in.
    TempDir dir_;
    // The inputs of all 25 samples, one "x1, x2" line each, ready to pass to evaltool.
    std::string points_;
};

TEST_F(FitTool, FitsSavesReportsAndTheModelEvaluatesInEvaltool) {
    const Outcome fit = fittool(
        {"data=samples.csv", "inputs=x1,x2", "outputs=y", "out=m.rss", "folds=3", "metrics=m.json", "report=r.html"});
    // The run's standard error is shown on failure, since that is where fittool gives its reason.
    ASSERT_EQ(fit.status, 0) << fit.err;
    EXPECT_NE(fit.out.find("y: m.rss"), std::string::npos) << fit.out;
    EXPECT_NE(fit.out.find("3-fold CV"), std::string::npos) << fit.out;
    // Standard error here is a captured stream, not a terminal, so no carriage-return progress
    // line may appear.
    EXPECT_EQ(fit.err.find('\r'), std::string::npos) << "no progress line off a terminal";
    EXPECT_NE(contentOf(dir_ / "m.json").find("\"rmse\""), std::string::npos);
    const std::string page = contentOf(dir_ / "r.html");
    EXPECT_NE(page.find("<svg"), std::string::npos);

    // Kriging interpolates: at the samples evaltool gives back their outputs.
    const Outcome evaluated = evaltool("m.rss", points_);
    // On failure the message shows evaltool's standard output.
    ASSERT_EQ(evaluated.status, 0) << evaluated.out;
    std::istringstream lines(contentOf(dir_ / "points.out"));
    const std::vector<double> y = column(2);
    std::string line;
    // Line i of points.out is the model at sample i and is compared with that sample's y. The
    // ASSERT stops the loop if evaltool wrote more lines than there are samples.
    for (size_t i = 0; std::getline(lines, line); ++i) {
        ASSERT_LT(i, y.size());
        // The tolerance is relative to the size of y: for y = 1.2 it is 1e-4 * 2.2 = 2.2e-4.
        EXPECT_NEAR(std::stod(line), y[i], 1e-4 * (1 + std::fabs(y[i]))) << i;
    }
}

TEST_F(FitTool, OneFilePerOutputOrOneNetworkForAll) {
    // Without outputs=, both y and v are fitted. With method=rbf each output gets its own file,
    // named by putting the output name before the extension of out=.
    Outcome fit = fittool({"data=samples.csv", "inputs=x1,x2", "method=rbf", "out=m.rss", "folds=0"});
    ASSERT_EQ(fit.status, 0) << fit.err;
    EXPECT_TRUE(fs::exists(dir_ / "m.y.rss"));
    EXPECT_TRUE(fs::exists(dir_ / "m.v.rss"));
    // The name given to out= is used only as a pattern here and is never written itself.
    EXPECT_FALSE(fs::exists(dir_ / "m.rss"));

    // Without out=, the network model takes its name from the data file, and one network carries
    // both outputs.
    fit = fittool({"data=samples.csv", "outputs=y,v", "method=network", "layers=4", "epochs=20"});
    ASSERT_EQ(fit.status, 0) << fit.err;
    ASSERT_TRUE(fs::exists(dir_ / "samples.rss")) << "named after the data by default";
    const Outcome evaluated = evaltool("samples.rss", "1, 0.5\n");
    ASSERT_EQ(evaluated.status, 0);
    // Both outputs appear on the one line, separated by ", ".
    EXPECT_NE(contentOf(dir_ / "points.out").find(", "), std::string::npos) << "both outputs on the line";
}

// Each method and option spelling is fitted, cross-validated and then evaluated at one point by
// evaltool.
TEST_F(FitTool, EveryMethodFitsFromTheCommandLine) {
    const std::vector<std::vector<std::string>> cases = {
        {"method=kriging", "correlation=exponential", "regression=linear"},
        {"method=RadBasisFnc", "basefnc=THIN"},
        {"method=knearest", "k=3", "exponent=1.5"},
        {"method=polynomial", "formula=a + b*x1 + c*x2^2"},
        {"method=formula", "formula=a*sin(b*x1) + c*x2^2", "start=a=1,b=1,c=0.2"},
        {"method=formula", "formula=prm(a)*sin(prm(b)*kv('x1')) + prm(c)*kv('x2')^2", "start=a:1,b:1,c:0.2"},
        {"method=network", "layers=3,2", "transfer=TanSig,LogSig", "epochs=10", "seed=3"},
        {"method=network", "hidden=4", "transfer=tansig", "trainer=lm", "epochs=20", "decay=1e-4", "validation=0.2",
         "starts=2", "seed=4"},
        {"method=network", "hidden=6", "epochs=30", "decay=auto", "validation=0.15", "starts=3"},
        {"method=rbfnetwork", "nodes=4", "epochs=10", "validation=0.25", "starts=2"},
    };
    // The loop takes args by value, so appending the common options leaves the cases unchanged.
    for (std::vector<std::string> args : cases) {
        // folds=5 on 25 rows gives five folds of five.
        args.insert(args.end(), {"data=samples.csv", "inputs=x1,x2", "outputs=y", "out=m.rss", "folds=5"});
        const Outcome fit = fittool(args);
        EXPECT_EQ(fit.status, 0) << args[0] << ": " << fit.err;
        EXPECT_NE(fit.out.find("5-fold CV"), std::string::npos) << args[0];
        // Every case writes m.rss, so this evaluates the model just fitted.
        EXPECT_EQ(evaltool("m.rss", "1, 0.5\n").status, 0) << args[0];
        // The check treats a quote character in the output as a point that was not computed.
        EXPECT_EQ(contentOf(dir_ / "points.out").find("'"), std::string::npos) << args[0] << " computes the point";
    }
}

// Each bad input: a clear one-line reason on standard error, the exit status, and no file.
TEST_F(FitTool, BadInputsGiveAReasonAndNoFile) {
    // A file with no bytes at all.
    writeFile(dir_ / "empty.csv", "");
    writeFile(dir_ / "header.csv", "x,y\n");
    writeFile(dir_ / "text.csv", "x1,x2,y\n1,2,3\n4,abc,6\n");
    writeFile(dir_ / "nan.csv", "x1,x2,y\n1,2,3\n4,NaN,6\n");
    writeFile(dir_ / "ragged.csv", "x1,x2,y\n1,2,3\n4,5\n");
    writeFile(dir_ / "twice.csv", "x,x,y\n1,2,3\n");
    writeFile(dir_ / "few.csv", "x1,x2,y\n1,2,3\n4,5,6\n7,8,9\n");
    writeFile(dir_ / "flat.csv", "x1,x2,y\n1,2,3\n4,2,6\n7,2,9\n5,2,1\n");
    writeFile(dir_ / "repeat.csv", "x1,x2,y\n1,2,3\n4,5,6\n1,2,7\n7,8,9\n2,2,2\n");
    // Outputs at the edge of the double range, used to make the network's fitted model fail at its
    // own samples.
    writeFile(dir_ / "huge.csv", "x1,x2,y\n1,2,1e308\n4,5,-1e308\n3,7,1e308\n7,8,-1e308\n2,1,1e308\n");
    std::string garbage;
    std::mt19937 random(7);
    // One mebibyte of bytes from a fixed seed, so the garbage is the same on every run.
    for (int i = 0; i < (1 << 20); ++i) garbage += static_cast<char>(random());
    writeFile(dir_ / "garbage.csv", garbage);

    // Across the cases, status 2 goes with refused options and arguments and status 1 with data,
    // fit or write failures.
    struct Case {
        std::vector<std::string> args;
        int status;
        // Matched as a substring, so a case can name just part of a longer message.
        std::string err;  // a part of the message
    } cases[] = {
        {{"data=empty.csv"}, 1, "empty.csv: the file is empty"},
        {{"data=header.csv"}, 1, "header.csv: no data rows after the header"},
        {{"data=text.csv"}, 1, "text.csv:3:2: 'abc' in column 'x2' is not a number"},
        {{"data=nan.csv"}, 1, "nan.csv:3:2: 'NaN' in column 'x2' is not a finite number"},
        {{"data=ragged.csv"}, 1, "ragged.csv:3: 2 cells where the header has 3 columns"},
        {{"data=twice.csv"}, 1, "column 'x' is named twice"},
        {{"data=garbage.csv"}, 1, "garbage.csv"},
        {{"data=missing.csv"}, 1, "missing.csv"},
        {{"data=samples.csv", "inputs=x1,q"}, 2, "inputs=: no column 'q' in samples.csv (its columns: x1, x2, y, v)"},
        {{"data=samples.csv", "outputs=y", "inputs=y"}, 2, "column 'y' is both an input and an output"},
        {{"data=few.csv", "method=knearest", "k=5", "folds=0"}, 1, "Unable to build K-Nearest Approximation"},
        {{"data=few.csv", "folds=5"}, 2, "5-fold cross-validation needs at least 5 rows"},
        {{"data=flat.csv", "folds=0"}, 1, "input x2 has the same value in every point"},
        {{"data=repeat.csv", "folds=0", "optimizer=pattern"}, 1, "lines 2 and 4 of repeat.csv have the same inputs"},
        // A model that cannot compute where it was fitted is a failed fit, not a saved one.
        {{"data=samples.csv", "outputs=y", "method=knearest", "exponent=1e9", "folds=0"},
         1,
         "the fitted model cannot compute the centre of its samples"},
        {{"data=huge.csv", "method=network", "folds=0"}, 1, "the fitted model cannot compute its own sample 1"},
        {{"data=samples.csv", "method=splines"}, 2, "unknown method 'splines'"},
        {{"data=samples.csv", "colour=red"}, 2, "unknown option 'colour' for method kriging"},
        {{"data=samples.csv", "method=knearest", "k=abc"}, 2, "option k: 'abc' is not a whole number"},
        // A stored k-nearest model needs two neighbours: refused before the fit, not after it.
        {{"data=samples.csv", "method=knearest", "k=1"}, 2, "option k: '1' must be at least 2"},
        {{"data=samples.csv", "correlation=round"}, 2, "option correlation: 'round' is not one of GAUSSIAN"},
        {{"data=samples.csv", "method=polynomial"}, 2, "method polynomial needs the option formula"},
        {{"data=samples.csv", "method=network", "validation=1.5"}, 2, "option validation: '1.5' must be below 1"},
        {{"data=samples.csv", "method=network", "decay=-1"}, 2, "option decay: '-1' must be at least 0"},
        {{"data=samples.csv", "method=network", "decay=some"},
         2,
         "option decay: 'some' is neither auto nor a finite number"},
        {{"data=samples.csv", "method=network", "starts=0"}, 2, "option starts: '0' must be at least 1"},
        {{"data=samples.csv", "method=network", "trainer=lstsq", "validation=0.2"},
         2,
         "option validation needs trainer=LvnMar"},
        {{"data=samples.csv", "method=network", "hidden=4", "layers=4"}, 2, "option layers is given twice"},
        {{"data=samples.csv", "outputs=y", "out=no/such/m.rss"},
         1,
         "cannot write status file 'no/such/m.rss': No such file or directory"},
        {{"data=samples.csv", "folds=1"}, 2, "folds= takes 0 (none), 2 or more, or loo; not '1'"},
        {{}, 2, "data= names no samples file"},
    };
    // Every case runs in the same folder. A .rss file left by any case therefore fails the check
    // for that case and for each one after it.
    for (const Case& c : cases) {
        const Outcome fit = fittool(c.args);
        // Labels failures by the last argument, or "(none)" for the run with no arguments.
        const std::string label = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(fit.status, c.status) << label << ": " << fit.err;
        EXPECT_NE(fit.err.find(c.err), std::string::npos) << label << ": " << fit.err;
        // rfind at position 0 is a prefix test: the whole standard error must begin with the
        // program's name.
        EXPECT_EQ(fit.err.rfind("fittool: ", 0), 0u) << label;
        // No .rss file may exist after a failed run, whichever case made it.
        for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path()))
            EXPECT_NE(entry.path().extension(), ".rss") << label << " left " << entry.path();
    }
    // Duplicates: the method that cannot take them fails with its own words; the default
    // Kriging fit takes a nugget and smooths them, with the warning.
    const Outcome repeat = fittool({"data=repeat.csv", "folds=0", "optimizer=pattern"});
    // With optimizer=pattern, duplicate inputs fail the fit with the Kriging method's own message.
    EXPECT_NE(repeat.err.find("kriging could not fit the samples"), std::string::npos) << repeat.err;
    // The default Kriging optimizer accepts the duplicates, fits with status 0 and still warns
    // about them.
    const Outcome smoothed = fittool({"data=repeat.csv", "folds=0"});
    EXPECT_EQ(smoothed.status, 0) << smoothed.err;
    EXPECT_NE(smoothed.err.find("lines 2 and 4 of repeat.csv have the same inputs"), std::string::npos);
}

// The README's formula example: a is about 3e4 and starts at 1. The fit on every row and the
// fit without each fold must all reach the minimum, so that the cross-validated Q2 is close
// to the training R2 (the folds once never left the start: Q2 -2.98 against R2 0.990). The
// fitted parameters are shown, and a fit that ends on a limit says which, fold by fold.
TEST_F(FitTool, FormulaFitsFromAFarStartReachTheMinimumInEveryFold) {
    // FIT_EXAMPLES is joined to the file name at compile time by string-literal concatenation.
    const std::vector<std::string> example = {"data=" FIT_EXAMPLES "/borehole.csv", "method=formula",
                                              "formula=a*rw^b*(Hu-Hl)/L^c", "start=a=1,b=2,c=1", "out=flow.rss"};
    // A copy, so the later runs can start again from the plain example.
    std::vector<std::string> args = example;
    args.insert(args.end(), {"metrics=m.json", "report=r.html"});
    const Outcome fit = fittool(args);
    ASSERT_EQ(fit.status, 0) << fit.err;
    // Any warning, such as a fold whose fit ended on a limit, would leave standard error
    // non-empty.
    EXPECT_EQ(fit.err, "") << "every fit converged";
    const size_t row = fit.out.find("R2 / Q2");
    ASSERT_NE(row, std::string::npos) << fit.out;
    // Skips the seven characters of "R2 / Q2" so the two numbers after them can be read.
    std::istringstream quality(fit.out.substr(row + 7));
    double r2 = 0, q2 = 0;
    quality >> r2 >> q2;
    EXPECT_GT(r2, 0.98) << fit.out;
    // The cross-validated Q2 may fall at most 0.005 below the training R2.
    EXPECT_GT(q2, r2 - 0.005) << fit.out;
    // The fitted a is about 3e4, so its shown value begins with the digit 3 in standard output,
    // the metrics JSON, the report and evaltool's summary alike.
    EXPECT_NE(fit.out.find("\n  parameters  a=3"), std::string::npos) << fit.out;
    EXPECT_NE(contentOf(dir_ / "m.json").find("\"parameters\": {\"a\": 3"), std::string::npos);
    EXPECT_NE(contentOf(dir_ / "r.html").find("fitted parameters: <code>a = 3"), std::string::npos);
    // evaltool given only rss= prints a summary of the model instead of evaluating points.
    const Outcome summary = testsupport::runProgram(EVALTOOL_PATH, {"rss=flow.rss"}, dir_.path().string());
    EXPECT_NE(summary.out.find("\tFITTED PARAMETERS:\n\t\t\ta: 3"), std::string::npos) << summary.out;

    // The example without metrics or report, now with a limit of two evaluations per run.
    args = example;
    args.push_back("evaluations=2");
    const Outcome limited = fittool(args);
    // Hitting the limit is a warning, not a failure, so the run still exits with status 0.
    ASSERT_EQ(limited.status, 0) << limited.err;
    const std::string limit =
        "Least squares stopped: Maximum number of evaluations exceeded; the fit ended on its "
        "limit of 2 evaluations a run (option evaluations); 2 runs, ";
    // The full-data fit warns first, with the output's name after the program name.
    EXPECT_NE(limited.err.find("fittool: warning: y: " + limit), std::string::npos) << limited.err;
    // Without a folds= option, five folds are made, and each fit without a fold warns in the same
    // words.
    for (int fold = 1; fold <= 5; ++fold)
        EXPECT_NE(limited.err.find("fittool: warning: y: the fit without fold " + std::to_string(fold) + ": " + limit),
                  std::string::npos)
            << limited.err;
    // Leave-one-out: the first five folds' warnings, then how many more there were.
    args.push_back("folds=loo");
    // Leave-one-out makes one fold per row, and each of those fits hits the same limit.
    const Outcome each = fittool(args);
    ASSERT_EQ(each.status, 0) << each.err;
    // The first five per-fold warnings are still printed in full.
    EXPECT_NE(each.err.find("the fit without fold 5: " + limit), std::string::npos) << each.err;
    // No warning for a sixth fold is printed individually; later folds are only counted.
    EXPECT_EQ(each.err.find("the fit without fold 6: "), std::string::npos) << each.err;
    // 115 more folds beyond the five listed means one fold for each of 120 rows.
    EXPECT_NE(each.err.find("fittool: warning: y: ... and the fits without 115 more folds warned too\n"),
              std::string::npos)
        << each.err;
}

// Each case names an output that resolves to the samples file or to another output. fittool must
// refuse it with status 2 before writing anything.
TEST_F(FitTool, OutputsNeverWriteOverTheSamplesOrEachOther) {
    fs::create_directory(dir_ / "sub");
    // A symbolic link to the samples, which must be recognised as the same file.
    fs::create_symlink(dir_ / "samples.csv", dir_ / "link.csv");
    // A copy of the samples named like a status file, for the default-name case below.
    fs::copy_file(dir_ / "samples.csv", dir_ / "s.rss");
    const std::string samples = contentOf(dir_ / "samples.csv");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"out=samples.csv"}, "the status file of y 'samples.csv' is the samples file"},
        {{"out=./samples.csv"}, "is the samples file"},
        {{"out=sub/../samples.csv"}, "is the samples file"},
        {{"report=samples.csv"}, "the report 'samples.csv' is the samples file"},
        {{"metrics=samples.csv"}, "the metrics file 'samples.csv' is the samples file"},
        {{"report=link.csv"}, "the report 'link.csv' is the samples file"},
        {{"out=m.rss", "report=m.rss"}, "the status file of y and the report are one file, 'm.rss'"},
        {{"out=m.rss", "metrics=./m.rss"}, "the status file of y and the metrics file are one file"},
        {{"outputs=y,v", "out=m.rss", "report=m.v.rss"}, "the status file of v and the report are one file"},
    };
    // Every case starts from the same base arguments.
    for (const auto& c : cases) {
        std::vector<std::string> args = {"data=samples.csv", "outputs=y", "folds=0"};
        // A case's outputs= replaces the base outputs=y in place and is not appended, so the
        // option is never given twice.
        if (c.args[0].rfind("outputs=", 0) == 0) args[1] = c.args[0];
        for (const std::string& arg : c.args)
            if (arg.rfind("outputs=", 0) != 0) args.push_back(arg);
        const Outcome run = fittool(args);
        // Status 2: the name clash is refused along with the other argument checks.
        EXPECT_EQ(run.status, 2) << c.args.back() << ": " << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        // The samples must stay byte for byte as they were, even for the paths that reach them
        // through "./", "sub/.." or the link.
        EXPECT_EQ(contentOf(dir_ / "samples.csv"), samples) << c.args.back();
        // No output of a refused run may appear, not even the one whose name was valid.
        EXPECT_FALSE(fs::exists(dir_ / "m.rss")) << c.args.back();
    }
    // Samples in a file that ends in .rss: the default status file would be the samples.
    const Outcome own = fittool({"data=s.rss", "outputs=y", "folds=0"});
    // With data=s.rss and no out=, the default status file would be the samples file itself.
    EXPECT_EQ(own.status, 2) << own.err;
    EXPECT_NE(own.err.find("'s.rss' is the samples file"), std::string::npos) << own.err;
    EXPECT_EQ(contentOf(dir_ / "s.rss"), samples);
    // Two outputs whose file names map alike.
    writeFile(dir_ / "alike.csv", "x,y 1,y_1\n1,2,3\n2,3,4\n3,5,6\n4,4,4\n");
    // The error message shows that "y 1" and "y_1" both become m.y_1.rss.
    const Outcome alike = fittool({"data=alike.csv", "outputs=y 1,y_1", "out=m.rss", "folds=0"});
    EXPECT_EQ(alike.status, 2) << alike.err;
    EXPECT_NE(alike.err.find("the status file of y 1 and the status file of y_1 are one file, 'm.y_1.rss'"),
              std::string::npos)
        << alike.err;
}

// One output fits and the other cannot be fitted. The run must then write no model for either and
// leave the earlier report untouched.
TEST_F(FitTool, ARunWithAnOutputItCannotFitLeavesNoModelAndNoReport) {
    std::ostringstream csv;
    csv << "x1,x2,y,big\n";
    for (int i = 0; i < 12; ++i)
        csv << i * 0.37 << "," << (i * 7 % 12) * 0.5 << "," << i * 0.1 << "," << (i % 2 ? "1e308" : "-1e308") << "\n";
    writeFile(dir_ / "big.csv", csv.str());
    // An earlier report that a failed run must leave as it is.
    writeFile(dir_ / "r.html", "an earlier report");
    const Outcome run = fittool({"data=big.csv", "outputs=y,big", "out=m.rss", "folds=0", "report=r.html"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("big: kriging could not fit the samples"), std::string::npos) << run.err;
    // The failure is reported for the whole run, not just for the output that failed.
    EXPECT_NE(run.err.find("no status file was written"), std::string::npos) << run.err;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_.path()))
        EXPECT_NE(entry.path().extension(), ".rss") << entry.path();
    // The earlier report is unchanged even though report=r.html was requested.
    EXPECT_EQ(contentOf(dir_ / "r.html"), "an earlier report");
}

// fittool started, interrupted once it is fitting, and waited for: its exit status.
int interruptedRun(const std::vector<std::string>& args, const fs::path& folder) {
    // Starts fittool in the given folder with its standard output in out.txt and standard error in
    // err.txt. It sends SIGINT one second later and returns the exit status, or 1000 plus the
    // signal number if the process died of a signal, or -1 if it could not be started.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The change of folder comes before the two opens, so out.txt and err.txt are created in the
    // folder, and the data and model names resolve there too.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Interrupts reach it even where the test runs with them ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    // An ignored signal stays ignored across exec, so SIGINT is set back to its default action in
    // the child.
    posix_spawnattr_setsigdefault(&attributes, &interrupt);
    // The default set above takes effect only with this flag set.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // argv[0] is the program path, followed by the arguments and the terminating null pointer.
    std::vector<char*> argv{const_cast<char*>(FITTOOL_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The child gets the test's environment.
    const int rc = posix_spawn(&pid, FITTOOL_PATH, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // On a spawn failure there is no child to signal or wait for.
    if (rc != 0) return -1;
    // The interrupt comes after a fixed second, by which time the fit is expected to be under way.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    // A fittool that handles the interrupt and exits by itself gives its own status (130 is
    // expected). Dying of SIGINT would instead give 1000 plus its number.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// A fit that would run for minutes: a time limit or an interrupt ends it with what it has
// (Kriging the best parameters found so far), saved and usable, and no cross-validation that
// was not made.
TEST_F(FitTool, ATimeLimitOrAnInterruptEndsTheFitsWithWhatTheyHave) {
    // Three hundred rows from the same construction as the fixture, with three thousand optimizer
    // starts, make a fit that runs far longer than the limit.
    std::ostringstream csv;
    csv << "x1,x2,y\n";
    csv.precision(17);
    for (int i = 0; i < 300; ++i) {
        const double x1 = std::fmod(0.5 + i * 0.6180339887498949, 1.0) * 3.0;
        const double x2 = std::fmod(0.5 + i * 0.7548776662466927, 1.0) * 2.0 - 1.0;
        csv << x1 << "," << x2 << "," << std::sin(x1) + x2 * x2 / 4 << "\n";
    }
    writeFile(dir_ / "long.csv", csv.str());
    const std::vector<std::string> endless = {"data=long.csv", "starts=3000", "folds=3"};
    std::vector<std::string> limited = endless;
    // time=1 ends the fit after one second with the best result found so far.
    limited.insert(limited.end(), {"out=limited.rss", "time=1"});
    const Outcome run = fittool(limited);
    // A fit ended by the time limit still exits with status 0 and saves a usable model.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("fittool: warning: the time limit of 1.0 s was reached after"), std::string::npos)
        << run.err;
    // The three folds are not all fitted, so no cross-validation result is reported.
    EXPECT_NE(run.err.find("no cross-validation: not every fold was fitted"), std::string::npos) << run.err;
    // The model saved after the time limit must evaluate at all 25 fixture points.
    EXPECT_EQ(evaltool("limited.rss", points_).status, 0);

    std::vector<std::string> interrupted = endless;
    // quiet=1 is added here because interruptedRun does not go through the fittool helper.
    interrupted.insert(interrupted.end(), {"out=interrupted.rss", "quiet=1"});
    // 130 is fittool's own exit status after an interrupt; the saved model is checked after it.
    EXPECT_EQ(interruptedRun(interrupted, dir_.path()), 130) << contentOf(dir_ / "err.txt");
    const std::string err = contentOf(dir_ / "err.txt");
    EXPECT_NE(err.find("fittool: warning: the run was interrupted after"), std::string::npos) << err;
    EXPECT_NE(err.find("stopped before it finished"), std::string::npos) << err;
    // The interrupted run still reports the status file it saved on standard output.
    EXPECT_NE(contentOf(dir_ / "out.txt").find("y: interrupted.rss"), std::string::npos);
    EXPECT_EQ(evaltool("interrupted.rss", points_).status, 0);
}

// Names of the hidden temporaries the outputs were written to, left behind in the folder.
std::vector<std::string> temporariesIn(const fs::path& folder) {
    // Collects file names ending in .part, the extension of the temporaries fittool writes before
    // putting each output in place.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".part") names.push_back(entry.path().filename().string());
    return names;
}

// When the report cannot be written, the earlier report stays, the model that fitted is kept, the
// run exits with status 1 and no temporary is left behind.
TEST_F(FitTool, AReportThatCannotBeWrittenLeavesTheEarlierOne) {
    writeFile(dir_ / "r.html", "an earlier report");
    Outcome run;
    {
        // The model (some 2.5 kB) and the metrics fit, the report (some 18 kB) does not.
        const testsupport::FileSizeLimit fullDisk(8192);
        run = fittool({"data=samples.csv", "outputs=y", "out=m.rss", "folds=3", "metrics=m.json", "report=r.html"});
    }
    EXPECT_EQ(run.status, 1);
    // The message carries the system's text for a write over the file-size limit.
    EXPECT_NE(run.err.find("fittool: cannot write report 'r.html': File too large\n"), std::string::npos) << run.err;
    EXPECT_EQ(contentOf(dir_ / "r.html"), "an earlier report");
    // The model and the metrics were written before the report failed and are not removed.
    EXPECT_TRUE(fs::exists(dir_ / "m.rss"));
    // The temporary for the report that was too large is removed as well.
    EXPECT_EQ(temporariesIn(dir_.path()), std::vector<std::string>{});
}

// An existing output keeps its permissions and stays a symbolic link, with the file the link leads
// to being the one replaced. A name long enough to fill the folder's limit still gets a temporary
// that fits, and a device is written through.
TEST_F(FitTool, OutputsKeepTheirModeTheirLinksAndNamesUpToTheLongest) {
    const std::vector<std::string> fit{"data=samples.csv", "outputs=y", "folds=0"};
    // Runs the same fit with extra output options and requires it to succeed.
    const auto fitTo = [&](const std::vector<std::string>& outputs) {
        std::vector<std::string> args = fit;
        args.insert(args.end(), outputs.begin(), outputs.end());
        const Outcome run = fittool(args);
        EXPECT_EQ(run.status, 0) << run.err;
    };

    writeFile(dir_ / "m.rss", "an earlier model");
    // Mode 0600 is chosen so it differs from what a newly created file would get, and must survive
    // the replacement.
    ASSERT_EQ(chmod((dir_ / "m.rss").c_str(), 0600), 0);
    fitTo({"out=m.rss"});
    // Only owner read and write remain, so the replacement carries over the earlier file's mode.
    EXPECT_EQ(fs::status(dir_ / "m.rss").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // The content was replaced even though the mode was kept.
    EXPECT_NE(contentOf(dir_ / "m.rss"), "an earlier model");

    // A link stays a link: the file it leads to is what the run replaces.
    fs::create_directories(dir_ / "models");
    writeFile(dir_ / "models/kept.rss", "an earlier model");
    // The link target is relative and resolves from the link's own folder, so it leads to
    // models/kept.rss.
    fs::create_symlink("models/kept.rss", dir_ / "link.rss");
    fitTo({"out=link.rss"});
    // The link itself is not replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.rss"));
    // Two fits of the same samples, a second apart at most: the same bytes but the time.
    EXPECT_EQ(withoutTimestamp(contentOf(dir_ / "models/kept.rss")), withoutTimestamp(contentOf(dir_ / "m.rss")));

    // The longest names a folder takes have temporaries that fit too.
    const std::string longName = std::string(246, 'm') + ".rss";
    // 246 letters plus ".rss" make a 250-character name. Its temporary, with the .part ending,
    // must still be accepted by the folder.
    fitTo({"out=" + longName});
    EXPECT_EQ(withoutTimestamp(contentOf(dir_ / longName)), withoutTimestamp(contentOf(dir_ / "m.rss")));

    // Creating a character device needs root, so this part runs only as root.
    if (geteuid() == 0) {
        // A device is written through, never replaced: a copy of the null device of our own.
        ASSERT_EQ(mknod((dir_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        // The report and the metrics go to the device; the model goes to an ordinary file.
        fitTo({"out=n.rss", "report=null", "metrics=null.json"});
        // The device must still be a character device after the run, not replaced by a regular
        // file.
        EXPECT_TRUE(fs::is_character_file(dir_ / "null"));
    }
    // No .part temporary may remain in either folder after all the fits above.
    EXPECT_EQ(temporariesIn(dir_.path()), std::vector<std::string>{});
    EXPECT_EQ(temporariesIn(dir_ / "models"), std::vector<std::string>{});
}

TEST_F(FitTool, KrigingLikelihoodOptimizerAndNugget) {
    const Outcome fit = fittool(
        {"data=samples.csv", "outputs=y", "out=m.rss", "folds=0", "optimizer=likelihood", "starts=2", "report=r.html"});
    ASSERT_EQ(fit.status, 0) << fit.err;
    const std::string page = contentOf(dir_ / "r.html");
    // Each label is padded with spaces to a fixed width. Standard output indents it by two further
    // spaces, and the report shows it too.
    for (const char* shown : {"theta       ", "nugget      ", "likelihood  "}) {
        EXPECT_NE(fit.out.find(std::string("  ") + shown), std::string::npos) << shown << " in " << fit.out;
        EXPECT_NE(page.find(shown), std::string::npos) << shown << " in the report";
    }

    // Repeated inputs with two outputs: a regression with a nugget, after the warning.
    writeFile(dir_ / "repeat.csv", "x1,x2,y\n1,2,3\n4,5,6\n1,2,7\n7,8,9\n2,2,2\n3,1,4\n");
    // With nugget=auto, the repeated inputs fit with status 0 after the warning.
    const Outcome repeat = fittool({"data=repeat.csv", "folds=0", "nugget=auto"});
    EXPECT_EQ(repeat.status, 0) << repeat.err;
    EXPECT_NE(repeat.err.find("have the same inputs"), std::string::npos) << repeat.err;

    const struct {
        std::vector<std::string> args;
        std::string err;
    } bad[] = {
        {{"data=samples.csv", "nugget=-1"}, "option nugget: '-1' must be at least 0"},
        {{"data=samples.csv", "nugget=some"}, "option nugget: 'some' is neither auto nor a finite number"},
        {{"data=samples.csv", "starts=0"}, "option starts: '0' must be at least 1"},
        {{"data=samples.csv", "optimizer=annealing"}, "option optimizer: 'annealing' is not one of pattern"},
    };
    for (const auto& c : bad) {
        const Outcome refused = fittool(c.args);
        // All four are refused as options, with status 2, before any fit.
        EXPECT_EQ(refused.status, 2) << c.args.back();
        EXPECT_NE(refused.err.find(c.err), std::string::npos) << refused.err;
    }
    // Bounds given in the wrong order pass the option checks and are refused with status 1, the
    // status the fit failures in this file get.
    const Outcome reversed = fittool({"data=samples.csv", "thetamin=10", "thetamax=1", "folds=0"});
    EXPECT_EQ(reversed.status, 1) << reversed.err;
    EXPECT_NE(reversed.err.find("the lower theta bound must be below the upper one"), std::string::npos)
        << reversed.err;
}

// A status file's bytes with the time it was written (a double after the property's name
// and its type tags) blanked: two fits a second apart differ there alone.
TEST_F(FitTool, DefaultsAreTheBestSettingsWrittenIntoTheModel) {
    // A fit without options is the fit with the best settings spelled out, to the byte.
    const struct {
        // Two argument lists that must produce the same model, byte for byte apart from the
        // timestamp: the default run, and the same run with its defaults written out.
        std::vector<std::string> plain, spelled;
    } cases[] = {
        {{"method=kriging"}, {"method=kriging", "optimizer=likelihood", "nugget=auto", "starts=4", "thetamin=1e-8"}},
        {{"method=network", "epochs=40"}, {"method=network", "epochs=40", "trainer=lm", "decay=auto", "starts=3"}},
    };
    // Each pair is fitted into plain.rss and spelled.rss, and the two files are compared.
    for (const auto& c : cases) {
        std::vector<std::string> plain = c.plain, spelled = c.spelled;
        // Appends the same data, output and fold options to both lists through pointers.
        for (auto* args : {&plain, &spelled}) args->insert(args->end(), {"data=samples.csv", "outputs=y", "folds=0"});
        plain.push_back("out=plain.rss");
        spelled.push_back("out=spelled.rss");
        ASSERT_EQ(fittool(plain).status, 0) << c.plain[0];
        ASSERT_EQ(fittool(spelled).status, 0) << c.plain[0];
        // Only the stored time may differ between the two models.
        EXPECT_EQ(withoutTimestamp(contentOf(dir_ / "plain.rss")), withoutTimestamp(contentOf(dir_ / "spelled.rss")))
            << c.plain[0];
    }
    // The pattern search keeps its settings of old: no likelihood settings, no nugget.
    const Outcome pattern = fittool({"data=samples.csv", "outputs=y", "folds=0", "optimizer=pattern", "report=p.html"});
    // The pattern optimizer is requested explicitly here, for comparison with the defaults above.
    ASSERT_EQ(pattern.status, 0) << pattern.err;
    const std::string page = contentOf(dir_ / "p.html");
    EXPECT_NE(page.find("optimizer   pattern"), std::string::npos);
    // The report must not list starts, evaluations or a nugget for the pattern optimizer.
    for (const char* absent : {"starts ", "evaluations ", "nugget "})
        EXPECT_EQ(page.find(absent), std::string::npos) << absent;
}

TEST_F(FitTool, AutoTriesEveryMethodAndKeepsTheBest) {
    const Outcome fit =
        fittool({"data=samples.csv", "outputs=y", "method=auto", "out=a.rss", "metrics=a.json", "report=a.html"});
    ASSERT_EQ(fit.status, 0) << fit.err;
    // Without folds=, auto ranks the methods by 5-fold cross-validation and marks its choice with
    // "  * ".
    for (const char* shown : {"methods tried (5-fold CV), best first:", "  * ", "kriging", "rbf", "knearest"})
        EXPECT_NE(fit.out.find(shown), std::string::npos) << shown << " in " << fit.out;
    const std::string json = contentOf(dir_ / "a.json");
    EXPECT_NE(json.find("\"leaderboard\": ["), std::string::npos) << json;
    size_t chosen = 0;
    // Counts every occurrence of the marker, restarting each search one byte after the last match.
    // Exactly one leaderboard entry may be the chosen one.
    for (size_t at = json.find("\"chosen\": true"); at != std::string::npos; at = json.find("\"chosen\": true", at + 1))
        ++chosen;
    EXPECT_EQ(chosen, 1u) << json;
    EXPECT_NE(contentOf(dir_ / "a.html").find("Methods tried"), std::string::npos);
    // The chosen model is an ordinary status file.
    const Outcome eval = evaltool("a.rss", points_);
    EXPECT_EQ(eval.status, 0) << eval.err;

    // auto needs cross-validation, a number for budget and only its own options. Each of these is
    // refused with status 2.
    for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"data=samples.csv", "method=auto", "folds=0"}, "method auto chooses by cross-validation"},
             {{"data=samples.csv", "method=auto", "budget=soon"}, "option budget: 'soon' is not a finite number"},
             {{"data=samples.csv", "method=auto", "basis=CUBIC"}, "unknown option 'basis' for method auto"},
         }) {
        const Outcome refused = fittool(args);
        EXPECT_EQ(refused.status, 2) << args.back();
        EXPECT_NE(refused.err.find(err), std::string::npos) << refused.err;
    }
}

// --help succeeds with status 0, prints to standard output, and covers the usage line, every
// method and the folds option.
TEST_F(FitTool, HelpListsEveryMethodAndItsOptions) {
    const Outcome help = fittool({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* text : {"Usage: fittool data=", "kriging:", "correlation (corrFnc)", "rbfnetwork:", "folds=K"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

}  // namespace
