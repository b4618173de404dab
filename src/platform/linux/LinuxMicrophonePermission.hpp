#pragma once

// Linux desktops let every program open the microphone; the request always succeeds.

#include "platform/MicrophonePermission.hpp"

namespace murla {

class LinuxMicrophonePermission final : public MicrophonePermission {
public:
    Task<bool> request() override { co_return true; }
};

} // namespace murla
