#pragma once

// Decides from plain facts whether text may be taken out of a field: not from password managers
// and authenticators, not from secure (password) fields, and not from fields whose label asks for
// a secret. Pure; never fails.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

struct SensitiveContentPolicy {
    struct BlockedApplication {
        std::string bundleID; // an application id, compared without regard to letter case
        std::string displayName;

        bool operator==(const BlockedApplication&) const = default;
    };

    // What the policy needs to know of the focused accessibility element.
    struct ElementSummary {
        std::optional<std::string> role;
        std::optional<std::string> subrole;
        std::vector<std::string> labels;
        std::optional<bool> isEditable;

        bool isSecureTextField() const {
            return role == "AXSecureTextField" || subrole == "AXSecureTextField";
        }

        bool operator==(const ElementSummary&) const = default;
    };

    enum class DecisionSource {
        focusedElement,     // the verdict rests on the focused element alone
        selectedTextSource, // selected text is available and would be read
    };

    struct Decision {
        enum class Kind { blockedApplication, secureField, sensitiveField, allowed };
        Kind kind = Kind::allowed;
        std::string name;  // blockedApplication: the application's name
        std::string label; // sensitiveField: the trimmed label
        DecisionSource source = DecisionSource::focusedElement;

        static Decision allowed() { return {}; }
        static Decision blockedApplication(std::string name) {
            return {Kind::blockedApplication, std::move(name), {}, DecisionSource::focusedElement};
        }
        static Decision secureField(DecisionSource source) {
            return {Kind::secureField, {}, {}, source};
        }
        static Decision sensitiveField(std::string label, DecisionSource source) {
            return {Kind::sensitiveField, {}, std::move(label), source};
        }

        bool operator==(const Decision&) const = default;
    };

    std::vector<BlockedApplication> blockedApplications;
    std::vector<std::string> sensitiveFieldTerms;

    static const std::vector<BlockedApplication>& defaultBlockedApplications();
    static const std::vector<std::string>& defaultSensitiveFieldTerms();
    static const SensitiveContentPolicy& standard();

    Decision decision(const std::optional<std::string>& bundleIdentifier,
                      const std::optional<std::string>& localizedName,
                      const ElementSummary& focusedElement, bool selectedTextAvailable) const;
    // The name under which the application is blocked, or none.
    std::optional<std::string>
    blockedApplicationName(const std::optional<std::string>& bundleIdentifier,
                           const std::optional<std::string>& localizedName) const;
    // The first label (trimmed) that looks sensitive.
    std::optional<std::string>
    firstSensitiveLabel(const std::vector<std::optional<std::string>>& labels) const;
    bool looksSensitiveLabel(std::string_view label) const;

    bool operator==(const SensitiveContentPolicy&) const = default;
};

// The refusal of a read, with the message the user sees.
class SensitiveContentError : public std::exception {
public:
    explicit SensitiveContentError(SensitiveContentPolicy::Decision decision);

    const SensitiveContentPolicy::Decision& decision() const { return decision_; }
    std::string userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const SensitiveContentError& other) const {
        return decision_ == other.decision_;
    }

private:
    SensitiveContentPolicy::Decision decision_;
    std::string message_;
};

} // namespace murla
