#pragma once

// What a selection capture is asked to take besides the plain text: whether, and from where, an
// inventory of the pasteboard flavours describing the selection's rich content is made.

#include "base/Enum.hpp"
#include "core/capture/RichSelectionCapturePolicy.hpp"
#include "platform/Pasteboard.hpp"

#include <array>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace murla {

enum class SelectionPasteboardFlavorSourceProvenance {
    // Identifiers supplied without a live pasteboard.
    syntheticTestInput,
    // Whatever the clipboard already held: it says nothing about the selection, so a capture
    // never inventories it.
    existingGeneralClipboard,
    // A private pasteboard filled by the target's own Copy command.
    focusedSelectionExport,
};

template <> struct EnumTable<SelectionPasteboardFlavorSourceProvenance> {
    using P = SelectionPasteboardFlavorSourceProvenance;
    static constexpr std::array entries{
        EnumEntry{P::syntheticTestInput, "synthetic_test_input"},
        EnumEntry{P::existingGeneralClipboard, "existing_general_clipboard"},
        EnumEntry{P::focusedSelectionExport, "focused_selection_export"},
    };
};

struct SelectionPasteboardFlavorSource {
    // One entry per pasteboard item, each the list of that item's type identifiers.
    struct ItemTypeIdentifiers {
        std::vector<std::vector<std::string>> identifiers;
        SelectionPasteboardFlavorSourceProvenance provenance =
            SelectionPasteboardFlavorSourceProvenance::syntheticTestInput;

        bool operator==(const ItemTypeIdentifiers&) const = default;
    };
    // A pasteboard whose items are read when the inventory is taken. Two sources are equal only
    // over the very same pasteboard object, whatever it holds.
    struct FromPasteboard {
        std::shared_ptr<Pasteboard> pasteboard;
        SelectionPasteboardFlavorSourceProvenance provenance =
            SelectionPasteboardFlavorSourceProvenance::syntheticTestInput;

        bool operator==(const FromPasteboard&) const = default;
    };
    struct None {
        bool operator==(const None&) const = default;
    };

    std::variant<None, ItemTypeIdentifiers, FromPasteboard> value;

    std::optional<SelectionPasteboardFlavorSourceProvenance> provenance() const;

    bool operator==(const SelectionPasteboardFlavorSource&) const = default;
};

struct SelectionCaptureOptions {
    RichSelectionCapturePolicy richCapturePolicy = RichSelectionCapturePolicy::plainTextOnly;
    SelectionPasteboardFlavorSource pasteboardFlavorSource;

    static SelectionCaptureOptions plainTextOnly() { return {}; }

    bool operator==(const SelectionCaptureOptions&) const = default;
};

// The rollout flags the writing-action flow hands to the rich-selection execution policy.
struct RichSelectionExecutionRolloutDecision {
    bool ownerApprovedLiveRead = false;
    bool ownerApprovedFormatPreservingApply = false;
    bool rollbackEvidenceAvailable = false;
    bool diagnosticsEnabled = false;

    bool operator==(const RichSelectionExecutionRolloutDecision&) const = default;
};

} // namespace murla
