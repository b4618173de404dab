#pragma once

// Answers permission requests from a queue (granted once the queue is empty) and counts them.

#include "platform/MicrophonePermission.hpp"

#include <deque>

namespace murla {

class FakeMicrophonePermission final : public MicrophonePermission {
public:
    void queueAnswer(bool granted) { answers_.push_back(granted); }
    int requestCount() const { return requests_; }

    Task<bool> request() override {
        ++requests_;
        bool granted = true;
        if (!answers_.empty()) {
            granted = answers_.front();
            answers_.pop_front();
        }
        co_return granted;
    }

private:
    std::deque<bool> answers_;
    int requests_ = 0;
};

} // namespace murla
