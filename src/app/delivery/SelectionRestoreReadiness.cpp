#include "app/delivery/SelectionRestoreReadiness.hpp"

#include <memory>

namespace murla {

namespace {

struct Poll : std::enable_shared_from_this<Poll> {
    int maximumAttempts = 1;
    double pollInterval = 0;
    std::function<bool()> isCancelled;
    std::function<std::optional<SelectionApplyFailureReason>()> validate;
    std::function<bool()> isReady;
    std::function<void(double, SelectionRestoreReadiness::Step)> schedule;
    std::function<void(std::optional<SelectionApplyFailureReason>)> completion;

    void check(int attempt) {
        if (isCancelled()) {
            return;
        }
        if (auto reason = validate()) {
            completion(reason);
            return;
        }
        if (isReady()) {
            completion(std::nullopt);
            return;
        }
        if (attempt + 1 < maximumAttempts) {
            scheduleCheck(attempt + 1);
        } else {
            completion(SelectionApplyFailureReason::selectionRestoreFailed);
        }
    }

    void scheduleCheck(int attempt) {
        schedule(pollInterval, [self = shared_from_this(), attempt] { self->check(attempt); });
    }
};

} // namespace

void SelectionRestoreReadiness::prepare(
    SelectionApplyMode mode, std::function<bool()> isCancelled,
    std::function<std::optional<SelectionApplyFailureReason>()> validate,
    std::function<bool()> isReady, const std::function<bool()>& requestRestore,
    std::function<void(double, Step)> schedule,
    std::function<void(std::optional<SelectionApplyFailureReason>)> completion) const {
    if (mode != SelectionApplyMode::restorableSelection || !requestRestore()) {
        completion(SelectionApplyFailureReason::selectionRestoreFailed);
        return;
    }
    auto poll = std::make_shared<Poll>();
    poll->maximumAttempts = maximumAttempts < 1 ? 1 : maximumAttempts;
    poll->pollInterval = pollInterval;
    poll->isCancelled = std::move(isCancelled);
    poll->validate = std::move(validate);
    poll->isReady = std::move(isReady);
    poll->schedule = std::move(schedule);
    poll->completion = std::move(completion);
    poll->scheduleCheck(0);
}

} // namespace murla
