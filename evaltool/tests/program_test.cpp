// Runs the real program and compares what it prints.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cmdlib/preparser.h>
#include <testsupport/filesizelimit.h>
#include <testsupport/program.h>
#include <testsupport/statusfiles.h>
#include <testsupport/tempdir.h>

namespace {

namespace fs = std::filesystem;

using testsupport::contentOf;
using testsupport::Outcome;
using testsupport::runProgram;
using testsupport::TempDir;
using testsupport::writeFile;

// Runs the program named by the macro EVALTOOL_PATH in the folder cwd; the Outcome carries its
// exit status and what it printed on standard output (out) and standard error (err).
Outcome evaltool(const std::vector<std::string>& args, const std::string& cwd = "") {
    return runProgram(EVALTOOL_PATH, args, cwd);
}

// getline drops each line feed and still returns a last line that has none; a CR before a line
// feed stays in the line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The box is the first 11 lines of every run.
constexpr size_t kBannerLines = 11;

// Moves past kBannerLines line feeds; with 11 of them pos ends just after the eleventh, where the
// start line or the usage text begins.
std::string afterBanner(const std::string& out) {
    size_t pos = 0;
    for (size_t i = 0; i < kBannerLines && pos != std::string::npos; ++i) pos = out.find('\n', pos) + 1;
    return out.substr(pos);
}

// What the version command prints between the start and DONE lines: an empty line, a heading, then
// one line for the executable and one for each library.
const std::string kVersionLines =
    "\n"
    "\tVersion:\n"
    "\t\tExecutable: 3.04.0 - build 963ad035\n"
    "\t\tSystem libraries:   3.04.0 - build 963ad035\n"
    "\t\tParser libraries:   3.04.0 - build 963ad035\n"
    "\t\tLogger libraries:   3.04.0 - build 963ad035\n"
    "\t\tRspSrf libraries:   3.04.0 - build 963ad035\n"
    "\t\tN.Nets libraries:   3.04.0 - build 963ad035\n";

const std::string kStart = "*** STARTING OSTRA RESPONSE SURFACE TOOL ***\n";

// Between the start line and the end line; checks that both are there.
std::string body(const Outcome& outcome) {
    const std::string rest = afterBanner(outcome.out);
    // rfind at position 0 can only match at the start, so this checks that rest begins with
    // kStart.
    EXPECT_EQ(rest.rfind(kStart, 0), 0u) << rest;
    // The last DONE line is taken, so the phrase appearing earlier in the output stays inside the
    // body.
    const size_t done = rest.rfind("*** DONE. ELAPSED TIME IS ");
    EXPECT_NE(done, std::string::npos) << rest;
    // Without a DONE line the whole rest is returned, so the caller's comparison prints it.
    if (done == std::string::npos) return rest;
    EXPECT_EQ(rest.back(), '\n');
    // The body lies after the start line and before the DONE line; for the version command it is
    // kVersionLines.
    return rest.substr(kStart.size(), done - kStart.size());
}

TEST(Program, WithoutArgumentsPrintsBannerUsageAndExitsWithMinusOne) {
    Outcome outcome = evaltool({});
    // The test name's minus one is seen as 255 by the parent, since only the low eight bits of an
    // exit status reach wait.
    EXPECT_EQ(outcome.status, 255);
    const std::string usage =
        "  USAGE: \n"
        "\n"
        "    evaltool rss=_rss_file_ [inp=_input_file_] \n"
        "             [log=_logging_file_] [out=_output_file_]\n"
        "\n"
        "    evaltool version \n"
        "\n"
        "  being:\n"
        "    - rss=... => name of the Response Surface Status file to  be \n"
        "                 used for evaluation\n"
        "    - log=... => optional name for the output logging  files. If \n"
        "                 none is provided, the logging  messages will be \n"
        "                 redirected to the standard console\n"
        "    - inp=... => name of the file with the values  at which  the \n"
        "                 response surface should be evaluated\n"
        "    - out=... => name of the output file into which results from \n"
        "                 the evaluation will be saved to\n"
        "    - version => display the current version of the tool \n"
        "\n"
        " Additional Notes:\n"
        "    - if  'inp='  parameter is omitted, the  tool  explores  the \n"
        "      status file and prints out a short summary of the response \n"
        "      surface.\n"
        "    - if 'version' parameter  is used,  then the tool will print \n"
        "      information about version and linked libraries and then it \n"
        "      it will exit.\n"
        "\n"
        "Not enought input parameters to start the Ostra Response Surface Tool. \n"
        "Exiting...\n";
    EXPECT_EQ(afterBanner(outcome.out), usage);

    std::vector<std::string> lines = linesOf(outcome.out);
    ASSERT_GT(lines.size(), kBannerLines);
    // The banner is a box 67 characters wide: full rows of stars at top and bottom, and each row
    // between begins and ends with a star.
    EXPECT_EQ(lines[0], std::string(67, '*'));
    EXPECT_EQ(lines[kBannerLines - 1], std::string(67, '*'));
    EXPECT_EQ(lines[2], "* OSTRA RESPONSE SURFACE STANDALONE EXECUTABLE                    *");
    for (size_t i = 1; i + 1 < kBannerLines; ++i) {
        EXPECT_EQ(lines[i].size(), 67u) << lines[i];
        EXPECT_EQ(lines[i].front(), '*');
        EXPECT_EQ(lines[i].back(), '*');
    }
    // The second row is empty inside: one star, 65 blanks, one star.
    EXPECT_EQ(lines[1], std::string(1, '*').append(65, ' ').append(1, '*'));
}

TEST(Program, VersionWinsOverEveryOtherArgument) {
    for (auto args :
         {std::vector<std::string>{"version"}, std::vector<std::string>{"rss=x.rss", "inp=y.txt", "VERSION"}}) {
        Outcome outcome = evaltool(args);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(body(outcome), kVersionLines);
    }
}

TEST(Program, ElapsedTimeIsAPlainNumber) {
    Outcome outcome = evaltool({"version"});
    const std::vector<std::string> lines = linesOf(outcome.out);
    ASSERT_FALSE(lines.empty());
    const std::string prefix = "*** DONE. ELAPSED TIME IS ";
    ASSERT_EQ(lines.back().rfind(prefix, 0), 0u);
    const std::string seconds = lines.back().substr(prefix.size());
    char* end = nullptr;
    // strtod must consume the whole rest of the line, so nothing such as a unit follows the
    // number.
    const double value = std::strtod(seconds.c_str(), &end);
    EXPECT_EQ(*end, '\0') << seconds;
    EXPECT_GE(value, 0.0);
}

TEST(Program, MissingStatusFileAndMissingInputFileMessages) {
    // y.txt does not exist either, yet the message names the status file, so that check comes
    // first.
    Outcome noRss = evaltool({"inp=y.txt", "out=z.txt"});
    EXPECT_EQ(noRss.status, 1);
    EXPECT_EQ(body(noRss), "\nERROR: Missing Response Surface Status file. Nothing to do. Exiting.\n");

    // A missing file, a bare name without = and an empty value all give the same message. m.rss
    // does not exist, so the input is checked before the model is loaded.
    for (auto inp : {"inp=/no/such/input.txt", "inp", "INP="}) {
        Outcome noInput = evaltool({"RSS=m.rss", inp});
        EXPECT_EQ(noInput.status, 1);
        EXPECT_EQ(body(noInput), "\nERROR: Unable to locate input file. Nothing to do. Exiting.\n") << inp;
    }
}

TEST(Program, QuotedInputNameWithTrailingBlankIsFound) {
    TempDir dir;
    std::ofstream(dir.path() / "pts.txt") << "1, 2\n";
    // Quotes and a trailing blank around the value are removed, so pts.txt is found in the working
    // folder and the run gets as far as loading the model.
    Outcome outcome = evaltool({"rss=m.rss", "inp=\"pts.txt\" "}, dir.path().string());
    EXPECT_EQ(outcome.status, 1);
    // The input file is there; what stops the run is the status file.
    EXPECT_EQ(body(outcome), "\nERROR: Unable to load Response Surafce from file. Exiting.\n");
}

TEST(Program, ExploreModeOfAnUnreadableFilePrintsNothingAndFails) {
    struct Case {
        const char* arg;
        const char* err;
    } cases[] = {
        {"RSS=/no/such/model.rss",
         "evaltool: cannot read status file '/no/such/model.rss': No such file or directory\n"},
        {"rss", "evaltool: cannot read status file '': no file name given\n"},
        {"rss=/", "evaltool: cannot read status file '/': Is a directory\n"},
    };
    // Without inp= the program only summarises the status file. When that file cannot be read, the
    // body stays empty and standard error gives the name, empty for a bare rss, and the system's
    // reason.
    for (const Case& c : cases) {
        Outcome outcome = evaltool({c.arg});
        EXPECT_EQ(outcome.status, 1) << c.arg;
        EXPECT_EQ(body(outcome), "") << c.arg;
        EXPECT_EQ(outcome.err, c.err);
    }
}

TEST(Program, ExploreModeSummarisesAStatusFileOfAnOlderLayout) {
    // A file of version 3030: the model is described on an evaluation node and is brought
    // to the current layout before it is summarised.
    std::unique_ptr<ICommand> status(newCommand("RSPSRF_STATUS", "class KNearest"));
    status->addProperty(newInt32Property("version", 3030));
    std::unique_ptr<ICommand> node(newCommand("EVALNODE_CREATE", nullptr));
    node->addProperty(newStringProperty("name", "pressure model"));
    for (const char* name : {"x", "y"}) {
        // Only status and node are held by unique_ptr; each child command is handed to node with
        // addCommand and not deleted here.
        ICommand* input = newCommand("INPUT_CREATE", "Double");
        input->addProperty(newStringProperty("name", name));
        node->addCommand(input);
    }
    ICommand* output = newCommand("OUTPUT_CREATE", "Double");
    output->addProperty(newStringProperty("name", "p"));
    node->addCommand(output);
    ICommand* method = newCommand("METHOD_CREATE", "KNearest");
    // hidden is set on the method but does not appear under METHOD PROPERTIES in the expected
    // summary, while points does.
    method->addProperty(newInt32Property("points", 3));
    method->addProperty(newBoolProperty("hidden", true));
    node->addCommand(method);

    TempDir dir;
    const std::string path = (dir.path() / "model.rss").string();
    {
        // The inner scope ends before the program runs, so the stream is closed and the file
        // complete when it is read.
        std::unique_ptr<IPreParser> writer(newPreParser("flatBinary", nullptr));
        std::ofstream out(path, std::ios::binary);
        ASSERT_TRUE(writer->writeCommand(out, status.get()));
        ASSERT_TRUE(writer->writeCommand(out, node.get()));
    }
    // Rss in mixed case is accepted.
    Outcome outcome = evaltool({"Rss=" + path});
    EXPECT_EQ(outcome.status, 0);
    // nInputs, nOutputs and name are listed as method properties though only points and hidden
    // were set on the method; they match the node's two inputs, one output and name.
    EXPECT_EQ(body(outcome),
              "RESPONSE SURFACE MODEL SUMMARY\n"
              "\tMETHOD: KNearest\n"
              "\tUSER NAME: pressure model\n"
              "\tNUMBER OF INPUTS: 2\n"
              "\t\tINPUT NAMES:\n"
              "\t\t\tx\n"
              "\t\t\ty\n"
              "\tNUMBER OF OUTPUTS: 1\n"
              "\t\tOUTPUT NAMES:\n"
              "\t\t\tp\n"
              "\tMETHOD PROPERTIES:\n"
              "\t\t\tnInputs: 2\n"
              "\t\t\tnOutputs: 1\n"
              "\t\t\tname: pressure model\n"
              "\t\t\tpoints: 3\n"
              "\n"
              "\t\t\t\n");
}

TEST(Program, HostileArgumentsNeverCrash) {
    const std::string longArg(100000, 'k');  // one argument may not exceed 128 KiB
    // Empty names, extra equals signs, very long values and bytes that are not valid UTF-8. None
    // of them names a readable model, so each run must end with status 1.
    std::vector<std::vector<std::string>> cases = {
        {""},
        {"="},
        {"a=b=c"},
        {"==="},
        {longArg},
        {"rss=" + longArg, "inp=" + longArg},
        {"inp=" + longArg + "=x", "rss"},
        {"\xff\xfe=\x80", "r\xc3\xa9ss=\x01\x02"},
        {"rss=\"\"", "inp=\"   \""},
    };
    for (const auto& args : cases) {
        Outcome outcome = evaltool(args);
        EXPECT_EQ(outcome.status, 1) << args[0].substr(0, 20);  // none of them names a model
        // Called for its checks of the start and DONE lines; its result is not used.
        body(outcome);
    }
}

TEST(Program, ALibraryThatCannotBeLoadedByItsBaseNameShowsNull) {
    // A copy of the program and its libraries, without the base name of one library
    // (the program itself still starts through the versioned name).
    TempDir dir;
    fs::create_directories(dir.path() / "bin");
    fs::copy_file(EVALTOOL_PATH, dir.path() / "bin" / "evaltool");
    fs::permissions(dir.path() / "bin" / "evaltool", fs::perms::owner_all);
    // copy_symlinks keeps the library links as links in the copy.
    fs::copy(KV_LIB_DIR, dir.path() / "lib", fs::copy_options::copy_symlinks | fs::copy_options::recursive);
    // remove returns false when nothing was there, and the test would then not show anything.
    ASSERT_TRUE(fs::remove(dir.path() / "lib" / "libneurolib.so"));

    Outcome outcome = runProgram((dir.path() / "bin" / "evaltool").string(), {"version"});
    EXPECT_EQ(outcome.status, 0);
    std::string expected = kVersionLines;
    // Only the N.Nets line changes: its version and build both read (null).
    expected.replace(expected.find("N.Nets libraries:   3.04.0 - build 963ad035"),
                     std::string("N.Nets libraries:   3.04.0 - build 963ad035").size(),
                     "N.Nets libraries:   (null) - build (null)");
    EXPECT_EQ(body(outcome), expected);
}

// A model fixture (text command form) written as a binary status file.
std::string statusFile(const std::string& fixture, const fs::path& path) {
    // The path is returned even when writing fails; the failure is reported here and the test then
    // fails on what the program does with the file.
    EXPECT_TRUE(testsupport::writeStatusFromTextFile(std::string(MODEL_FIXTURES) + "/" + fixture, path)) << fixture;
    return path.string();
}

// Body of every run that stops because the model cannot be loaded, matched byte for byte.
const std::string kLoadFailedBody = "\nERROR: Unable to load Response Surafce from file. Exiting.\n";

// Inputs x, y, z; the samples sit on cube corners with outputs 0.5 (0,0,0), 1234567
// (1,0,0), 0.0001 (0,1,0), 1.234e-05 (0,0,1) and -2.5 (1,1,1).
class Evaluation : public ::testing::Test {
protected:
    // dir_ is declared before model_, and members are built in declaration order, so the folder
    // exists when statusFile writes into it.
    Evaluation() : model_(statusFile("knearest3.txt", dir_.path() / "cube.rss")) {}

    // Runs in the fixture's folder, so relative names such as pts.txt refer to files there.
    Outcome run(const std::vector<std::string>& args) { return evaltool(args, dir_.path().string()); }

    // A run on the cube model with the given arguments after rss=, which must fail with
    // exactly the given line on standard error.
    Outcome runFailing(const std::vector<std::string>& extra, const std::string& err) {
        std::vector<std::string> args{"rss=" + model_};
        args.insert(args.end(), extra.begin(), extra.end());
        Outcome outcome = run(args);
        // extra.back() is printed when a check fails, so extra must not be empty.
        EXPECT_EQ(outcome.status, 1) << extra.back();
        EXPECT_EQ(outcome.err, err);
        return outcome;
    }

    TempDir dir_;
    std::string model_;
};

TEST_F(Evaluation, EveryInputLineGivesOneOutputLine) {
    writeFile(dir_.path() / "points.txt",
              "1.0, 2.0\t3.0\n"  // interpolated between (1,1,1) and (0,0,1)
              "' a comment\n"
              "\n"
              "1.0 2.0\n"  // one bad token
              "0,0,0\n"
              "1\n"       // y and z keep 0, 0
              ",0,1,0\n"  // an empty first token
              "  0 , 1 , 0\n"
              "0\t\t0,,1\n"
              "1,1,1,99\n"  // the fourth value is not read
              "0,0,bad\n"   // rejected, but 0, 0 were stored
              "0\n"         // so this is (0, 0, 1)
              "   ' indented comment\n");
    Outcome outcome = run({"rss=" + model_, "inp=points.txt"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(body(outcome), "");
    EXPECT_EQ(contentOf(dir_.path() / "points.txt.out"),
              "-1.60714\n"
              "' \n"
              "' \n"
              "' \n"
              "0.5\n"
              "1.23457e+06\n"
              "' \n"
              "0.0001\n"
              "1.234e-05\n"
              "-2.5\n"
              "' \n"
              "1.234e-05\n"
              "' \n");
}

TEST_F(Evaluation, TheLastLineNeedsNoLineFeedAndTheOutputIsReplaced) {
    struct Case {
        std::string input;
        std::string output;
    };
    // A final line feed adds no empty line; only a second one does, giving a quote line. CR LF
    // endings are accepted and the output uses LF only. An empty input gives an empty output file.
    const Case cases[] = {
        {"1,1,1", "-2.5\n"},
        {"1,1,1\n", "-2.5\n"},
        {"1,1,1\n\n", "-2.5\n' \n"},
        {"", ""},
        {"\n", "' \n"},
        {"0,0,0\r\n1,1,1\r\n", "0.5\n-2.5\n"},
    };
    for (const Case& c : cases) {
        writeFile(dir_.path() / "pts.txt", c.input);
        // Stale content is written first, so each case shows the output file is replaced and not
        // appended to.
        writeFile(dir_.path() / "pts.txt.out", "old content that must go\n");
        run({"rss=" + model_, "inp=pts.txt"});
        EXPECT_EQ(contentOf(dir_.path() / "pts.txt.out"), c.output) << c.input;
    }
}

TEST_F(Evaluation, OutputFileNames) {
    fs::create_directories(dir_.path() / "data" / "sub");
    writeFile(dir_.path() / "data" / "pts.txt", "0,0,0\n");
    const std::string absoluteInput = (dir_.path() / "data" / "pts.txt").string();

    // Next to the input, whichever way it was named.
    for (const std::string& inp : {absoluteInput, std::string("data/pts.txt"), std::string("\" data/pts.txt \""),
                                   std::string("./data/sub/../pts.txt")}) {
        fs::remove(dir_.path() / "data" / "pts.txt.out");
        // A bare out= with no value is treated as if out= were not given.
        for (const std::string& out : {std::string(), std::string("out=")}) {
            std::vector<std::string> args{"rss=" + model_, "inp=" + inp};
            if (!out.empty()) args.push_back(out);
            Outcome outcome = run(args);
            EXPECT_EQ(body(outcome), "") << inp;
            EXPECT_EQ(contentOf(dir_.path() / "data" / "pts.txt.out"), "0.5\n") << inp << " " << out;
        }
    }
    // out= names the file as it is given, relative to the working directory.
    run({"rss=" + model_, "inp=" + absoluteInput, "out=data/sub/result.txt", "out=ignored.txt"});
    EXPECT_EQ(contentOf(dir_.path() / "data" / "sub" / "result.txt"), "0.5\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "ignored.txt"));
}

TEST_F(Evaluation, ModelsThatCannotComputeOrCannotBeLoaded) {
    writeFile(dir_.path() / "pts.txt", "0\n'\n1\n");
    const std::string fewPoints = statusFile("knearest_fewpoints.txt", dir_.path() / "few.rss");
    Outcome failing = run({"rss=" + fewPoints, "inp=pts.txt"});
    EXPECT_EQ(failing.status, 0) << "a point that cannot be computed is a result of the run";
    EXPECT_EQ(body(failing), "");
    EXPECT_EQ(contentOf(dir_.path() / "pts.txt.out"),
              "' ERROR while computing line\n' \n' ERROR while computing line\n");
    // Removed so the failed loads below can be shown not to create it.
    fs::remove(dir_.path() / "pts.txt.out");

    // The length 16 is given because the literal contains NUL bytes, which would otherwise end the
    // string early.
    writeFile(dir_.path() / "garbage.rss", std::string("\x7f"
                                                       "ELF\x02\x01\x01\0\0garbage",
                                                       16));
    // The specified message, then why on standard error.
    const struct {
        std::string rss, reason;
    } cases[] = {{"rss=none.rss", "No such file or directory"},
                 {"rss", "no file name given"},
                 {"rss=garbage.rss", "it is not a status file"},
                 {"rss=" + dir_.path().string(), "Is a directory"}};
    // The input exists in each case, so the model is what fails: the body holds the load message,
    // standard error the file and the reason, and no output file is created.
    for (const auto& c : cases) {
        Outcome outcome = run({c.rss, "inp=pts.txt"});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(body(outcome), kLoadFailedBody) << c.rss;
        EXPECT_EQ(outcome.err.rfind("evaltool: cannot load status file '", 0), 0u) << outcome.err;
        EXPECT_NE(outcome.err.find("': " + c.reason), std::string::npos) << outcome.err;
        EXPECT_FALSE(fs::exists(dir_.path() / "pts.txt.out")) << c.rss;
    }
}

TEST_F(Evaluation, FormulaSurfacesComputeWhereTheirFormulaCan) {
    // 0.5 + 2 x - y^2 / x, and a exp(b t) from the older layout with a = 2, b = 0.5.
    const std::string poly = statusFile("userpoly2.txt", dir_.path() / "poly.rss");
    writeFile(dir_.path() / "xy.txt", "1,2\n2,2\n0,1\n3,0\n");
    Outcome outcome = run({"rss=" + poly, "inp=xy.txt"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(body(outcome), "");
    // 1,2 gives 0.5 + 2 - 4/1 = -1.5; 2,2 gives 0.5 + 4 - 4/2 = 2.5; 0,1 divides by zero and gives
    // the error line; 3,0 gives 0.5 + 6 - 0 = 6.5.
    EXPECT_EQ(contentOf(dir_.path() / "xy.txt.out"), "-1.5\n2.5\n' ERROR while computing line\n6.5\n");

    const std::string growth = statusFile("userprm_v3030.txt", dir_.path() / "growth.rss");
    writeFile(dir_.path() / "t.txt", "0\n2\n");
    outcome = run({"rss=" + growth, "inp=t.txt"});
    EXPECT_EQ(body(outcome), "");
    // 2 exp(0.5 * 0) = 2, and 2 exp(0.5 * 2) = 2e, which prints as 5.43656 with six significant
    // digits.
    EXPECT_EQ(contentOf(dir_.path() / "t.txt.out"), "2\n5.43656\n");
}

TEST_F(Evaluation, MessagesGoToTheConsoleOrToTheLogFile) {
    writeFile(dir_.path() / "pts.txt", "1\n");
    const std::string broken = statusFile("userpoly_noexpression.txt", dir_.path() / "broken.rss");
    const std::string message =
        "Unable to parse provided Expression within Response Surface. Unable to evaluate the Response Surface \n";

    Outcome console = run({"rss=" + broken, "inp=pts.txt"});
    // Without log= the logged error is printed in the body, before the load message.
    const std::string text = body(console);
    ASSERT_GE(text.size(), kLoadFailedBody.size());
    EXPECT_EQ(text.substr(text.size() - kLoadFailedBody.size()), kLoadFailedBody);
    const std::string logged = text.substr(0, text.size() - kLoadFailedBody.size());
    // The logged text starts with ERROR and a tab and ends with the message; what lies between is
    // not checked.
    EXPECT_EQ(logged.rfind("ERROR:\t", 0), 0u) << logged;
    EXPECT_EQ(logged.substr(logged.size() - message.size()), message) << logged;

    // A relative log name is taken from the working folder and an absolute one as given; in both
    // cases the body holds only the load message.
    for (const std::string& log : {std::string("run.log"), (dir_.path() / "abs.log").string()}) {
        Outcome toFile = run({"rss=" + broken, "inp=pts.txt", "log=" + log});
        EXPECT_EQ(body(toFile), kLoadFailedBody);
        const std::string file = contentOf(fs::path(log).is_absolute() ? fs::path(log) : dir_.path() / log);
        EXPECT_EQ(file.rfind("ERROR:\t", 0), 0u) << file;
        ASSERT_GE(file.size(), message.size());
        EXPECT_EQ(file.substr(file.size() - message.size()), message);
    }
}

TEST_F(Evaluation, InputsOutputsAndLogsThatCannotBeUsedFailTheRunWithTheirReason) {
    fs::create_directories(dir_.path() / "folder");
    writeFile(dir_.path() / "pts.txt", "0,0,0\n");
    const std::string missingFolder = (dir_.path() / "no" / "such" / "x.out").string();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"inp=folder"}, "evaltool: cannot read input file 'folder': Is a directory\n"},
        {{"inp=pts.txt", "out=" + missingFolder},
         "evaltool: cannot write output file '" + missingFolder + "': No such file or directory\n"},
        {{"inp=pts.txt", "out=folder"}, "evaltool: cannot write output file 'folder': Is a directory\n"},
        {{"inp=pts.txt", "log=no/such/run.log"},
         "evaltool: cannot write log file '" + (dir_.path() / "no/such/run.log").string() +
             "': No such file or directory\n"},
    };
    // Each case fails with status 1 and an empty body. The log file is reported by its full path,
    // while input and output names appear as given.
    for (const Case& c : cases) EXPECT_EQ(body(runFailing(c.args, c.err)), "");
    EXPECT_FALSE(fs::exists(dir_.path() / "folder.out"));
    // A log that cannot be opened stops the run before any output is written.
    EXPECT_FALSE(fs::exists(dir_.path() / "pts.txt.out")) << "no output for a log that cannot be written";

    // A device that takes nothing (a full device of our own): every point is computed,
    // nothing kept, and that is said; the device stays.
    if (geteuid() == 0) {
        const std::string full = (dir_.path() / "full").string();
        // makedev(1, 7) is the Linux device number of /dev/full, on which every write fails with
        // ENOSPC.
        ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
        EXPECT_EQ(body(runFailing({"inp=pts.txt", "out=" + full},
                                  "evaltool: cannot write output file '" + full + "': No space left on device\n")),
                  "");
        // The failed run must not have replaced the device node with a regular file.
        EXPECT_TRUE(fs::is_character_file(full));
    }
}

// Names of the hidden temporaries a run writes its results to, left in the folder.
std::vector<std::string> temporariesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".part") names.push_back(entry.path().filename().string());
    return names;
}

// evaltool started without waiting for it, its console lines sent to a file.
pid_t startEvaltool(const std::vector<std::string>& args, const fs::path& cwd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to console.txt in cwd, and standard error is then duplicated onto it,
    // so both streams land in the one file.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (cwd / "console.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The child changes into cwd before exec; addchdir_np is a GNU extension.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv{const_cast<char*>(EVALTOOL_PATH)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // As from an interactive shell, whatever the test was started from: a shell that runs
    // a job in the background has it ignore SIGINT.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
    // Resets SIGINT, SIGTERM and SIGHUP to their default action in the child, so a signal ignored
    // by the test runner is not ignored by the program.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // A failed spawn yields -1, which the caller's ASSERT_GT reports.
    if (posix_spawn(&pid, EVALTOOL_PATH, &actions, &attributes, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The writing end of a FIFO once a reader has opened it; -1 when none did in time.
int openForWriting(const fs::path& fifo) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // With O_NONBLOCK, opening a FIFO for writing fails with ENXIO instead of blocking while
        // no reader has it open, so the wait can have a deadline.
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            // Clearing the flags makes later writes block as usual, so writing all the points
            // waits for the reader rather than stopping short.
            fcntl(fd, F_SETFL, 0);
            return fd;
        }
        // Any error but ENXIO, or a passed deadline, gives up.
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST_F(Evaluation, ARunThatFailsOrIsStoppedLeavesThePreviousResults) {
    std::string points;
    for (int i = 0; i < 100; ++i) points += "0,0,0\n";
    writeFile(dir_.path() / "pts.txt", points);
    writeFile(dir_.path() / "out.txt", "the previous results\n");
    // Mode 0600 is set so the final check can show that the replacement keeps the old file's mode.
    ASSERT_EQ(chmod((dir_.path() / "out.txt").c_str(), 0600), 0);

    {
        const testsupport::FileSizeLimit fullDisk(64);
        // 100 results of 4 bytes, "0.5" and a line feed, need 400 bytes, more than the 64 allowed,
        // so the write fails.
        runFailing({"inp=pts.txt", "out=out.txt"}, "evaltool: cannot write output file 'out.txt': File too large\n");
    }
    EXPECT_EQ(contentOf(dir_.path() / "out.txt"), "the previous results\n");
    // The failed write leaves no .part file behind.
    EXPECT_EQ(temporariesIn(dir_.path()), std::vector<std::string>{});

    // Stopped while it waits for more points: Ctrl-C or kill takes its temporary with it,
    // kill -9 cannot, and the next run removes what it left.
    const fs::path feed = dir_.path() / "feed";
    ASSERT_EQ(mkfifo(feed.c_str(), 0600), 0);
    for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
        // The program reads the FIFO feed, and after the written points it waits for more, since
        // the writing end stays open until it has been killed.
        const pid_t pid = startEvaltool({"rss=" + model_, "inp=feed", "out=out.txt"}, dir_.path());
        ASSERT_GT(pid, 0);
        const int fd = openForWriting(feed);
        // Without a reader in time the child is killed, so no process outlives the failed
        // assertion.
        if (fd < 0) kill(pid, SIGKILL);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, points.data(), points.size()), static_cast<ssize_t>(points.size()));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits up to ten seconds for a .part file to appear, showing the program has started
        // writing, before sending the signal.
        while (temporariesIn(dir_.path()).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        close(fd);
        // Even for SIGINT and SIGTERM, after which no temporary is left, the process must end by
        // that signal and not by a normal exit.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": " << status;
        EXPECT_EQ(contentOf(dir_.path() / "out.txt"), "the previous results\n") << signal;
        // SIGKILL cannot be caught, so its temporary is left: exactly one .part file.
        EXPECT_EQ(temporariesIn(dir_.path()).size(), signal == SIGKILL ? 1u : 0u) << signal;
    }

    const Outcome done = run({"rss=" + model_, "inp=pts.txt", "out=out.txt"});
    EXPECT_EQ(done.status, 0) << done.err;
    const std::string results = contentOf(dir_.path() / "out.txt");
    EXPECT_EQ(std::count(results.begin(), results.end(), '\n'), 100) << results;
    // The results replace out.txt but keep its 0600 mode.
    EXPECT_EQ(fs::status(dir_.path() / "out.txt").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(temporariesIn(dir_.path()), std::vector<std::string>{});
}

TEST_F(Evaluation, NeverWritesOverTheInputOrTheModel) {
    const std::string points = "0,0,0\n1,1,1\n";
    writeFile(dir_.path() / "pts.txt", points);
    // link.txt points at the input, so naming it with out= must be refused too.
    fs::create_symlink(dir_.path() / "pts.txt", dir_.path() / "link.txt");
    const std::string model = contentOf(model_);
    const std::string in = "inp=pts.txt";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{in, "out=pts.txt"}, "evaltool: output file 'pts.txt': it is the input file; name another with out=\n"},
        {{in, "out=./link.txt"}, "evaltool: output file './link.txt': it is the input file; name another with out=\n"},
        {{in, "out=" + model_},
         "evaltool: output file '" + model_ + "': it is the status file; name another with out=\n"},
        {{in, "log=cube.rss"}, "evaltool: log file '" + model_ + "': it is the status file; name another with log=\n"},
        {{in, "log=pts.txt"},
         "evaltool: log file '" + (dir_.path() / "pts.txt").string() +
             "': it is the input file; name another with log=\n"},
        {{in, "out=r.txt", "log=r.txt"},
         "evaltool: log file '" + (dir_.path() / "r.txt").string() +
             "': it is the output file; name another with log=\n"},
    };
    // A refused run writes nothing: input and model keep their bytes. log=cube.rss is reported by
    // the model's path, so log names are resolved against the working folder before they are
    // compared.
    for (const Case& c : cases) {
        runFailing(c.args, c.err);
        // c.args[1] is the out= or log= argument, printed when a check fails.
        EXPECT_EQ(contentOf(dir_.path() / "pts.txt"), points) << c.args[1];
        EXPECT_EQ(contentOf(model_), model) << c.args[1];
    }
    // Even when r.txt is named as both output and log, nothing is created.
    EXPECT_FALSE(fs::exists(dir_.path() / "r.txt"));
}

// The elapsed time is the time a user waits: here the input arrives through a pipe after
// 300 ms, during which the program uses no processor time at all.
TEST_F(Evaluation, ElapsedTimeIsWallClockTime) {
    const fs::path pipe = dir_.path() / "points.fifo";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Opening the FIFO for writing blocks until the program opens it for reading, and the point is
    // written only after 300 ms.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::ofstream(pipe) << "0,0,0\n";
    });
    const Outcome outcome = run({"rss=" + model_, "inp=points.fifo", "out=points.out"});
    writer.join();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(contentOf(dir_.path() / "points.out"), "0.5\n");
    const std::string prefix = "*** DONE. ELAPSED TIME IS ";
    const size_t at = outcome.out.rfind(prefix);
    ASSERT_NE(at, std::string::npos);
    // Compared against 0.25, below the 300 ms delay; a timer of processor time would report close
    // to zero.
    EXPECT_GE(std::stod(outcome.out.substr(at + prefix.size())), 0.25);
}

TEST_F(Evaluation, NamesThatBeginWithADotAreReadAsNamed) {
    writeFile(dir_.path() / ".pts.txt", "1,1,1\n");
    writeFile(dir_.path() / "pts.txt", "0,0,0\n");
    fs::create_directories(dir_.path() / "sub");
    writeFile(dir_.path() / "sub" / "..name", "1,0,0\n");
    // The leading dot is part of the name: .pts.txt is read, not pts.txt, and the output is
    // .pts.txt.out.
    EXPECT_EQ(run({"rss=" + model_, "inp=.pts.txt"}).status, 0);
    EXPECT_EQ(contentOf(dir_.path() / ".pts.txt.out"), "-2.5\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "pts.txt.out"));
    // In sub, ..name is a file, not the parent folder; its point 1,0,0 gives 1234567, printed as
    // 1.23457e+06.
    EXPECT_EQ(evaltool({"rss=" + model_, "inp=..name"}, (dir_.path() / "sub").string()).status, 0);
    EXPECT_EQ(contentOf(dir_.path() / "sub" / "..name.out"), "1.23457e+06\n");
}

TEST_F(Evaluation, BinaryGarbageAndHugeLinesGiveOneLineEach) {
    std::string garbage;
    // A fixed generator, so the same bytes are written on every run; the top eight bits of each
    // state become one byte.
    uint32_t state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1103515245u + 12345u;
        garbage += static_cast<char>(state >> 24);
    }
    garbage += std::string(3 << 20, '7') + "\n";  // one number far too long to be one
    // Three MiB of blanks, the values, then three MiB of commas: a line far longer than any buffer
    // that still yields 1,1,1, expected as -2.5.
    garbage += std::string(3 << 20, ' ') + "1, 1, 1" + std::string(3 << 20, ',') + "\n";
    garbage += "0,0,0";
    writeFile(dir_.path() / "garbage.txt", garbage);
    size_t lines = 0;
    // Line feeds are counted in all the text, the random bytes included, since some of those bytes
    // are line feeds.
    for (char c : garbage) lines += c == '\n';
    ++lines;  // the last line has no line feed

    Outcome outcome = run({"rss=" + model_, "inp=garbage.txt"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(body(outcome), "");
    const std::vector<std::string> out = linesOf(contentOf(dir_.path() / "garbage.txt.out"));
    ASSERT_EQ(out.size(), lines);
    EXPECT_EQ(out[lines - 3], "' ");
    EXPECT_EQ(out[lines - 2], "-2.5");
    EXPECT_EQ(out[lines - 1], "0.5");
    for (const std::string& line : out) {
        char* end = nullptr;
        std::strtod(line.c_str(), &end);
        // Every output line is a quote line, an error line, or a non-empty number that strtod
        // reads to its end.
        EXPECT_TRUE(line == "' " || line == "' ERROR while computing line" || (*end == '\0' && !line.empty())) << line;
    }
}

TEST_F(Evaluation, ANetworkWritesAllItsOutputsOnEachLine) {
    const std::string network = statusFile("ffnet2.txt", dir_.path() / "net.rss");
    writeFile(dir_.path() / "pts.txt", "0, -5\n' a comment\n2.5\t1\n10,5\n");
    Outcome outcome = run({"rss=" + network, "inp=pts.txt"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(body(outcome), "");

    // Inputs x (0..10) and y (-5..5) scaled to -1..1, two TanSig nodes, output u scaled
    // back from 0..100 and v unscaled.
    std::ostringstream expected;
    for (const auto& point : std::vector<std::pair<double, double>>{{0, -5}, {2.5, 1}, {10, 5}}) {
        // Maps x from 0..10 and y from -5..5 onto -1..1; e.g. (2.5, 1) gives xs = -0.5 and ys =
        // 0.2.
        const double xs = point.first / 5.0 - 1.0, ys = (point.second + 5.0) / 5.0 - 1.0;
        const double h1 = std::tanh(0.1 + 0.2 * xs - 0.3 * ys), h2 = std::tanh(-0.4 + 0.5 * xs + 0.6 * ys);
        // u is scaled back from -1..1 to 0..100 by (o + 1) * 50, and v is the plain sum of the two
        // node values. The stream's default six significant digits must match what the program
        // prints.
        expected << (0.7 - 0.8 * h1 + 0.9 * h2 + 1.0) * 50.0 << ", " << h1 + h2 << "\n";
        // The comment follows the first point in the input, so its quote line comes right after
        // the first result.
        if (point.first == 0) expected << "' \n";
    }
    EXPECT_EQ(contentOf(dir_.path() / "pts.txt.out"), expected.str());
}

}  // namespace
