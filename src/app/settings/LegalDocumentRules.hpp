#pragma once

// What the legal-document links and the consent controls show for the documents the API
// publishes, and when a consent stops counting.
//
// The addresses come from the server. One that parses is shown as a link, but only an address
// whose scheme is exactly "https" is ever opened: any other (a file, a script, "HTTPS:") shows
// its title as plain text.

#include "core/wire/AuthConfigResponse.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

inline constexpr std::string_view kLegalLinksLoadingText =
    "Loading the current legal document links\u2026";
inline constexpr std::string_view kLegalLinksUnavailableText =
    "The current legal document links could not be loaded.";
inline constexpr std::string_view kLegalConsentLabel = "I\u2019m 18+ and accept";
inline constexpr std::string_view kLegalConsentAccessibleName =
    "I\u2019m 18+ and accept Terms and Privacy";
inline constexpr std::string_view kLegalConsentPlainDocuments = "Terms & Privacy";
inline constexpr std::string_view kLegalDocumentsNotReadyNotice =
    "Cloud signup is not open because the current documents are not effective.";

// A non-empty address that parses as a URI reference.
bool isUsableLegalAddress(std::string_view address);
// A usable address with the scheme "https", exactly as written.
bool isOpenableLegalAddress(std::string_view address);

struct LegalLink {
    std::string title;
    std::string address;
    // False: the title shows as plain text and nothing opens.
    bool openable = false;

    bool operator==(const LegalLink&) const = default;
};

struct CanonicalLegalLinksContent {
    // False: the caption shows instead.
    bool showsLinks = false;
    // The loading text, or once a load has failed, the text that says so.
    std::string_view caption = kLegalLinksLoadingText;
    // "Terms", "Privacy Policy" and, with a usable address, "Subprocessors".
    std::vector<LegalLink> links;

    bool operator==(const CanonicalLegalLinksContent&) const = default;
};

// `loadFailed`: the last fetch of the documents failed; documents fetched earlier still show.
CanonicalLegalLinksContent canonicalLegalLinks(const std::optional<AuthLegalDocuments>& documents,
                                               bool loadFailed = false);

struct LegalAcceptanceContent {
    bool checkboxEnabled = false;
    // "Terms" & "Privacy" as links; else the plain text "Terms & Privacy".
    bool showsLinks = false;
    LegalLink terms;
    LegalLink privacy;
    // The orange notice under the row.
    bool showsNotReadyNotice = false;

    bool operator==(const LegalAcceptanceContent&) const = default;
};

LegalAcceptanceContent legalAcceptance(const std::optional<AuthLegalDocuments>& documents);

// Whether a consent given while `before` was current still holds under `after`: only when both
// name the same documents (terms version, privacy policy version and content hash).
bool legalConsentCarriesOver(const std::optional<AuthLegalDocuments>& before,
                             const std::optional<AuthLegalDocuments>& after);

} // namespace murla
