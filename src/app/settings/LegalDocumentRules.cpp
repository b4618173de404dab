/*
 * Decides which legal links show, which of them open, and whether consent can be given or kept.
 * Two tests build on each other: a usable address gets its title shown, and only an openable one,
 * which must also be https, can be followed. Both content functions need the terms and privacy
 * addresses to be usable as a pair before they show any link.
 */
#include "app/settings/LegalDocumentRules.hpp"

#include "base/Uri.hpp"

namespace murla {

namespace {

LegalLink linkTo(std::string title, const Text& address) {
    return LegalLink{.title = std::move(title),
                     .address = address.str(),
                     .openable = isOpenableLegalAddress(address.view())};
}

bool hasUsableMainAddresses(const AuthLegalDocuments& documents) {
    return isUsableLegalAddress(documents.termsURL.view()) &&
           isUsableLegalAddress(documents.privacyURL.view());
}

} // namespace

bool isUsableLegalAddress(std::string_view address) {
    // An empty string is itself a valid URI reference by the standard, so parsing alone would not
    // rule it out.
    return !address.empty() && parseUriReference(address).has_value();
}

bool isOpenableLegalAddress(std::string_view address) {
    return isUsableLegalAddress(address) && isHttpsUri(address);
}

CanonicalLegalLinksContent canonicalLegalLinks(const std::optional<AuthLegalDocuments>& documents,
                                               bool loadFailed) {
    CanonicalLegalLinksContent content;
    // One bad main address counts like missing documents, even when the other is good. With a
    // usable pair, loadFailed has no effect.
    if (!documents || !hasUsableMainAddresses(*documents)) {
        if (loadFailed) {
            content.caption = kLegalLinksUnavailableText;
        }
        return content;
    }
    content.showsLinks = true;
    content.links.push_back(linkTo("Terms", documents->termsURL));
    content.links.push_back(linkTo("Privacy Policy", documents->privacyURL));
    // Optional, unlike the main pair: a missing or unusable address drops this link alone.
    if (documents->subprocessorsURL && isUsableLegalAddress(documents->subprocessorsURL->view())) {
        content.links.push_back(linkTo("Subprocessors", *documents->subprocessorsURL));
    }
    return content;
}

LegalAcceptanceContent legalAcceptance(const std::optional<AuthLegalDocuments>& documents) {
    LegalAcceptanceContent content;
    if (!documents) {
        return content;
    }
    // Readiness sets the checkbox and the notice as opposites but not the links, so documents that
    // are not ready can still be read.
    const bool ready = documents->isReadyForAcceptance();
    content.checkboxEnabled = ready;
    content.showsNotReadyNotice = !ready;
    if (hasUsableMainAddresses(*documents)) {
        content.showsLinks = true;
        content.terms = linkTo("Terms", documents->termsURL);
        content.privacy = linkTo("Privacy", documents->privacyURL);
    }
    return content;
}

bool legalConsentCarriesOver(const std::optional<AuthLegalDocuments>& before,
                             const std::optional<AuthLegalDocuments>& after) {
    // None on both sides means nothing changed, so consent holds; documents that appear or vanish
    // end it.
    if (!before || !after) {
        return !before && !after;
    }
    // Addresses are not compared: a document that only moved keeps the consent.
    return before->termsVersion == after->termsVersion &&
           before->privacyPolicyVersion == after->privacyPolicyVersion &&
           before->contentHash == after->contentHash;
}

} // namespace murla
