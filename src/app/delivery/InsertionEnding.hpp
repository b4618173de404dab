#pragma once

// How one attempt to put text into another application ended, as the lifecycle log names it:
// written and read back, written without a read-back, held in Murla for Paste and Copy, left on
// the clipboard, or failed, with the reason where there is one. The activity entries of a flow
// may say "success" for a text that was only made ready; this line says where the text went.
// It carries codes only, never the text or the application's name.

#include "app/delivery/DictationInsertionOutcome.hpp"
#include "app/delivery/PasteController.hpp"
#include "base/Enum.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace murla {

struct InsertionEnding {
    enum class Kind {
        // Written, and read back from the target.
        inserted,
        // Written or sent, but the target never showed it: perhaps there, never sent again.
        unverified,
        heldForPaste,
        copiedToClipboard,
        failed,
    };

    Kind kind = Kind::failed;
    // The raw value of the reason: a deferral's, a paste failure's or a verification failure's.
    std::optional<std::string> reason;
    // Facts the reason was decided on ("frontmost_pid=12 …"), written after it when there are any.
    std::string detail;

    bool operator==(const InsertionEnding&) const = default;

    // A dictation's insertion where it started.
    static InsertionEnding of(const DictationInsertionOutcome& outcome);
    // A paste or an apply through the verified paste.
    static InsertionEnding of(const PasteOutcome& outcome);
    static InsertionEnding held(std::string reason) {
        return {Kind::heldForPaste, std::move(reason), {}};
    }
    static InsertionEnding failedBecause(std::string reason) {
        return {Kind::failed, std::move(reason), {}};
    }

    // "<flow> ended outcome=<kind> reason=<reason or none>", then the detail if there is one.
    std::string logLine(std::string_view flow) const;
};

template <> struct EnumTable<InsertionEnding::Kind> {
    using K = InsertionEnding::Kind;
    static constexpr std::array entries{
        EnumEntry{K::inserted, "inserted"},
        EnumEntry{K::unverified, "unverified"},
        EnumEntry{K::heldForPaste, "held_for_paste"},
        EnumEntry{K::copiedToClipboard, "copied_to_clipboard"},
        EnumEntry{K::failed, "failed"},
    };
};

} // namespace murla
