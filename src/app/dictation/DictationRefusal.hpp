#pragma once

// A press of the dictation hot key that could not start a recording: another take still being
// started or processed, no speech model, no microphone, no account for the cloud route, and so on.
// Each such press writes one line, "<flow> refused reason=<code>", so that a press that shows no
// window still leaves a trace; the user reads the status line's message beside it. Pure.

#include "core/vocabulary/ProcessingMode.hpp"

#include <exception>
#include <string>
#include <string_view>

namespace murla {

// The reason of a press made while a take is being started or processed.
inline constexpr std::string_view kDictationRefusedBusy = "busy";
// The reason of a press (of Dictate or a writing action) made while a cloud dictation from before
// is being sent again and holds the dictation loop for that request, and what the status line
// says then.
inline constexpr std::string_view kRefusedEarlierDictationSending = "earlier_dictation_sending";
inline constexpr std::string_view kEarlierDictationSendingMessage =
    "An earlier dictation is still being sent. Try again in a moment.";

// The short code of the error that stopped a dictation before it recorded: the code an
// application error carries, the microphone's, the local models', "cancelled", or "failed" for
// anything else. Never the error's message, which may name files.
std::string dictationRefusalReason(const std::exception_ptr& error);

// "local_dictation refused reason=<reason>", or "cloud_dictation …" for the cloud route.
std::string dictationRefusalLine(ProcessingMode route, std::string_view reason);

} // namespace murla
