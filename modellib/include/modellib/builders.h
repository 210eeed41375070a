#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <approxlib/rspsrf.h>
#include <cmdlib/command.h>
#include <expression/exprevaluator.h>
#include <loglib/logger.h>

namespace modellib {

// One loaded model as the handle table keeps it: the surface with the names of its inputs
// and outputs and, for user-defined surfaces, the formula the surface evaluates.
class MetaModel {
public:
    MetaModel(std::string name, std::vector<std::string> inputNames, std::vector<std::string> outputNames,
              kvRss::IRspSrf* surface, ExprEvaluator* evaluator);
    // The surface goes first: it evaluates through the evaluator without owning it.
    virtual ~MetaModel();

    MetaModel(const MetaModel&) = delete;
    MetaModel& operator=(const MetaModel&) = delete;

    const std::string& getName() const { return name_; }
    const std::vector<std::string>& getInputNames() const { return inputNames_; }
    const std::vector<std::string>& getOutputNames() const { return outputNames_; }
    kvRss::IRspSrf* getSurface() const { return surface_; }
    ExprEvaluator* getEvaluator() const { return evaluator_; }

    // The method definition (MODEL_INFO) the model was made from, which a status file keeps
    // beside the surface's own status; null when the model was made without one.
    const ICommand* getDefinition() const { return definition_.get(); }
    void setDefinition(std::unique_ptr<ICommand> definition) { definition_ = std::move(definition); }

    // How the model's fit ended when it was fitted here (a loaded model was restored, which
    // counts as built): the build status of the method and its message.
    unsigned getFitStatus() const { return fitStatus_; }
    const std::string& getFitMessage() const { return fitMessage_; }
    void setFitOutcome(unsigned status, std::string message) {
        fitStatus_ = status;
        fitMessage_ = std::move(message);
    }

private:
    std::string name_;
    std::vector<std::string> inputNames_;
    std::vector<std::string> outputNames_;
    kvRss::IRspSrf* surface_;
    ExprEvaluator* evaluator_;
    std::unique_ptr<ICommand> definition_;
    unsigned fitStatus_ = kvRss::BUILT;
    std::string fitMessage_;
};

// The surface a MODEL_INFO command describes, created by its method library (network,
// formula or response-surface method) with the messenger for its messages; for formulas,
// `evaluator` receives the formula, which the surface uses and the caller must keep. Null
// when the method cannot create it; formulaFailed tells that the formula was the reason.
kvRss::IRspSrf* createSurface(const char* factory, ICommand* definition, kvRss::IMessanger* messenger,
                              std::unique_ptr<ExprEvaluator>& evaluator, bool* formulaFailed = nullptr);

// What a method sees of the model library while it is created: a messenger into the
// library's logger, and a builder that records an outcome nobody reads back.
class RssBuilder : public virtual kvRss::IBuilder {
public:
    explicit RssBuilder(ILogger* logger) : logger_(logger) {}
    ~RssBuilder() override = default;

    bool isRunning() override { return false; }
    bool reportResult(const char* name, ICommand* data) override;
    void setResult(unsigned code, const char* text) override;
    const char* getResultText() const override { return text_.c_str(); }
    unsigned getResultCode() const override { return code_; }

    // Levels above 1 all become errors; without a logger the message is dropped (false).
    bool message(int level, const char* text) override;

private:
    std::string text_;
    uint32_t code_ = 0;
    ILogger* logger_;
};

// Factory names are compared without regard to ASCII case; a null name is neither kind.
bool isNetworkName(const char* factory);
bool isUserSurfaceName(const char* factory);

// A formula in the form the expression parser reads, with the parameters its prm(...)
// references named.
struct RewrittenFormula {
    std::string text;
    // Sorted byte by byte; empty when the formula has no prm(...) reference.
    std::vector<std::string> parameters;
};

// Removes white space and the kv('...') wrappers of inputs and names every prm(...)
// reference: prm(name) is the parameter name, prm(k) becomes Param_k. Nothing when a
// "prm(" is never closed.
std::optional<RewrittenFormula> rewriteFormula(const std::string& formula);

// The STRING `name` of every child of the given kind, in order. A child without one keeps
// its place with an empty name, so that positions still match the surface's inputs.
std::vector<std::string> collectNames(const ICommand* definition, const char* kind);

// The evaluator of a user-defined surface from its MODEL_INFO command: its `expression`
// rewritten, its inputs, and its parameters (those of prm(...) references, or else every
// variable of the formula that is not an input). Null without a STRING `expression` or
// when the rewrite fails.
ExprEvaluator* prepareFormula(const ICommand* definition);

}  // namespace modellib
