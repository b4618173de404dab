#pragma once

// A one-line, content-free account of what the export probe found for one capture: why it was
// not tried, that the private pasteboard did not change, or how many items and flavours it saw.

#include "base/Enum.hpp"
#include "core/delivery/SelectionCaptureOptions.hpp"
#include "core/delivery/export/FocusedSelectionExportLiveEnablement.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace murla {

enum class FocusedSelectionExportLiveProbeOutcome {
    disabled,
    attemptRequired,
    explicitAuthorizationRequired,
    metadataOnlyPolicyRequired,
    accessibilityNotTrusted,
    targetAppRequired,
    targetAppTerminated,
    namedPasteboardUnchanged,
    metadataInventoryCaptured,
};

template <> struct EnumTable<FocusedSelectionExportLiveProbeOutcome> {
    using O = FocusedSelectionExportLiveProbeOutcome;
    static constexpr std::array entries{
        EnumEntry{O::disabled, "disabled"},
        EnumEntry{O::attemptRequired, "attempt_required"},
        EnumEntry{O::explicitAuthorizationRequired, "explicit_authorization_required"},
        EnumEntry{O::metadataOnlyPolicyRequired, "metadata_only_policy_required"},
        EnumEntry{O::accessibilityNotTrusted, "accessibility_not_trusted"},
        EnumEntry{O::targetAppRequired, "target_app_required"},
        EnumEntry{O::targetAppTerminated, "target_app_terminated"},
        EnumEntry{O::namedPasteboardUnchanged, "named_pasteboard_unchanged"},
        EnumEntry{O::metadataInventoryCaptured, "metadata_inventory_captured"},
    };
};

struct FocusedSelectionExportLiveProbeDiagnostic {
    FocusedSelectionExportLiveProbeOutcome outcome =
        FocusedSelectionExportLiveProbeOutcome::disabled;
    // Only a captured inventory carries counts.
    std::optional<std::int64_t> itemCount;
    std::int64_t flavorCount = 0;

    // The outcome's text, then "items=N" when counted and "flavors=N" when at least one, joined
    // by single blanks.
    std::string telemetrySummary() const;

    bool operator==(const FocusedSelectionExportLiveProbeDiagnostic&) const = default;
};

struct FocusedSelectionExportLiveProbeRolloutHarness {
    // A flavour source that is a pasteboard is read here (a named pasteboard never blocks).
    static FocusedSelectionExportLiveProbeDiagnostic
    diagnostic(const FocusedSelectionExportLiveEnablementPlan& plan,
               const SelectionCaptureOptions& options);
};

} // namespace murla
