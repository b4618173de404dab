#pragma once

// Access to the microphone. Linux desktops grant it to every program, so the answer there is
// always yes; the request stays asynchronous because callers must not assume that.
//
// Threads: request() never blocks the caller; the task resumes on the executor it awaited from.

#include "base/async/Task.hpp"

namespace murla {

class MicrophonePermission {
public:
    virtual ~MicrophonePermission() = default;

    virtual Task<bool> request() = 0;
};

} // namespace murla
