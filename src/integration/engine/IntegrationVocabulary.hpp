#pragma once

// The closed vocabularies of the editor integration layer. Their raw values are the only text
// form of each case: they stand in stored and exchanged records (registry rules, lab fixtures,
// telemetry, certification records) and are matched exactly, letter case included.

#include "base/Enum.hpp"

#include <array>

namespace murla {

// How far the integration layer may go with one text surface.
enum class IntegrationSupportLevel {
    fullFormatting,
    plainText,
    captureOnly,
    copyOnly,
    blocked,
    temporarilyUnavailable,
    unsupported,
};

template <> struct EnumTable<IntegrationSupportLevel> {
    using L = IntegrationSupportLevel;
    static constexpr std::array entries{
        EnumEntry{L::fullFormatting, "full_formatting"},
        EnumEntry{L::plainText, "plain_text"},
        EnumEntry{L::captureOnly, "capture_only"},
        EnumEntry{L::copyOnly, "copy_only"},
        EnumEntry{L::blocked, "blocked"},
        EnumEntry{L::temporarilyUnavailable, "temporarily_unavailable"},
        EnumEntry{L::unsupported, "unsupported"},
    };
};

// The gate consulted before another application's text is changed automatically: only the two
// levels whose apply is verified allow it.
constexpr bool allowsAutomaticApply(IntegrationSupportLevel level) {
    return level == IntegrationSupportLevel::fullFormatting ||
           level == IntegrationSupportLevel::plainText;
}

enum class IntegrationDiagnosticCode {
    accessibilityUnavailable,
    sensitiveSurface,
    secureInput,
    imeComposition,
    deniedApplication,
    targetUnavailable,
    targetChanged,
    sessionExpired,
    capabilityBudgetExceeded,
    surfaceNotFound,
    selectionUnavailable,
    selectionChanged,
    partialContent,
    markerInvalidated,
    clipboardNotAuthorized,
    clipboardOwnershipLost,
    lazyClipboardRepresentation,
    mutationNotVerifiable,
    mutationTimedOut,
    verificationFailed,
    rollbackFailed,
    strategyDisabled,
    adapterUncertified,
    richInvariantFailed,
    payloadLimitExceeded,
};

template <> struct EnumTable<IntegrationDiagnosticCode> {
    using C = IntegrationDiagnosticCode;
    static constexpr std::array entries{
        EnumEntry{C::accessibilityUnavailable, "accessibility_unavailable"},
        EnumEntry{C::sensitiveSurface, "sensitive_surface"},
        EnumEntry{C::secureInput, "secure_input"},
        EnumEntry{C::imeComposition, "ime_composition"},
        EnumEntry{C::deniedApplication, "denied_application"},
        EnumEntry{C::targetUnavailable, "target_unavailable"},
        EnumEntry{C::targetChanged, "target_changed"},
        EnumEntry{C::sessionExpired, "session_expired"},
        EnumEntry{C::capabilityBudgetExceeded, "capability_budget_exceeded"},
        EnumEntry{C::surfaceNotFound, "surface_not_found"},
        EnumEntry{C::selectionUnavailable, "selection_unavailable"},
        EnumEntry{C::selectionChanged, "selection_changed"},
        EnumEntry{C::partialContent, "partial_content"},
        EnumEntry{C::markerInvalidated, "marker_invalidated"},
        EnumEntry{C::clipboardNotAuthorized, "clipboard_not_authorized"},
        EnumEntry{C::clipboardOwnershipLost, "clipboard_ownership_lost"},
        EnumEntry{C::lazyClipboardRepresentation, "lazy_clipboard_representation"},
        EnumEntry{C::mutationNotVerifiable, "mutation_not_verifiable"},
        EnumEntry{C::mutationTimedOut, "mutation_timed_out"},
        EnumEntry{C::verificationFailed, "verification_failed"},
        EnumEntry{C::rollbackFailed, "rollback_failed"},
        EnumEntry{C::strategyDisabled, "strategy_disabled"},
        EnumEntry{C::adapterUncertified, "adapter_uncertified"},
        EnumEntry{C::richInvariantFailed, "rich_invariant_failed"},
        EnumEntry{C::payloadLimitExceeded, "payload_limit_exceeded"},
    };
};

// How a selection is read. The names keep the accessibility vocabulary the stored records use.
enum class CaptureStrategyID {
    publicAXRange,
    textMarkerRange,
    sharedTextRange,
    transactionalClipboard,
    macOSService,
};

template <> struct EnumTable<CaptureStrategyID> {
    using S = CaptureStrategyID;
    static constexpr std::array entries{
        EnumEntry{S::publicAXRange, "public_ax_range_v1"},
        EnumEntry{S::textMarkerRange, "text_marker_range_v1"},
        EnumEntry{S::sharedTextRange, "shared_text_range_v1"},
        EnumEntry{S::transactionalClipboard, "transactional_clipboard_v1"},
        EnumEntry{S::macOSService, "macos_service_v1"},
    };
};

// How a change is written back.
enum class MutationStrategyID {
    selectedTextAttribute,
    textMarkerReplace,
    richPaste,
    privatePayloadPatch,
    verifiedRecopyPaste,
    copyOnly,
};

template <> struct EnumTable<MutationStrategyID> {
    using S = MutationStrategyID;
    static constexpr std::array entries{
        EnumEntry{S::selectedTextAttribute, "selected_text_attribute_v1"},
        EnumEntry{S::textMarkerReplace, "text_marker_replace_v1"},
        EnumEntry{S::richPaste, "rich_paste_v1"},
        EnumEntry{S::privatePayloadPatch, "private_payload_patch_v1"},
        EnumEntry{S::verifiedRecopyPaste, "verified_recopy_paste_v1"},
        EnumEntry{S::copyOnly, "copy_only_v1"},
    };
};

// The editor adapter chosen for a surface (what each one needs and offers is in the catalogue).
enum class AdapterID {
    genericAppKit,
    chromium,
    electron,
    webKit,
    gecko,
    office,
    iWork,
    codeEditor,
    captureOnly,
};

template <> struct EnumTable<AdapterID> {
    static constexpr std::array entries{
        EnumEntry{AdapterID::genericAppKit, "generic_appkit_v1"},
        EnumEntry{AdapterID::chromium, "chromium_v1"},
        EnumEntry{AdapterID::electron, "electron_v1"},
        EnumEntry{AdapterID::webKit, "webkit_v1"},
        EnumEntry{AdapterID::gecko, "gecko_v1"},
        EnumEntry{AdapterID::office, "office_shared_text_v1"},
        EnumEntry{AdapterID::iWork, "iwork_shared_text_v1"},
        EnumEntry{AdapterID::codeEditor, "code_editor_v1"},
        EnumEntry{AdapterID::captureOnly, "capture_only_v1"},
    };
};

// The direction in which the user extended a captured selection.
enum class SelectionDirection {
    forward,
    backward,
    unknown,
};

template <> struct EnumTable<SelectionDirection> {
    static constexpr std::array entries{
        EnumEntry{SelectionDirection::forward, "forward"},
        EnumEntry{SelectionDirection::backward, "backward"},
        EnumEntry{SelectionDirection::unknown, "unknown"},
    };
};

} // namespace murla
