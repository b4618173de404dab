/*
 * Turns an enablement plan and the capture options into one outcome with optional counts, and
 * formats that as a line of text. A plan that is not ready ends the work at once and its status
 * becomes the outcome. Otherwise the flavour source is judged by policy and provenance, then
 * turned into an inventory whose sizes are reported and whose identifiers are left out of the
 * result.
 */
#include "core/delivery/export/FocusedSelectionExportLiveProbeDiagnostic.hpp"

#include "core/delivery/SelectionPasteboardFlavorReader.hpp"

#include <algorithm>

namespace murla {

namespace {

// diagnostic calls this for a status other than ready; ready has no refusal of its own and leaves
// the switch for the unchanged outcome. With no default label, a compiler that warns about
// unhandled enumerators can point out a newly added status.
FocusedSelectionExportLiveProbeOutcome
outcomeOf(FocusedSelectionExportLiveEnablementStatus status) {
    using S = FocusedSelectionExportLiveEnablementStatus;
    using O = FocusedSelectionExportLiveProbeOutcome;
    switch (status) {
    case S::disabled:
        return O::disabled;
    case S::attemptRequired:
        return O::attemptRequired;
    case S::explicitAuthorizationRequired:
        return O::explicitAuthorizationRequired;
    case S::metadataOnlyPolicyRequired:
        return O::metadataOnlyPolicyRequired;
    case S::accessibilityNotTrusted:
        return O::accessibilityNotTrusted;
    case S::targetAppRequired:
        return O::targetAppRequired;
    case S::targetAppTerminated:
        return O::targetAppTerminated;
    case S::ready:
        break;
    }
    return O::namedPasteboardUnchanged;
}

} // namespace

std::string FocusedSelectionExportLiveProbeDiagnostic::telemetrySummary() const {
    std::string out(rawValue(outcome));
    if (itemCount) {
        out += " items=" + std::to_string(*itemCount);
    }
    // Zero flavours are left out, while a counted zero of items is still written: 0 items and 2
    // flavours give "metadata_inventory_captured items=0 flavors=2".
    if (flavorCount >= 1) {
        out += " flavors=" + std::to_string(flavorCount);
    }
    return out;
}

FocusedSelectionExportLiveProbeDiagnostic FocusedSelectionExportLiveProbeRolloutHarness::diagnostic(
    const FocusedSelectionExportLiveEnablementPlan& plan, const SelectionCaptureOptions& options) {
    using O = FocusedSelectionExportLiveProbeOutcome;
    if (plan.status != FocusedSelectionExportLiveEnablementStatus::ready) {
        return {outcomeOf(plan.status), std::nullopt, 0};
    }
    const FocusedSelectionExportLiveProbeDiagnostic unchanged{O::namedPasteboardUnchanged,
                                                              std::nullopt, 0};
    const auto& source = options.pasteboardFlavorSource;
    const auto provenance = source.provenance();
    // A source without provenance, or one marked as the existing general clipboard, is reported as
    // unchanged before anything is read from it.
    if (options.richCapturePolicy == RichSelectionCapturePolicy::plainTextOnly || !provenance ||
        *provenance == SelectionPasteboardFlavorSourceProvenance::existingGeneralClipboard) {
        return unchanged;
    }
    std::optional<SelectionPasteboardFlavorInventory> inventory;
    if (const auto* identifiers =
            std::get_if<SelectionPasteboardFlavorSource::ItemTypeIdentifiers>(&source.value)) {
        inventory = SelectionPasteboardFlavorReader::inventory(identifiers->identifiers);
    } else if (const auto* pasteboard =
                   std::get_if<SelectionPasteboardFlavorSource::FromPasteboard>(&source.value);
               pasteboard && pasteboard->pasteboard) {
        inventory = SelectionPasteboardFlavorReader::inventory(
            SelectionPasteboardFlavorReader::itemTypeIdentifiers(*pasteboard->pasteboard));
    }
    if (!inventory || inventory->isEmpty() || inventory->flavors.empty()) {
        return unchanged;
    }
    std::optional<std::int64_t> items;
    if (inventory->itemCount) {
        // A negative count is raised to 0, and an absent one stays absent so that the summary
        // omits it.
        items = std::max<std::int64_t>(*inventory->itemCount, 0);
    }
    return {O::metadataInventoryCaptured, items,
            static_cast<std::int64_t>(inventory->flavors.size())};
}

} // namespace murla
