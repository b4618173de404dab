#pragma once

// Asks a target application once to select a captured selection again, then checks at fixed
// intervals, a bounded number of times, whether it really is back. Applications apply such a
// request with a delay. Knows nothing of accessibility: every check is the caller's closure, and
// `schedule` decides where and when a check runs.

#include "core/delivery/SelectionApplyVocabulary.hpp"

#include <functional>
#include <optional>

namespace murla {

struct SelectionRestoreReadiness {
    int maximumAttempts = 8;    // below 1 counts as 1
    double pollInterval = 0.08; // seconds

    using Step = std::function<void()>;

    // Ends with exactly one `completion` (none: ready; a reason: failed), or with none at all
    // once `isCancelled` turns true. `requestRestore` is called at once, and only in
    // restorableSelection mode.
    void prepare(SelectionApplyMode mode, std::function<bool()> isCancelled,
                 std::function<std::optional<SelectionApplyFailureReason>()> validate,
                 std::function<bool()> isReady, const std::function<bool()>& requestRestore,
                 std::function<void(double delaySeconds, Step step)> schedule,
                 std::function<void(std::optional<SelectionApplyFailureReason>)> completion) const;

    bool operator==(const SelectionRestoreReadiness&) const = default;
};

} // namespace murla
