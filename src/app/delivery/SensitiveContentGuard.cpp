#include "app/delivery/SensitiveContentGuard.hpp"

#include "base/Unicode.hpp"

#include <array>

namespace murla {

SensitiveContentPolicy::ElementSummary
SensitiveContentGuard::summary(Accessibility& accessibility, const AccessibleElement& element) {
    SensitiveContentPolicy::ElementSummary out;
    out.role = accessibility.stringAttribute(element, ax::role);
    out.subrole = accessibility.stringAttribute(element, ax::subrole);
    for (const auto name : std::array{ax::title, ax::description, ax::placeholderValue, ax::help}) {
        if (auto label = accessibility.stringAttribute(element, name)) {
            std::string trimmed = unicode::trim(*label);
            if (!trimmed.empty()) {
                out.labels.push_back(std::move(trimmed));
            }
        }
    }
    out.isEditable = accessibility.booleanAttribute(element, ax::editable);
    return out;
}

SensitiveContentPolicy::Decision SensitiveContentGuard::decision(
    Accessibility& accessibility, const std::optional<RunningApplication>& frontmostApp,
    const AccessibleElement& focusedElement, bool selectedTextAvailable) {
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    if (frontmostApp) {
        bundleIdentifier = frontmostApp->applicationId;
        localizedName = frontmostApp->name;
    }
    return policy().decision(bundleIdentifier, localizedName,
                             summary(accessibility, focusedElement), selectedTextAvailable);
}

void SensitiveContentGuard::preflightSelectionRead(
    Accessibility& accessibility, const std::optional<RunningApplication>& frontmostApp,
    const AccessibleElement& focusedElement) {
    validate(accessibility, frontmostApp, focusedElement, true);
}

void SensitiveContentGuard::validate(Accessibility& accessibility,
                                     const std::optional<RunningApplication>& frontmostApp,
                                     const AccessibleElement& focusedElement,
                                     bool selectedTextAvailable) {
    auto verdict = decision(accessibility, frontmostApp, focusedElement, selectedTextAvailable);
    if (verdict.kind != SensitiveContentPolicy::Decision::Kind::allowed) {
        throw SensitiveContentError(std::move(verdict));
    }
}

} // namespace murla
