#include <cctype>
#include <list>
#include <string>

#include <kvbase/asciicase.h>
#include <loglib/appender.h>

namespace {

// Remembers the shapes of recent messages (their letters, outside quotes, in upper case)
// and lets the concrete filter decide what to do with a message similar to one of them.
class LogFilter : public virtual ILogFilter {
public:
    struct FilterItem {
        std::string signature;
        double time;
        uint32_t count = 0;

        void countOne() {
            if (count < 4294967294u) ++count;
        }
    };

    LogFilter(int minLevel, int capacity, double similarity)
        : similarity_(similarity), capacity_(capacity), minimumLevel_(minLevel) {}

    ILogEvent* filter(ILogEvent* event) override {
        if (!event || event->getLevel() < minimumLevel_) return event;
        const std::string shape = signature(event->getText());

        FilterItem* best = nullptr;
        double bestSimilarity = similarity_;
        for (FilterItem& item : items_) {
            const double s = similarity(shape, item.signature);
            if (s > bestSimilarity) {  // ties go to the older item
                bestSimilarity = s;
                best = &item;
            }
        }
        if (best) return handleSimilar(event, *best);

        items_.push_back(FilterItem{shape, event->getCpuTime()});
        while (items_.size() > static_cast<size_t>(capacity_ < 0 ? 0 : capacity_)) items_.pop_front();
        return event;
    }

    // Letters only, upper-cased; quoted sections (single or double quotes) are skipped, so
    // messages differing in numbers or quoted names share a signature.
    static std::string signature(const char* text) {
        std::string shape;
        if (!text) return shape;
        for (const char* p = text; *p; ++p) {
            if (*p == '\'' || *p == '"') {
                const char quote = *p;
                while (p[1] && p[1] != quote) ++p;
                if (!p[1]) break;
                ++p;
                continue;
            }
            const auto c = static_cast<unsigned char>(*p);
            if (std::isalpha(c)) shape += static_cast<char>(std::toupper(c));
        }
        return shape;
    }

    // Matching positions minus the difference in length, over the longer length.
    static double similarity(const std::string& a, const std::string& b) {
        const size_t shorter = std::min(a.size(), b.size());
        const size_t longer = std::max(a.size(), b.size());
        if (longer == 0) return -1.0;  // two empty signatures never match
        size_t matches = 0;
        for (size_t k = 0; k < shorter; ++k)
            if (a[k] == b[k]) ++matches;
        return (static_cast<double>(matches) - static_cast<double>(longer - shorter)) / static_cast<double>(longer);
    }

protected:
    virtual ILogEvent* handleSimilar(ILogEvent* event, FilterItem& item) = 0;

    static ILogEvent* copyWith(ILogEvent* event, const std::string& notice) {
        ILogEvent* copy = event->clone();
        copy->append(notice);
        return copy;
    }

private:
    double similarity_;
    int capacity_;
    int minimumLevel_;
    std::list<FilterItem> items_;
};

// Lets a message and `limit` similar ones through, the last with a notice, then suppresses
// that shape until it is forgotten.
class OccurrenceFilter final : public LogFilter {
public:
    OccurrenceFilter(int minLevel, int capacity, int limit, double similarity)
        : LogFilter(minLevel, capacity, similarity), limit_(limit) {}

protected:
    ILogEvent* handleSimilar(ILogEvent* event, FilterItem& item) override {
        item.countOne();
        item.time = event->getCpuTime();
        const long long count = item.count;
        if (count > limit_) return nullptr;
        if (count < limit_) return event;
        return copyWith(event, " - more than " + std::to_string(limit_) +
                                   " similar messages encountered. Suppressing similar messages for a while.");
    }

private:
    int limit_;
};

// Suppresses similar messages that follow each other more closely than an interval of
// processor time.
class FrequenceFilter final : public LogFilter {
public:
    FrequenceFilter(int minLevel, int capacity, int limitMs, double similarity)
        : LogFilter(minLevel, capacity, similarity), interval_(limitMs / 1000.0) {}

protected:
    ILogEvent* handleSimilar(ILogEvent* event, FilterItem& item) override {
        item.countOne();
        const double sinceLast = event->getCpuTime() - item.time;
        item.time = event->getCpuTime();
        if (!(sinceLast < interval_)) return event;
        if (item.count == 1)
            return copyWith(event, " - too frequent similar messages. Suppressing similar messages for a while.");
        return nullptr;
    }

private:
    double interval_;
};

}  // namespace

extern "C" ILogFilter* newLogFilter(const char* kind, int minLevel, int capacity, int limit, double similarity) {
    if (!kind) return nullptr;
    if (kv::asciiCaseEqual(kind, "Occurrence")) return new OccurrenceFilter(minLevel, capacity, limit, similarity);
    if (kv::asciiCaseEqual(kind, "Frequence")) return new FrequenceFilter(minLevel, capacity, limit, similarity);
    return nullptr;
}
