#pragma once

// Applications whose text is not written through accessibility, and how a paste reaches them.

#include <string_view>

namespace murla {

struct SelectionValueReplacementTargetPolicy {
    // Browsers and the Slack client accept an accessibility write and then lose or mangle it, so
    // the paste goes in by the clipboard instead. Compared lower-cased.
    static bool isPasteFirst(std::string_view applicationId);
    // Terminals paste with Ctrl+Shift+V and read Ctrl+V as a literal control character: our
    // shortcut cannot paste there. Compared lower-cased.
    static bool isTerminal(std::string_view applicationId);
};

} // namespace murla
