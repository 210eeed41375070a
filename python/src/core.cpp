// The extension module respsurf._core: the C API as Python functions over integer handles,
// with numpy arrays in and out. Points are evaluated in one batch call with the GIL
// released, so other Python threads run meanwhile and every core computes.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <modelapi/modelapi.h>

#include <signal.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace py = pybind11;

namespace {

using Matrix = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A fit the method could not make (the request itself was valid).
struct FitFailed {
    std::string message;
};

const char* orEmpty(const char* text) { return text ? text : ""; }

int checkedHandle(int handle) {
    if (getNInputs(handle) < 0) throw py::value_error("no model has handle " + std::to_string(handle));
    return handle;
}

// Rows of a 2-D array, after checking its width against what the model takes.
size_t rowsOf(const Matrix& x, int width, const char* what) {
    if (x.ndim() != 2)
        throw py::value_error(std::string(what) + " must be a 2-D array, not " + std::to_string(x.ndim()) + "-D");
    if (x.shape(1) != width)
        throw py::value_error(std::string(what) + " has " + std::to_string(x.shape(1)) + " columns; the model takes " +
                              std::to_string(width));
    return static_cast<size_t>(x.shape(0));
}

// Texts cross to C as NUL-terminated strings: a NUL inside one would cut it there silently
// (a formula fitted without its last terms, a model saved under another name).
const std::string& withoutNul(const std::string& text, const char* what) {
    if (text.find('\0') != std::string::npos)
        throw py::value_error(std::string(what) + " contains a NUL character: '" + text.substr(0, text.find('\0')) +
                              "\\0...'");
    return text;
}

void withoutNul(const std::vector<std::string>& texts, const char* what) {
    for (const std::string& text : texts) withoutNul(text, what);
}

int load(const std::string& path) {
    withoutNul(path, "the path");
    int handle;
    std::string why;
    {
        py::gil_scoped_release unlocked;
        handle = loadResponseSurface(path.c_str());
        if (handle < 1) why = orEmpty(getLoadMessage());
    }
    if (handle >= 1) return handle;
    const std::string text = "cannot load '" + path + "': " + why;
    if (handle == -1) {
        PyErr_SetString(why.find("No such file") != std::string::npos ? PyExc_FileNotFoundError : PyExc_OSError,
                        text.c_str());
        throw py::error_already_set();
    }
    throw py::value_error(text);
}

// An interrupt while fits or studies run without the interpreter's lock: Python's own handler
// only marks it for the interpreter, which looks once the work is over, minutes later. While
// any fit or study runs, ours stops the fits (they end with what they have) and the studies
// under way at once, and the call raises KeyboardInterrupt. Installed by the first call to
// start and put back by the last to end, and only over Python's handler: an interrupt
// ignored, or left to end the process, stays so.
class InterruptsStopWork {
public:
    InterruptsStopWork() : seen_(interrupts.load()) {
        std::lock_guard<std::mutex> guard(lock);
        if (running++ > 0) return;
        struct sigaction ours;
        std::memset(&ours, 0, sizeof ours);
        ours.sa_handler = onInterrupt;
        sigemptyset(&ours.sa_mask);
        installed = sigaction(SIGINT, &ours, &python) == 0;
        // Not Python's handler: the user's choice, put back at once.
        if (installed && (python.sa_handler == SIG_IGN || python.sa_handler == SIG_DFL)) {
            sigaction(SIGINT, &python, nullptr);
            installed = false;
        }
    }
    ~InterruptsStopWork() {
        std::lock_guard<std::mutex> guard(lock);
        if (--running == 0 && installed) sigaction(SIGINT, &python, nullptr);
    }
    InterruptsStopWork(const InterruptsStopWork&) = delete;
    InterruptsStopWork& operator=(const InterruptsStopWork&) = delete;

    bool interrupted() const { return interrupts.load() != seen_; }

private:
    static void onInterrupt(int) {
        interrupts.fetch_add(1);
        stopBuilds();
        stopStudies();
    }

    static inline std::mutex lock;
    static inline int running = 0;
    static inline bool installed = false;
    static inline struct sigaction python;
    static inline std::atomic<unsigned long> interrupts{0};
    const unsigned long seen_;
};

// Fits a model; the samples are x (points x inputs) and y (points x outputs).
py::tuple build(const std::string& method, const Matrix& x, const Matrix& y, const std::vector<std::string>& names,
                const std::vector<std::string>& values, const std::vector<std::string>& inputNames,
                const std::vector<std::string>& outputNames) {
    if (x.ndim() != 2 || y.ndim() != 2 || x.shape(0) != y.shape(0))
        throw py::value_error("the samples must be 2-D arrays with one row per point, as many in x as in y");
    if (names.size() != values.size()) throw py::value_error("every option needs a value");
    withoutNul(method, "the method");
    withoutNul(names, "an option name");
    withoutNul(values, "an option value");
    withoutNul(inputNames, "an input name");
    withoutNul(outputNames, "an output name");
    const size_t n = static_cast<size_t>(x.shape(1)), m = static_cast<size_t>(y.shape(1));
    const size_t points = static_cast<size_t>(x.shape(0));
    if (points > static_cast<size_t>(INT32_MAX) / (n + m + 1)) throw py::value_error("too many samples for one model");
    if ((!inputNames.empty() && inputNames.size() != n) || (!outputNames.empty() && outputNames.size() != m))
        throw py::value_error("give one name for every input and every output, or none");

    std::vector<double> samples(points * (n + m));
    for (size_t p = 0; p < points; ++p) {
        for (size_t j = 0; j < n; ++j) samples[p * (n + m) + j] = x.at(p, j);
        for (size_t j = 0; j < m; ++j) samples[p * (n + m) + n + j] = y.at(p, j);
    }
    const auto pointers = [](const std::vector<std::string>& texts) {
        std::vector<const char*> list;
        for (const std::string& t : texts) list.push_back(t.c_str());
        return list;
    };
    const std::vector<const char*> optionNames = pointers(names), optionValues = pointers(values);
    const std::vector<const char*> ins = pointers(inputNames), outs = pointers(outputNames);
    int handle;
    std::string message, warnings, leaderboard;
    bool interrupted = false;
    {
        py::gil_scoped_release unlocked;
        InterruptsStopWork interrupts;
        handle = buildResponseSurface(method.c_str(), static_cast<int>(n), static_cast<int>(m),
                                      static_cast<int>(points), samples.data(), ins.empty() ? nullptr : ins.data(),
                                      outs.empty() ? nullptr : outs.data(), static_cast<int>(optionNames.size()),
                                      optionNames.data(), optionValues.data());
        message = orEmpty(getBuildMessage(handle >= 1 ? handle : 0));
        warnings = orEmpty(getBuildWarnings());
        leaderboard = orEmpty(getBuildLeaderboard());
        interrupted = interrupts.interrupted();
        if (interrupted && handle >= 1) freeResponseSurface(handle);
    }
    if (interrupted) {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
    if (handle == -2) throw py::value_error(message);
    if (handle < 1) throw FitFailed{message};
    return py::make_tuple(handle, getBuildStatus(handle), message, warnings, leaderboard);
}

// The outputs at every row of x: a points x outputs array, NaN where a point cannot be
// computed (as the C library gives it).
py::array_t<double> predict(int handle, const Matrix& x, int threads) {
    checkedHandle(handle);
    const size_t count = rowsOf(x, getNInputs(handle), "X");
    const size_t m = static_cast<size_t>(getNOutputs(handle));
    py::array_t<double> y({count, m});
    if (count == 0) return y;
    const double* in = x.data();
    double* out = y.mutable_data();
    long long failed;
    {
        py::gil_scoped_release unlocked;
        failed = evalResponseSurfaceBatch(handle, in, out, static_cast<long long>(count), threads, nullptr);
    }
    if (failed < 0) throw py::value_error("the model cannot evaluate these points (was it freed?)");
    return y;
}

// The predicted mean squared error of a Kriging model (exact or local) at every row of x, NaN where it
// cannot be computed.
py::array_t<double> predictError(int handle, const Matrix& x) {
    checkedHandle(handle);
    const size_t count = rowsOf(x, getNInputs(handle), "X");
    const std::string method = orEmpty(getModelMethod(handle));
    if (method != "Kriging" && method != "LocalKriging")
        throw py::type_error("only Kriging models predict their error");
    py::array_t<double> errors(count);
    const double* in = x.data();
    double* out = errors.mutable_data();
    {
        py::gil_scoped_release unlocked;
        predictErrorResponseSurfaceBatch(handle, in, out, static_cast<long long>(count), nullptr);
    }
    return errors;
}

// The bytes of the model's status file, as save writes them.
py::bytes toBytes(int handle) {
    checkedHandle(handle);
    size_t size = 0;
    void* bytes;
    {
        py::gil_scoped_release unlocked;
        bytes = saveResponseSurfaceToMemory(handle, &size);
    }
    if (!bytes) throw py::value_error("the model gives no status to save");
    py::bytes copy(static_cast<const char*>(bytes), size);
    freeResponseSurfaceMemory(bytes);
    return copy;
}

// The model whose status file has these bytes.
int fromBytes(const py::bytes& data) {
    const std::string_view bytes = data;
    int handle;
    std::string why;
    {
        py::gil_scoped_release unlocked;
        handle = loadResponseSurfaceFromMemory(bytes.data(), bytes.size());
        if (handle < 1) why = orEmpty(getLoadMessage());
    }
    if (handle < 1) throw py::value_error("not the bytes of a model's status file: " + why);
    return handle;
}

void save(int handle, const std::string& path) {
    checkedHandle(handle);
    withoutNul(path, "the path");
    bool saved;
    {
        py::gil_scoped_release unlocked;
        saved = saveResponseSurface(handle, path.c_str());
    }
    if (!saved) {
        PyErr_SetString(PyExc_OSError, ("cannot write the model to '" + path + "'").c_str());
        throw py::error_already_set();
    }
}

[[noreturn]] void raiseInterrupt() {
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
}

// A study of the model from key=value settings; ValueError with the study's message.
int studyCreate(int handle, const std::string& settings) {
    checkedHandle(handle);
    withoutNul(settings, "the settings");
    int study;
    std::string why;
    {
        py::gil_scoped_release unlocked;
        study = createStudy(handle, settings.c_str());
        if (study < 1) why = orEmpty(getStudyMessage());
    }
    if (study < 1) throw py::value_error(why);
    return study;
}

// The bytes of chunks [first, first + count), computed without the interpreter's lock.
py::bytes studyCompute(int study, long long first, long long count, int threads) {
    void* bytes;
    size_t size = 0;
    std::string why;
    bool interrupted;
    {
        py::gil_scoped_release unlocked;
        InterruptsStopWork interrupts;
        bytes = computeStudyChunks(study, first, count, threads, &size);
        if (!bytes) why = orEmpty(getStudyMessage());
        interrupted = interrupts.interrupted();
    }
    if (interrupted) {
        freeStudyMemory(bytes);
        raiseInterrupt();
    }
    if (!bytes) throw std::runtime_error(why);
    py::bytes copy(static_cast<const char*>(bytes), size);
    freeStudyMemory(bytes);
    return copy;
}

void studyAdd(int study, const py::bytes& data) {
    const std::string_view bytes = data;
    bool added;
    std::string why;
    {
        py::gil_scoped_release unlocked;
        added = addStudyChunks(study, bytes.data(), bytes.size());
        if (!added) why = orEmpty(getStudyMessage());
    }
    if (!added) throw py::value_error(why);
}

// Every chunk not yet added; an interrupt stops the run and raises KeyboardInterrupt (the
// chunks added so far stay, so a later run goes on from them).
void studyRun(int study, int threads) {
    int outcome;
    std::string why;
    bool interrupted;
    {
        py::gil_scoped_release unlocked;
        InterruptsStopWork interrupts;
        outcome = runStudy(study, threads);
        why = orEmpty(getStudyMessage());
        interrupted = interrupts.interrupted();
    }
    if (interrupted) raiseInterrupt();
    if (outcome != 1) throw std::runtime_error(why);
}

std::string studyJson(int study) {
    char* json;
    std::string why;
    {
        py::gil_scoped_release unlocked;
        json = getStudyResultJson(study);
        if (!json) why = orEmpty(getStudyMessage());
    }
    if (!json) throw std::runtime_error(why);
    std::string text(json);
    freeStudyMemory(json);
    return text;
}

void studyReport(int study, const std::string& path, const std::string& title) {
    withoutNul(path, "the path");
    withoutNul(title, "the title");
    bool written;
    std::string why;
    {
        py::gil_scoped_release unlocked;
        written = writeStudyReport(study, path.c_str(), title.c_str());
        if (!written) why = orEmpty(getStudyMessage());
    }
    if (!written) {
        PyErr_SetString(PyExc_OSError, why.c_str());
        throw py::error_already_set();
    }
}

long long studyCount(long long count) {
    if (count < 0) throw std::runtime_error(orEmpty(getStudyMessage()));
    return count;
}

std::vector<std::string> names(int handle, bool inputs) {
    checkedHandle(handle);
    std::vector<std::string> list;
    const int count = inputs ? getNInputs(handle) : getNOutputs(handle);
    for (int i = 0; i < count; ++i)
        list.emplace_back(orEmpty(inputs ? getInputNameRef(handle, i) : getOutputNameRef(handle, i)));
    return list;
}

}  // namespace

PYBIND11_MODULE(_core, module) {
    module.doc() = "The toolkit's C API over integer model handles (use the respsurf package instead).";
    // No stream: the package turns every message into an exception or a warning.
    moduleInit(nullptr);

    static py::exception<FitFailed> fitError(module, "FitError", PyExc_ValueError);
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const FitFailed& e) {
            PyErr_SetString(fitError.ptr(), e.message.c_str());
        }
    });

    module.def("load", &load, py::arg("path"));
    module.def("build", &build, py::arg("method"), py::arg("x"), py::arg("y"), py::arg("option_names"),
               py::arg("option_values"), py::arg("input_names"), py::arg("output_names"));
    module.def("predict", &predict, py::arg("handle"), py::arg("x"), py::arg("threads") = 0);
    module.def("predict_error", &predictError, py::arg("handle"), py::arg("x"));
    module.def("save", &save, py::arg("handle"), py::arg("path"));
    module.def("to_bytes", &toBytes, py::arg("handle"));
    module.def(
        "method_options",
        [](const std::string& method) {
            const char* table = getMethodOptions(withoutNul(method, "the method").c_str());
            if (!table) throw py::value_error("unknown method '" + method + "'");
            return std::string(table);
        },
        py::arg("method"));
    module.def("study_keys", [] { return std::string(getStudyKeys()); });
    module.def("design_keys", [] { return std::string(getDesignKeys()); });
    module.def(
        "make_design_plan",
        [](const std::string& settings) {
            const std::string text = withoutNul(settings, "the plan's settings");
            char* csv = nullptr;
            {
                py::gil_scoped_release unlocked;
                csv = makeDesignPlan(text.c_str());
            }
            if (!csv) throw py::value_error(getDesignMessage());
            std::string plan(csv);
            freeDesignMemory(csv);
            return plan;
        },
        py::arg("settings"));
    module.def("proposal_keys", [] { return std::string(getProposalKeys()); });
    module.def("loop_keys", [] { return std::string(getLoopKeys()); });
    module.def(
        "propose",
        [](int handle, const std::string& settings) {
            const std::string text = withoutNul(settings, "the proposals' settings");
            char* csv = nullptr;
            {
                py::gil_scoped_release unlocked;
                csv = proposeDesignRuns(checkedHandle(handle), text.c_str());
            }
            if (!csv) throw py::value_error(getDesignMessage());
            std::string proposals(csv);
            freeDesignMemory(csv);
            return proposals;
        },
        py::arg("handle"), py::arg("settings"));
    module.def(
        "open_loop",
        [](const std::string& settings, const std::string& journal, bool resume) {
            const std::string text = withoutNul(settings, "the loop's settings");
            const std::string path = withoutNul(journal, "the journal");
            const int loop = openDesignLoop(text.c_str(), path.c_str(), resume);
            if (loop <= 0) throw py::value_error(getDesignMessage());
            return loop;
        },
        py::arg("settings"), py::arg("journal"), py::arg("resume"));
    module.def(
        "next_runs",
        [](int loop) {
            char* csv = nullptr;
            {
                py::gil_scoped_release unlocked;  // a round fits its models
                csv = nextDesignRuns(loop);
            }
            if (!csv) throw py::value_error(getDesignMessage());
            std::string runs(csv);
            freeDesignMemory(csv);
            return py::make_tuple(runs, std::string(getDesignLoopStop(loop)));
        },
        py::arg("loop"));
    module.def(
        "record_run",
        [](int loop, size_t run, std::optional<std::vector<double>> outputs, const std::string& reason,
           double seconds) {
            const std::string why = withoutNul(reason, "the reason");
            if (!recordDesignRun(loop, run, outputs ? outputs->data() : nullptr, why.c_str(), seconds))
                throw py::value_error(getDesignMessage());
        },
        py::arg("loop"), py::arg("run"), py::arg("outputs"), py::arg("reason"), py::arg("seconds"));
    module.def(
        "finish_loop",
        [](int loop, const std::string& out, const std::string& metrics, const std::string& report) {
            char* summary = nullptr;
            {
                py::gil_scoped_release unlocked;
                summary = finishDesignLoop(loop, out.empty() ? nullptr : out.c_str(),
                                           metrics.empty() ? nullptr : metrics.c_str(),
                                           report.empty() ? nullptr : report.c_str());
            }
            if (!summary) throw py::value_error(getDesignMessage());
            std::string text(summary);
            freeDesignMemory(summary);
            return py::make_tuple(text, std::string(getDesignMessage()));
        },
        py::arg("loop"), py::arg("out"), py::arg("metrics"), py::arg("report"));
    module.def(
        "close_loop", [](int loop) { return closeDesignLoop(loop); }, py::arg("loop"));
    module.def("from_bytes", &fromBytes, py::arg("data"));
    module.def(
        "free", [](int handle) { return freeResponseSurface(handle); }, py::arg("handle"));
    module.def(
        "n_inputs", [](int handle) { return getNInputs(checkedHandle(handle)); }, py::arg("handle"));
    module.def(
        "n_outputs", [](int handle) { return getNOutputs(checkedHandle(handle)); }, py::arg("handle"));
    module.def(
        "input_names", [](int handle) { return names(handle, true); }, py::arg("handle"));
    module.def(
        "output_names", [](int handle) { return names(handle, false); }, py::arg("handle"));
    module.def(
        "method", [](int handle) { return std::string(orEmpty(getModelMethod(checkedHandle(handle)))); },
        py::arg("handle"));
    module.def(
        "build_status", [](int handle) { return getBuildStatus(checkedHandle(handle)); }, py::arg("handle"));
    module.def(
        "build_message", [](int handle) { return std::string(orEmpty(getBuildMessage(checkedHandle(handle)))); },
        py::arg("handle"));
    module.def("study_create", &studyCreate, py::arg("handle"), py::arg("settings"));
    module.def("study_compute", &studyCompute, py::arg("study"), py::arg("first"), py::arg("count"),
               py::arg("threads") = 0);
    module.def("study_add", &studyAdd, py::arg("study"), py::arg("data"));
    module.def("study_run", &studyRun, py::arg("study"), py::arg("threads") = 0);
    module.def("study_json", &studyJson, py::arg("study"));
    module.def("study_report", &studyReport, py::arg("study"), py::arg("path"), py::arg("title"));
    module.def(
        "study_chunk_count", [](int study) { return studyCount(getStudyChunkCount(study)); }, py::arg("study"));
    module.def(
        "study_chunks_added", [](int study) { return studyCount(getStudyChunksAdded(study)); }, py::arg("study"));
    module.def(
        "study_free", [](int study) { return freeStudy(study); }, py::arg("study"));
    module.attr("__version__") = getModuleVersion();
}
