#include <modelapi/modelapi.h>

#include <memory>

#include <loglib/logger.h>
#include <modellib/banner.h>
#include <modellib/guarded.h>
#include <modellib/models.h>

namespace {

// Writes the model library's messages to the caller's stream, each on a new line after a
// prefix for its level; appenders are not supported.
class ApiLogger : public virtual ILogger {
public:
    explicit ApiLogger(FILE* stream) : stream_(stream) {}
    const char* getName() const override { return "RssApiLogger"; }
    bool addAppender(IAppender*) override { return false; }
    bool removeAppender(IAppender*) override { return false; }

    bool log(ILogEvent* event) override {
        if (!stream_ || !event) return false;
        const int level = event->getLevel();
        const char* prefix = level == 0 ? "\n[INFO]:  " : level == 1 ? "\n[WARN]:  " : "\n[ERROR]: ";
        std::fputs(prefix, stream_);
        std::fputs(event->getText(), stream_);
        std::fflush(stream_);
        return true;
    }

    bool logAndDispose(ILogEvent* event) override {
        const bool result = log(event);
        delete event;
        return result;
    }

private:
    FILE* stream_;
};

std::unique_ptr<ApiLogger> apiLogger;

}  // namespace

extern "C" {

// No exception crosses these functions: the model library gives failure results instead
// of throwing, and what is built here is guarded the same way.
bool moduleInit(FILE* log) {
    return modellib::guarded(false, [&] {
        if (apiLogger) return false;
        apiLogger = std::make_unique<ApiLogger>(log);
        if (log) {
            std::fputs(modellib::bannerText("TALDREN RESPONSE SURFACE STANDALONE TOOL").c_str(), log);
            std::fflush(log);
        }
        return modellib::start(apiLogger.get());
    });
}

void moduleRelease() {
    modellib::releaseAll();
    // The model library must not go on reporting to a logger that is gone.
    modellib::stopLogging();
    apiLogger.reset();
}

int loadResponseSurface(const char* path) { return modellib::load(path); }

bool evalResponseSurface(int handle, const double* inputs, double* outputs) {
    return modellib::evaluate(handle, inputs, outputs);
}

bool freeResponseSurface(int handle) { return modellib::free(handle); }

int getNInputs(int handle) { return modellib::getNInputs(handle); }

int getNOutputs(int handle) { return modellib::getNOutputs(handle); }

const char* getInputNameRef(int handle, int index) { return modellib::getInputName(handle, index); }

const char* getOutputNameRef(int handle, int index) {
    return modellib::getOutputName(handle, index);
}

const char* getModuleVersion() { return KV_LIB_VERSION; }

const char* getModuleBuildId() { return KV_BUILD_ID; }
}
