#pragma once

#include "base/Text.hpp"
#include "integration/compatibility/CompatibilityRegistry.hpp"
#include "integration/engine/EditorAdapterRouter.hpp"
#include "integration/engine/TargetContext.hpp"

#include <cstdint>
#include <optional>

namespace murla {

struct CompatibilityDecision {
    IntegrationSupportLevel supportLevel = IntegrationSupportLevel::unsupported;
    AdapterID adapterID = AdapterID::captureOnly;
    std::optional<CaptureStrategyID> captureStrategy;
    std::optional<MutationStrategyID> mutationStrategy;
    std::optional<std::int64_t> configVersion; // absent without a registry
    Text reasonCode;

    bool operator==(const CompatibilityDecision&) const = default;
};

// Turns a (validated) registry, the routed adapter and one target into a support decision: the
// most restrictive level of the matching rules, the strategies and reason of the most specific
// one, and a hold-back when any matching rule is off or outside the caller's rollout cohort.
struct CompatibilityPolicyEvaluator {
    CompatibilityDecision decision(const TargetContext& target, const AdapterDescriptor& adapter,
                                   const std::optional<CompatibilityRegistry>& registry,
                                   std::int64_t cohort, RichContentClass contentClass) const;
};

} // namespace murla
