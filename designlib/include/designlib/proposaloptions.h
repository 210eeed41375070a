#pragma once

// The settings of proposals as key=value pairs: the one reading of them that designtool, the
// C API and Python share, the table of their keys, and the bounds a model's samples give.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <designlib/designspace.h>
#include <designlib/loopsettings.h>
#include <designlib/planoptions.h>
#include <designlib/proposals.h>

namespace designlib {

struct ProposalSettings {
    std::string inputs;  // bounds by name in place of the samples' ranges (empty: none)
    std::optional<std::string> minimize, maximize;
    // Bounds on other outputs, each named by its model as the front end knows it (a file, a
    // handle).
    std::vector<OutputBound> constraints;
    ProposalRequest request;
};

// Reads the keys of proposals (inputs, criterion, minimize, maximize, points, kappa, seed;
// any letter case). Throws DesignError naming the key for one given twice, unknown or with a
// bad value.
ProposalSettings readProposalSettings(const std::vector<Setting>& settings);

const std::vector<SettingKey>& proposalKeys();

// The model's inputs bounded by the range of its samples, with the entries of `replacements`
// (as for plans) in place of those of the same name. Throws DesignError for a model without
// samples (unless every input is replaced) or a replacement that is not an input.
DesignSpace modelSpace(int handle, const std::string& replacements);

// Proposals from the model with these settings, over its space, the constraints' models given
// by `constraintModel` (a handle for each name); DesignError when they cannot be made (an
// objective that is not the model's output, a constraint's model without a predicted error).
Proposals proposeFromSettings(int handle, const ProposalSettings& settings, DesignSpace& space,
                              const std::function<int(const std::string&)>& constraintModel = {});

// The proposals as CSV: the inputs, then the predicted mean, its sd and the criterion.
std::string proposalsCsv(const DesignSpace& space, const Proposals& proposals);

}  // namespace designlib
