#pragma once

// Applications whose text is not written through accessibility, and how a paste reaches them.

#include "platform/Accessibility.hpp"

#include <optional>
#include <string_view>

namespace murla {

// The editing engines behind applications that the desktop names by id.
enum class ApplicationFamily { chromium, electron, webKit, gecko, codeEditor };

struct SelectionValueReplacementTargetPolicy {
    // The engine family of the application with this id, on either desktop. Compared exactly,
    // lower-cased; absent for an application of no known family.
    static std::optional<ApplicationFamily> family(std::string_view applicationId);
    // Chromium and Gecko browsers, Thunderbird and the Slack client offer no accessibility write
    // that lands, so the text goes in by the clipboard and is checked by reading it back.
    // Compared exactly, lower-cased.
    static bool isPasteFirst(std::string_view applicationId);
    // Surfaces inside an application that otherwise takes the accessibility write, where a write
    // lands in what the accessibility layer shows but not in what the application keeps: the
    // cell editor of LibreOffice Calc. Matched by the surface's toolkit, its application's
    // accessible name and its role path; the application's other surfaces (Writer's paragraphs,
    // in the same office process) keep the write.
    static bool isPasteFirst(const AccessibleSurface& surface);
    // Whether an element of this toolkit and application (the surface's application part, its
    // role path not read) may be such a surface: only inside the office process does the role
    // path, a round trip into the application for each role, need reading.
    static bool mayPasteFirstBySurface(const AccessibleSurface& application);
    // Terminals paste with Ctrl+Shift+V and read Ctrl+V as a literal control character: our
    // shortcut cannot paste there. Compared lower-cased.
    static bool isTerminal(std::string_view applicationId);
};

} // namespace murla
