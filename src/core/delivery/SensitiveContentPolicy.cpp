/*
 * Judges an application and its focused field in three steps, where the first hit ends the check:
 * the application's id against the blocklist, then the secure-field role, then the field's labels
 * against the sensitive terms. Labels and terms pass through the same folding before they are
 * compared, while ids are lower-cased as ASCII. A label hit can still be lifted for read-only
 * Slack elements when selected text is available; the two earlier steps have no such exception.
 * The error type turns a finished decision into the sentence shown to the user.
 */
#include "core/delivery/SensitiveContentPolicy.hpp"

#include "base/Unicode.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace murla {

namespace {

using Decision = SensitiveContentPolicy::Decision;
using DecisionSource = SensitiveContentPolicy::DecisionSource;

// Terms that are too short to match inside other words ("pin" in "pinned"): they count only as
// a whole word, alone or beside a word that says it is a code or a secret.
constexpr std::array<std::string_view, 7> kShortSecretTerms{"pin", "2fa", "otp", "totp",
                                                            "mfa", "cvv", "cvc"};
constexpr std::array<std::string_view, 13> kShortSecretContextTokens{
    "authenticator", "card",     "code",   "entry", "field", "input",       "login",
    "passcode",      "security", "secret", "token", "auth",  "verification"};
constexpr std::array<std::string_view, 4> kEditableRoles{"AXComboBox", "AXSearchField",
                                                         "AXTextArea", "AXTextField"};

// Slack shows other people's messages in read-only elements whose labels mention tokens.
constexpr std::array<std::string_view, 3> kReadOnlySlackIds{"com.tinyspeck.slackmacgap", "slack",
                                                            "com.slack.slack"};

template <std::size_t N>
bool listContains(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Case-, diacritic- and width-folded, lower-cased, separators turned into spaces.
std::string normalized(std::string_view text) {
    // Terms and labels both come through here, so "API_KEY" meets the term "api key", and
    // "one-time code" equals "one time code". Replacing single bytes is sound in UTF-8, where
    // these ASCII values do not occur inside a longer sequence.
    std::string out = unicode::toLower(unicode::foldCaseDiacriticsWidth(text));
    for (char& c : out) {
        if (c == '_' || c == '-' || c == '.' || c == '/' || c == ':') {
            c = ' ';
        }
    }
    return out;
}

// Splits the text into its unbroken runs of letters and numbers. The result is a set, so a
// repeated word counts once: "pin pin" yields one token, which matters to the test for a term
// standing alone.
std::set<std::string> tokens(std::string_view text) {
    std::set<std::string> out;
    std::string current;
    std::size_t index = 0;
    while (index < text.size()) {
        const std::size_t start = index;
        const char32_t scalar = unicode::nextScalar(text, index);
        if (unicode::isLetter(scalar) || unicode::isNumber(scalar)) {
            // nextScalar has moved index past the scalar, so start to index covers all its bytes,
            // also for a letter of several bytes.
            current.append(text.substr(start, index - start));
        } else if (!current.empty()) {
            // The string's content is unspecified after the move; clear() makes it empty again for
            // the next word.
            out.insert(std::move(current));
            current.clear();
        }
    }
    // A word that runs to the end of the text has no separator after it to store it.
    if (!current.empty()) {
        out.insert(std::move(current));
    }
    return out;
}

// Changes A to Z and leaves all other bytes as they are, which gives ids a comparison that does
// not depend on locale.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

} // namespace

const std::vector<SensitiveContentPolicy::BlockedApplication>&
SensitiveContentPolicy::defaultBlockedApplications() {
    // Built once, on the first call, and handed out by reference. Ids may be written in any letter
    // case here, since the lookup lowers both sides.
    static const std::vector<BlockedApplication> rows{
        {"com.1password.1password", "1Password"},
        {"com.agilebits.onepassword7", "1Password 7"},
        {"com.agilebits.onepassword4", "1Password"},
        {"com.apple.keychainaccess", "Keychain Access"},
        {"com.apple.Passwords", "Passwords"},
        {"com.apple.SecurityAgent", "Security Agent"},
        {"com.bitwarden.desktop", "Bitwarden"},
        {"com.dashlane.Dashlane", "Dashlane"},
        {"com.dashlane.dashlanephonefinal", "Dashlane"},
        {"com.lastpass.LastPass", "LastPass"},
        {"com.nordsec.nordpass", "NordPass"},
        {"com.proton.pass", "Proton Pass"},
        {"com.twilio.authy-mac", "Authy"},
        {"com.yubico.yubioath", "Yubico Authenticator"},
        // The same kind of applications by their Linux ids (desktop files, window classes,
        // Flatpak ids).
        {"1password", "1Password"},
        {"bitwarden", "Bitwarden"},
        {"org.keepassxc.KeePassXC", "KeePassXC"},
        {"keepassxc", "KeePassXC"},
        {"org.gnome.World.Secrets", "Secrets"},
        {"org.gnome.seahorse.Application", "Passwords and Keys"},
        {"seahorse", "Passwords and Keys"},
        {"org.kde.kwalletmanager5", "KWalletManager"},
        {"kwalletmanager5", "KWalletManager"},
        {"proton-pass", "Proton Pass"},
        {"me.proton.Pass", "Proton Pass"},
        {"yubioath-flutter", "Yubico Authenticator"},
        {"com.belmoussaoui.Authenticator", "Authenticator"},
        {"nordpass", "NordPass"},
    };
    return rows;
}

const std::vector<std::string>& SensitiveContentPolicy::defaultSensitiveFieldTerms() {
    // A term that is also in kShortSecretTerms is matched as a whole word; one added here alone is
    // matched inside other words too. Each term is normalised at the comparison, so its spelling
    // here may keep hyphens and capitals.
    static const std::vector<std::string> terms{
        "password",      "passcode",
        "pin",           "2fa",
        "two factor",    "verification code",
        "security code", "authenticator code",
        "one time code", "one-time code",
        "otp",           "totp",
        "mfa",           "secret",
        "client secret", "token",
        "api key",       "apikey",
        "api token",     "access token",
        "refresh token", "bearer token",
        "private key",   "ssh key",
        "recovery key",  "seed phrase",
        "mnemonic",      "cvv",
        "cvc",
    };
    return terms;
}

const SensitiveContentPolicy& SensitiveContentPolicy::standard() {
    static const SensitiveContentPolicy policy{defaultBlockedApplications(),
                                               defaultSensitiveFieldTerms()};
    return policy;
}

std::optional<std::string> SensitiveContentPolicy::blockedApplicationName(
    const std::optional<std::string>& bundleIdentifier,
    const std::optional<std::string>& localizedName) const {
    // Without an id nothing is blocked, even if the localized name equals a blocked application's
    // display name.
    if (!bundleIdentifier || bundleIdentifier->empty()) {
        return std::nullopt;
    }
    const std::string id = asciiLower(*bundleIdentifier);
    for (const auto& row : blockedApplications) {
        if (asciiLower(row.bundleID) == id) {
            // The name the caller gives wins, and the row's own name stands in when that is absent
            // or blank: "  " for com.bitwarden.desktop yields "Bitwarden".
            std::string name = localizedName ? unicode::trim(*localizedName) : std::string();
            return name.empty() ? row.displayName : name;
        }
    }
    return std::nullopt;
}

bool SensitiveContentPolicy::looksSensitiveLabel(std::string_view label) const {
    const std::string text = normalized(label);
    if (text.empty()) {
        return false;
    }
    const auto labelTokens = tokens(text);
    for (const auto& rawTerm : sensitiveFieldTerms) {
        const std::string term = normalized(rawTerm);
        if (term.empty()) {
            continue;
        }
        // Short terms are looked up among the whole tokens: "pinned" is a token of its own, so it
        // does not contain "pin".
        if (listContains(kShortSecretTerms, term)) {
            if (!labelTokens.contains(term)) {
                continue;
            }
            // "PIN" is sensitive as the sole token and "Card PIN" because of "card", while "pin
            // board" has neither ground and the search goes on with the next term.
            const bool inContext =
                labelTokens.size() == 1 ||
                std::any_of(labelTokens.begin(), labelTokens.end(), [](const std::string& token) {
                    return listContains(kShortSecretContextTokens, token);
                });
            if (inContext) {
                return true;
            }
        } else if (text.find(term) != std::string::npos) {
            // Longer terms match anywhere in the text, so "Passwords" is caught by "password".
            return true;
        }
    }
    return false;
}

std::optional<std::string> SensitiveContentPolicy::firstSensitiveLabel(
    const std::vector<std::optional<std::string>>& labels) const {
    for (const auto& label : labels) {
        if (!label) {
            continue;
        }
        std::string trimmed = unicode::trim(*label);
        if (!trimmed.empty() && looksSensitiveLabel(trimmed)) {
            // Returns the label as it was written, only trimmed, because it is shown in the
            // refusal message; the normalised form stays inside the check.
            return trimmed;
        }
    }
    return std::nullopt;
}

Decision SensitiveContentPolicy::decision(const std::optional<std::string>& bundleIdentifier,
                                          const std::optional<std::string>& localizedName,
                                          const ElementSummary& focusedElement,
                                          bool selectedTextAvailable) const {
    // Comes first so that a blocked application is refused whatever its element reports, even when
    // no element facts are known.
    if (auto name = blockedApplicationName(bundleIdentifier, localizedName)) {
        return Decision::blockedApplication(std::move(*name));
    }
    const DecisionSource source =
        selectedTextAvailable ? DecisionSource::selectedTextSource : DecisionSource::focusedElement;
    // Stands before the label check, so the Slack exception further down cannot open a secure
    // field.
    if (focusedElement.isSecureTextField()) {
        return Decision::secureField(source);
    }
    std::vector<std::optional<std::string>> labels(focusedElement.labels.begin(),
                                                   focusedElement.labels.end());
    auto label = firstSensitiveLabel(labels);
    if (!label) {
        return Decision::allowed();
    }
    // The read-only exception concerns selected text; without any, a sensitive label settles the
    // matter.
    if (!selectedTextAvailable) {
        return Decision::sensitiveField(std::move(*label), DecisionSource::focusedElement);
    }
    // isEditable has three states. A known false means read-only and a known true means editable;
    // when it is absent the role decides, so "AXTextArea" counts as editable and "AXStaticText" as
    // read-only. With the role absent as well, the element is not taken as read-only and the
    // refusal stands.
    const bool readOnly =
        focusedElement.isEditable == false || (!focusedElement.isEditable && focusedElement.role &&
                                               !listContains(kEditableRoles, *focusedElement.role));
    if (bundleIdentifier && readOnly &&
        listContains(kReadOnlySlackIds, asciiLower(*bundleIdentifier))) {
        return Decision::allowed();
    }
    return Decision::sensitiveField(std::move(*label), DecisionSource::selectedTextSource);
}

namespace {

std::string messageFor(const Decision& decision) {
    switch (decision.kind) {
    case Decision::Kind::blockedApplication:
        return decision.name + " is blocked for privacy.";
    case Decision::Kind::secureField:
        return decision.source == DecisionSource::selectedTextSource
                   ? "Murla does not read selected text from secure fields."
                   : "Murla does not read focused secure text fields.";
    case Decision::Kind::sensitiveField:
        return decision.source == DecisionSource::selectedTextSource
                   ? "Murla skipped selected text from a sensitive field: " + decision.label + "."
                   : "Murla skipped a sensitive focused field: " + decision.label + ".";
    case Decision::Kind::allowed:
        break;
    }
    // Reached for an allowed decision, which has nothing to refuse and so gives an empty message.
    return {};
}

} // namespace

// The message is built from decision_, not from the parameter, which has been moved from by then.
// This relies on decision_ being declared before message_ in the class, since members are
// initialised in declaration order. Keeping the text as a member lets what() return a pointer that
// lives as long as the error.
SensitiveContentError::SensitiveContentError(SensitiveContentPolicy::Decision decision)
    : decision_(std::move(decision)), message_(messageFor(decision_)) {}

} // namespace murla
