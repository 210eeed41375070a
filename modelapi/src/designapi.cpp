// The plan functions of the C API: plans from the settings designtool takes, through the one
// reading of them in the design library.

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <map>
#include <memory>
#include <mutex>

#include <designlib/designerror.h>
#include <designlib/loopsession.h>
#include <designlib/planoptions.h>
#include <designlib/planoutput.h>
#include <designlib/proposaloptions.h>
#include <modelapi/modelapi.h>

namespace {

thread_local std::string lastDesignMessage;

// What `make` gives (text) as memory the caller frees with freeDesignMemory; null, with the
// reason kept for getDesignMessage, when it throws.
template <typename Make>
char* designText(const Make& make) {
    try {
        const std::string text = make();
        auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
        if (!copy) {
            lastDesignMessage = "no memory for " + std::to_string(text.size()) + " bytes";
            return nullptr;
        }
        std::memcpy(copy, text.c_str(), text.size() + 1);
        lastDesignMessage.clear();
        return copy;
    } catch (const designlib::DesignError& e) {
        lastDesignMessage = e.what();
    } catch (const std::bad_alloc&) {
        lastDesignMessage = "out of memory";
    } catch (const std::exception& e) {
        lastDesignMessage = std::string("internal error: ") + e.what();
    }
    return nullptr;
}

char* planText(const char* settings) {
    if (!settings) {
        lastDesignMessage = "no settings were given";
        return nullptr;
    }
    return designText([&] {
        const auto [space, plan] = designlib::planFromSettings(settings);
        return designlib::planCsv(space, plan);
    });
}

// The open loops, by handle. A loop is used from one thread at a time; the table from any.
struct Loops {
    std::mutex mutex;
    std::map<int, std::shared_ptr<designlib::LoopSession>> open;
    int last = 0;
};
Loops& loops() {
    static Loops table;
    return table;
}

std::shared_ptr<designlib::LoopSession> loopOf(int loop) {
    std::lock_guard<std::mutex> lock(loops().mutex);
    const auto it = loops().open.find(loop);
    if (it == loops().open.end()) throw designlib::DesignError("no loop is open under handle " + std::to_string(loop));
    return it->second;
}

std::string runsCsv(const designlib::LoopSession& session, const designlib::LoopStep& step) {
    std::string csv = "run,round,index";
    for (const designlib::InputRange& in : session.settings().space.inputs()) csv += "," + in.name;
    csv += "\n";
    char cell[40];
    for (const designlib::LoopRun& run : step.runs) {
        csv += std::to_string(run.run) + "," + std::to_string(run.round) + "," + std::to_string(run.index);
        for (double x : run.inputs) {
            std::snprintf(cell, sizeof cell, ",%.17g", x);
            csv += cell;
        }
        csv += "\n";
    }
    return csv;
}

}  // namespace

extern "C" {

char* makeDesignPlan(const char* settings) { return planText(settings); }

const char* getDesignMessage(void) { return lastDesignMessage.c_str(); }

const char* getDesignKeys(void) {
    static const std::string table = designlib::planKeysTable();
    return table.c_str();
}

void freeDesignMemory(void* bytes) { std::free(bytes); }

char* proposeDesignRuns(int model, const char* settings) {
    if (!settings) {
        lastDesignMessage = "no settings were given";
        return nullptr;
    }
    return designText([&] {
        const designlib::ProposalSettings read = designlib::readProposalSettings(designlib::splitSettings(settings));
        designlib::DesignSpace space;
        // A constraint's model is a handle of this table.
        const designlib::Proposals proposals =
            designlib::proposeFromSettings(model, read, space, [](const std::string& name) {
                int handle = 0;
                const auto parsed = std::from_chars(name.data(), name.data() + name.size(), handle);
                return parsed.ec == std::errc() && parsed.ptr == name.data() + name.size() ? handle : -1;
            });
        return designlib::proposalsCsv(space, proposals);
    });
}

const char* getProposalKeys(void) {
    static const std::string table = designlib::keysTable(designlib::proposalKeys());
    return table.c_str();
}

const char* getLoopKeys(void) {
    static const std::string table = designlib::keysTable(designlib::loopKeys());
    return table.c_str();
}

int openDesignLoop(const char* settings, const char* journal, bool resume) {
    if (!settings || !journal) {
        lastDesignMessage = "no settings or journal were given";
        return 0;
    }
    char* done = designText([&] {
        auto session = std::make_shared<designlib::LoopSession>(
            designlib::readLoopSettings(designlib::splitSettings(settings)), journal, resume);
        std::lock_guard<std::mutex> lock(loops().mutex);
        loops().open[++loops().last] = std::move(session);
        return std::to_string(loops().last);
    });
    if (!done) return 0;
    const int handle = std::atoi(done);
    std::free(done);
    return handle;
}

char* nextDesignRuns(int loop) {
    return designText([&] {
        const auto session = loopOf(loop);
        return runsCsv(*session, session->next());
    });
}

const char* getDesignLoopStop(int loop) {
    static thread_local std::string stopped;
    try {
        stopped = loopOf(loop)->stopped();
    } catch (const designlib::DesignError&) {
        stopped.clear();
    }
    return stopped.c_str();
}

bool recordDesignRun(int loop, size_t run, const double* outputs, const char* reason, double seconds) {
    char* done = designText([&] {
        const auto session = loopOf(loop);
        const size_t count = session->settings().outputs.size();
        session->recordResult(run, outputs ? designlib::RunStatus::Ok : designlib::RunStatus::Failed,
                              outputs ? std::vector<double>(outputs, outputs + count) : std::vector<double>{},
                              reason ? reason : "", seconds);
        return std::string();
    });
    if (!done) return false;
    std::free(done);
    return true;
}

char* finishDesignLoop(int loop, const char* out, const char* metrics, const char* report) {
    std::vector<std::string> problems;
    char* summary = designText(
        [&] { return loopOf(loop)->finish(out ? out : "", metrics ? metrics : "", report ? report : "", problems); });
    if (summary && !problems.empty()) lastDesignMessage = problems.front();
    return summary;
}

bool closeDesignLoop(int loop) {
    std::lock_guard<std::mutex> lock(loops().mutex);
    return loops().open.erase(loop) > 0;
}

}  // extern "C"
