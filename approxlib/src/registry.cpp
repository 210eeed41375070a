// The method registry and the library's exports.
#include <map>
#include <memory>
#include <string>

#include <approxlib/rspsrf.h>
#include <oslib/asciicase.h>

#include "KNearest.h"

namespace {

const IProperty* typed(const ICommand* command, const char* name, PropertyType type) {
    const IProperty* property = command ? command->findProperty(name, 0, false) : nullptr;
    return property && property->getType() == type ? property : nullptr;
}

// nInputs of a definition, or 0 when it is missing, not an INT or not positive.
size_t definedInputs(const ICommand* definition) {
    const IProperty* property = typed(definition, "nInputs", PT_INT);
    const int32_t n = property ? *static_cast<const int32_t*>(property->getValue(0)) : 0;
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void say(kvRss::IMessanger* messenger, int level, const char* text) {
    if (messenger) messenger->message(level, text);
}

class KNearestFactory : public virtual kvRss::IRspSrfFactory {
public:
    kvRss::IRspSrf* create(ICommand* definition, kvRss::IMessanger* messenger, kvRss::IEvaluator*) override {
        const size_t nInputs = definedInputs(definition);
        if (nInputs == 0) {
            say(messenger, 2, "Unable to create KNearest approximation. No Inputs have been defiend.");
            return nullptr;
        }
        // Settings that make no sense (no neighbours, a distance exponent of zero or less)
        // fall back to the defaults.
        size_t k = 5;
        if (const IProperty* points = typed(definition, "points", PT_INT)) {
            const int32_t value = *static_cast<const int32_t*>(points->getValue(0));
            if (value > 0) k = static_cast<size_t>(value);
        }
        double exponent = 2.0;
        if (const IProperty* p = typed(definition, "exponent", PT_DOUBLE)) {
            const double value = *static_cast<const double*>(p->getValue(0));
            if (value > 0.0) exponent = value;
        }
        return new KNearest(nInputs, exponent, k);
    }
    const char* getName() const override { return "KNearest"; }
};

// Owns the factories, by method name compared without regard to case.
class FactoryRegistrant {
public:
    ~FactoryRegistrant() {
        for (auto& entry : factories_) delete entry.second;
    }

    void registerAll() {
        if (registered_) return;
        registered_ = true;
        add(new KNearestFactory());
    }

    kvRss::IRspSrfFactory* find(const char* name) const {
        if (!name) return nullptr;
        auto it = factories_.find(name);
        return it == factories_.end() ? nullptr : it->second;
    }

private:
    void add(kvRss::IRspSrfFactory* factory) {
        if (!factories_.emplace(factory->getName(), factory).second) delete factory;
    }

    bool registered_ = false;
    std::map<std::string, kvRss::IRspSrfFactory*, kv::AsciiCaseLess> factories_;
};

FactoryRegistrant theRegistry;

}  // namespace

extern "C" {

int rssStartup(void*) {
    theRegistry.registerAll();
    return 0;
}

int kvAutoRegister(void* host) { return rssStartup(host); }

void kvUnregister() {}

kvRss::IRspSrf* createResponseSurface(const char* method, ICommand* definition, kvRss::IMessanger* messenger,
                                      kvRss::IEvaluator* evaluator) {
    kvRss::IRspSrfFactory* factory = theRegistry.find(method);
    return factory ? factory->create(definition, messenger, evaluator) : nullptr;
}
}
