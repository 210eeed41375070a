/*
 * Builds response-surface objects for a named method from a definition command, and prepares
 * formula evaluators for user-defined surfaces. createSurface sends the network method names to
 * buildNetworkSurface. It sends the user surface names first through prepareFormula, which
 * rewrites the expression and sorts its names into inputs and parameters, and then to
 * createResponseSurface. All other names go straight to createResponseSurface. MetaModel owns the
 * surface and evaluator it is handed. RssBuilder keeps a result code and text and passes messages
 * on to an optional logger.
 */
#include <modellib/builders.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include <cmdlib/typedread.h>
#include <expression/iexpressionparser.h>
#include <kvbase/asciicase.h>
#include <modellib/annrspsrf.h>

namespace modellib {

MetaModel::MetaModel(std::string name, std::vector<std::string> inputNames, std::vector<std::string> outputNames,
                     kvRss::IRspSrf* surface, ExprEvaluator* evaluator)
    : name_(std::move(name)),
      inputNames_(std::move(inputNames)),
      outputNames_(std::move(outputNames)),
      surface_(surface),
      evaluator_(evaluator) {}

// Both pointers passed to the constructor are owned from then on; either may be null, since
// deleting null does nothing.
MetaModel::~MetaModel() {
    delete surface_;
    delete evaluator_;
}

bool RssBuilder::reportResult(const char*, ICommand*) { return false; }

void RssBuilder::setResult(unsigned code, const char* text) {
    code_ = code;
    // A null text changes only the code and keeps the previous text.
    if (text) text_ = text;
}

bool RssBuilder::message(int level, const char* text) {
    if (!logger_) return false;
    // Level 0 is info and 1 is warning; any other value, negative ones included, is logged as an
    // error.
    const int eventLevel = level == 0 ? KV_LOG_INFO : level == 1 ? KV_LOG_WARNING : KV_LOG_ERROR;
    // The text goes in as it is: methods may quote formulas that contain '%'.
    const std::string literal = text ? text : "";
    return logger_->logAndDispose(newEventStr(eventLevel, &literal));
}

kvRss::IRspSrf* createSurface(const char* factory, ICommand* definition, kvRss::IMessanger* messenger,
                              std::unique_ptr<ExprEvaluator>& evaluator, bool* formulaFailed) {
    if (formulaFailed) *formulaFailed = false;
    if (isNetworkName(factory)) return buildNetworkSurface(factory, definition, messenger);
    if (isUserSurfaceName(factory)) {
        // The caller's evaluator keeps ownership; the surface only gets the raw pointer, so the
        // evaluator must outlive the surface.
        evaluator.reset(prepareFormula(definition));
        if (!evaluator) {
            if (formulaFailed) *formulaFailed = true;
            return nullptr;
        }
        return createResponseSurface(factory, definition, messenger, evaluator.get());
    }
    return createResponseSurface(factory, definition, messenger, nullptr);
}

bool isNetworkName(const char* factory) {
    return factory && (kv::asciiCaseEqual(factory, "FFNeuralNet") || kv::asciiCaseEqual(factory, "RBFNeuralNet"));
}

bool isUserSurfaceName(const char* factory) {
    return factory && (kv::asciiCaseEqual(factory, "UserPolyRspSrf") || kv::asciiCaseEqual(factory, "UserPrmRspSrf"));
}

namespace {

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Removes every occurrence, left to right, in one pass (erasing in place moved the rest
// of the text once per occurrence: quadratic in formulas of many inputs).
void eraseAll(std::string& text, const std::string& pattern) {
    std::string kept;
    kept.reserve(text.size());
    size_t from = 0;
    // Matches do not overlap, because the search resumes after each match: erasing "aa" from "aaa"
    // leaves "a".
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, from)) {
        kept.append(text, from, at - from);
        from = at + pattern.size();
    }
    kept.append(text, from, std::string::npos);
    text.swap(kept);
}

std::string trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isWhiteSpace(text[begin])) ++begin;
    while (end > begin && isWhiteSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The decimal value of the leading digits, kept as text so that no reference number is
// too large to name.
std::string leadingNumber(const std::string& text) {
    size_t end = 0;
    while (end < text.size() && isDigit(text[end])) ++end;
    size_t first = 0;
    while (first + 1 < end && text[first] == '0') ++first;
    return text.substr(first, end - first);
}

}  // namespace

std::optional<RewrittenFormula> rewriteFormula(const std::string& formula) {
    std::string text;
    text.reserve(formula.size());
    for (char c : formula)
        if (!isWhiteSpace(c)) text += c == '"' ? '\'' : c;
    // Together with the next line this unwraps kv('speed') into speed; every "')" is removed,
    // whether or not it closed a kv(' call.
    eraseAll(text, "kv('");
    eraseAll(text, "')");

    static const std::string kOpen = "prm(";
    std::string result;
    std::set<std::string> names;
    std::map<std::string, std::string> nameOfNumber;
    size_t copied = 0;  // end of the last reference replaced
    // Example: "prm(3)*x+prm(03)+prm(a)" becomes "Param_3*x+Param_3+a", with parameters Param_3
    // and a.
    for (size_t at = text.find(kOpen); at != std::string::npos; at = text.find(kOpen, at + kOpen.size())) {
        // A "prm(" inside the reference just replaced (prm(prm(1))) was consumed with it.
        if (at < copied) continue;
        result.append(text, copied, at - copied);
        const size_t contentBegin = at + kOpen.size();
        const size_t close = text.find(')', contentBegin);
        // An unclosed prm( fails the whole rewrite, and prepareFormula then returns null.
        if (close == std::string::npos) return std::nullopt;
        const std::string content = trimmed(text.substr(contentBegin, close - contentBegin));
        copied = close + 1;
        // An empty prm() vanishes from the text.
        if (content.empty()) continue;
        if (!isDigit(content[0])) {
            names.insert(content);
            result += content;
            continue;
        }
        // Only the leading digits count, so prm(3.5) also maps to Param_3.
        const std::string number = leadingNumber(content);
        auto given = nameOfNumber.find(number);
        if (given == nameOfNumber.end()) {
            std::string name = "Param_" + number;
            // A name already taken by an earlier named reference gets a suffix: prm(Param_3)
            // followed by prm(3) gives Param_3_1.
            for (unsigned j = 1; names.count(name); ++j) name = "Param_" + number + "_" + std::to_string(j);
            names.insert(name);
            given = nameOfNumber.emplace(number, name).first;
        }
        result += given->second;
    }
    result.append(text, copied, std::string::npos);
    // The set hands the parameters over sorted and without duplicates.
    return RewrittenFormula{std::move(result), std::vector<std::string>(names.begin(), names.end())};
}

std::vector<std::string> collectNames(const ICommand* definition, const char* kind) {
    std::vector<std::string> names;
    if (!definition) return names;
    // One walk over the children: asking for the i-th occurrence of a kind searches from
    // the start each time, which made models of many inputs load in quadratic time.
    for (size_t i = 0; i < definition->getNCommands(); ++i) {
        const ICommand* child = definition->getCommand(i);
        if (!child->getKind() || !kv::asciiCaseEqual(child->getKind(), kind)) continue;
        const char* name = cmd::readString(child, "name");
        // A child without a name still yields an entry, so the positions match the children of
        // that kind.
        names.emplace_back(name ? name : "");
    }
    return names;
}

ExprEvaluator* prepareFormula(const ICommand* definition) {
    const char* expression = cmd::readString(definition, "expression");
    // A missing expression returns null, which createSurface reports as a formula failure.
    if (!expression) return nullptr;
    const std::vector<std::string> inputs = collectNames(definition, "INPUT_CREATE");
    std::optional<RewrittenFormula> rewritten = rewriteFormula(expression);
    if (!rewritten) return nullptr;

    std::vector<std::string> parameters = std::move(rewritten->parameters);
    if (parameters.empty()) {
        // Without prm(...) references every variable that is not an input is a parameter.
        std::unique_ptr<expr::IExpressionParser> parser(expr::newExpressionParser(rewritten->text.c_str()));
        std::vector<std::string> variables;
        // If the text cannot be parsed, no variables are found and the formula gets no parameters.
        if (parser) parser->getVariableNames(variables);
        const std::unordered_set<std::string> inputSet(inputs.begin(), inputs.end());
        for (const std::string& variable : variables)
            if (!inputSet.count(variable)) parameters.push_back(variable);
    }
    // The caller owns the returned evaluator.
    return new ExprEvaluator(rewritten->text.c_str(), inputs, parameters);
}

}  // namespace modellib
