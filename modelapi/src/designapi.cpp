// The plan functions of the C API: plans from the settings designtool takes, through the one
// reading of them in the design library.

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <designlib/designerror.h>
#include <designlib/planoptions.h>
#include <designlib/planoutput.h>
#include <modelapi/modelapi.h>

namespace {

thread_local std::string lastDesignMessage;

// The plan as CSV in memory the caller frees with freeDesignMemory; null, with the reason
// kept for getDesignMessage, when it cannot be made.
char* planText(const char* settings) {
    if (!settings) {
        lastDesignMessage = "no settings were given";
        return nullptr;
    }
    try {
        const auto [space, plan] = designlib::planFromSettings(settings);
        const std::string csv = designlib::planCsv(space, plan);
        auto* copy = static_cast<char*>(std::malloc(csv.size() + 1));
        if (!copy) {
            lastDesignMessage = "no memory for the plan's " + std::to_string(csv.size()) + " bytes";
            return nullptr;
        }
        std::memcpy(copy, csv.c_str(), csv.size() + 1);
        lastDesignMessage.clear();
        return copy;
    } catch (const designlib::DesignError& e) {
        lastDesignMessage = e.what();
    } catch (const std::bad_alloc&) {
        lastDesignMessage = "no memory for the plan";
    } catch (const std::exception& e) {
        lastDesignMessage = std::string("internal error: ") + e.what();
    }
    return nullptr;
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

}  // extern "C"
