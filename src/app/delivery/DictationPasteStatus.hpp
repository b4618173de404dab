#pragma once

// The status line after the popover's Paste of a dictation, one message per paste outcome.

#include "app/delivery/PasteController.hpp"

#include <string>

namespace murla {

std::string dictationPasteStatusMessage(const PasteOutcome& outcome);

} // namespace murla
