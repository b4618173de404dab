/*
 * Holds plain values compared member by member, with the restoration answer as a variant so that
 * the counts exist only when restoration is required.
 */
#pragma once

// The outcome of one export session: its probe plan, and whether the private pasteboard had to
// be put back to the shape it had before the export.

#include "core/delivery/export/FocusedSelectionExportProbePlanner.hpp"

#include <cstdint>
#include <optional>
#include <variant>

namespace murla {

// Change counts and item counts from both sides of the export, without any item content.
struct FocusedSelectionExportClipboardRestorationMetadata {
    std::int64_t preExportChangeCount = 0;
    std::int64_t postExportChangeCount = 0;
    std::int64_t preExportItemCount = 0;
    std::int64_t postExportItemCount = 0;

    bool operator==(const FocusedSelectionExportClipboardRestorationMetadata&) const = default;
};

struct FocusedSelectionExportClipboardRestorationRequirement {
    struct NotRequired {
        // Optional, so the answer can be given without any denial.
        std::optional<FocusedSelectionExportProbeDenialReason> reason;
        bool operator==(const NotRequired&) const = default;
    };
    struct Required {
        FocusedSelectionExportClipboardRestorationMetadata metadata;
        bool operator==(const Required&) const = default;
    };

    // NotRequired comes first and is therefore the default: a default-constructed requirement asks
    // for no restoration and gives no reason. Swapping the alternatives would change that.
    std::variant<NotRequired, Required> value;

    static FocusedSelectionExportClipboardRestorationRequirement
    notRequired(std::optional<FocusedSelectionExportProbeDenialReason> reason) {
        return {NotRequired{reason}};
    }
    static FocusedSelectionExportClipboardRestorationRequirement
    required(FocusedSelectionExportClipboardRestorationMetadata metadata) {
        return {Required{metadata}};
    }

    bool operator==(const FocusedSelectionExportClipboardRestorationRequirement&) const = default;
};

struct FocusedSelectionExportSessionResult {
    FocusedSelectionExportProbePlan probePlan;
    FocusedSelectionExportClipboardRestorationRequirement restorationRequirement;

    bool operator==(const FocusedSelectionExportSessionResult&) const = default;
};

} // namespace murla
