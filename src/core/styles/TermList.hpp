#pragma once

// Term lists typed as free text: one term per line or separated by commas.

#include "base/Text.hpp"

#include <string_view>
#include <vector>

namespace murla {

// Splits at every line feed and comma and trims each piece. A carriage return does not split;
// before a line feed it is trimmed away with the other white space.
std::vector<Text> splitTermList(std::string_view text);

} // namespace murla
