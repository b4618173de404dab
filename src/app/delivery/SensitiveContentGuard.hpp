#pragma once

// Gathers the facts the sensitive-content policy decides on from a live application and
// accessibility element, and refuses a read with SensitiveContentError. Blocks on the element's
// accessibility calls: run it on the blocking executor.

#include "core/delivery/SensitiveContentPolicy.hpp"
#include "platform/Accessibility.hpp"
#include "platform/Workspace.hpp"

#include <optional>

namespace murla {

struct SensitiveContentGuard {
    static const SensitiveContentPolicy& policy() { return SensitiveContentPolicy::standard(); }

    // Role, subrole, the labels ("AXTitle", "AXDescription", "AXPlaceholderValue", "AXHelp",
    // trimmed, blank ones dropped) and "AXEditable".
    static SensitiveContentPolicy::ElementSummary summary(Accessibility& accessibility,
                                                          const AccessibleElement& element);
    static SensitiveContentPolicy::Decision
    decision(Accessibility& accessibility, const std::optional<RunningApplication>& frontmostApp,
             const AccessibleElement& focusedElement, bool selectedTextAvailable);

    // Before selected text is read: judges as if it were available.
    static void preflightSelectionRead(Accessibility& accessibility,
                                       const std::optional<RunningApplication>& frontmostApp,
                                       const AccessibleElement& focusedElement);
    static void validate(Accessibility& accessibility,
                         const std::optional<RunningApplication>& frontmostApp,
                         const AccessibleElement& focusedElement, bool selectedTextAvailable);
};

} // namespace murla
