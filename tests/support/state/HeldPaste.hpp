#pragma once

// A verified paste whose outcome the test gives when it chooses. The task awaiting outcome()
// waits until answer() or release(); the first of them decides, later ones do nothing (the task
// has moved on). release() ends a paste never answered with CancellationError, as a cancelled
// paste ends, so that no task is left waiting once the test is over.

#include "app/delivery/PasteController.hpp"
#include "base/async/Completion.hpp"
#include "base/async/Task.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace murla::test {

class HeldPaste : public std::enable_shared_from_this<HeldPaste> {
public:
    Task<PasteOutcome> outcome() { return wait(shared_from_this()); }

    void answer(PasteOutcome outcome) { decide(outcome); }
    void release() { decide(std::nullopt); }

private:
    using Answer = std::optional<PasteOutcome>;

    static Task<PasteOutcome> wait(std::shared_ptr<HeldPaste> self) {
        auto start = [self](std::function<void(Answer)> resume) {
            self->resume_ = std::move(resume);
            self->deliver();
        };
        const Answer answer = co_await awaitCompletion<Answer>(start);
        if (!answer) {
            throw CancellationError();
        }
        co_return *answer;
    }

    void decide(Answer answer) {
        if (decided_) {
            return;
        }
        decided_ = true;
        answer_ = std::move(answer);
        deliver();
    }

    void deliver() {
        if (decided_ && resume_) {
            auto resume = std::exchange(resume_, nullptr);
            resume(std::move(answer_));
        }
    }

    bool decided_ = false;
    Answer answer_;
    std::function<void(Answer)> resume_;
};

} // namespace murla::test
