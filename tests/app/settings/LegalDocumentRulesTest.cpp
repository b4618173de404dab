// Which legal links show, which open, what the consent controls allow, and when a consent stops
// counting.

#include "app/settings/LegalDocumentRules.hpp"
#include "support/account/LegalDocuments.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

// Baseline that passes every check, so each test can break one property and attribute the result
// to it. The hash is set here because the consent test later changes it and removes it.
AuthLegalDocuments readyLegalDocuments() {
    AuthLegalDocuments documents = test::legalDocumentsInForce("2026-01", "2026-02");
    documents.contentHash = Text("abc");
    return documents;
}

TEST(LegalDocumentRules, LinksShowForUsableAddressesAndOpenOnlyExactHttps) {
    EXPECT_FALSE(canonicalLegalLinks(std::nullopt).showsLinks);

    auto documents = readyLegalDocuments();
    auto content = canonicalLegalLinks(documents);
    ASSERT_TRUE(content.showsLinks);
    ASSERT_EQ(content.links.size(), 2U);
    EXPECT_EQ(content.links[0], (LegalLink{"Terms", "https://murla.app/terms", true}));
    EXPECT_EQ(content.links[1], (LegalLink{"Privacy Policy", "https://murla.app/privacy", true}));

    // An empty subprocessors address merely leaves out the third link. The empty terms address
    // further down is stricter and hides the whole row, even though the other addresses are still
    // usable.
    documents.subprocessorsURL = Text("");
    EXPECT_EQ(canonicalLegalLinks(documents).links.size(), 2U) << "an empty address is no link";
    documents.subprocessorsURL = Text("https://murla.app/subprocessors");
    ASSERT_EQ(canonicalLegalLinks(documents).links.size(), 3U);
    EXPECT_EQ(canonicalLegalLinks(documents).links[2].title, "Subprocessors");

    documents.termsURL = Text("");
    EXPECT_FALSE(canonicalLegalLinks(documents).showsLinks) << "loading text instead";

    struct Case {
        const char* address;
        bool usable;
        bool openable;
    };
    const std::vector<Case> cases{
        {"https://murla.app/terms", true, true},
        {"HTTPS://murla.app/terms", true, false},
        {"http://murla.app/terms", true, false},
        {"file:///etc/passwd", true, false},
        {"javascript:alert(1)", true, false},
        {"terms", true, false},
        {"", false, false},
        {"https://murla.app/a b", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(isUsableLegalAddress(c.address), c.usable);
        EXPECT_EQ(isOpenableLegalAddress(c.address), c.openable);
    }
    // A usable address of another scheme is shown, not opened.
    documents = readyLegalDocuments();
    documents.termsURL = Text("file:///etc/passwd");
    content = canonicalLegalLinks(documents);
    ASSERT_TRUE(content.showsLinks);
    EXPECT_FALSE(content.links[0].openable);
}

TEST(LegalDocumentRules, AcceptanceControlsFollowReadinessAndUsableAddresses) {
    // Each change edits a fresh copy of the ready documents, passed as an optional so that a case
    // can also take the documents away altogether.
    struct Case {
        const char* name;
        std::function<void(std::optional<AuthLegalDocuments>&)> change;
        bool checkbox;
        bool links;
        bool notice;
    };
    // Across these rows the notice appears exactly when documents exist but the checkbox is off;
    // with no documents at all, everything stays hidden. Links depend on the addresses alone, so
    // documents that are not effective still show them. An http terms address keeps the links but
    // blocks acceptance, while an empty one removes the links too.
    const std::vector<Case> cases{
        {"no documents", [](auto& d) { d.reset(); }, false, false, false},
        {"ready", [](auto&) {}, true, true, false},
        {"not effective", [](auto& d) { d->effective = false; }, false, true, true},
        {"acceptance not enforced", [](auto& d) { d->acceptanceEnforced = false; }, false, true,
         true},
        {"terms not https", [](auto& d) { d->termsURL = Text("http://murla.app/terms"); }, false,
         true, true},
        {"empty terms address", [](auto& d) { d->termsURL = Text(""); }, false, false, true},
        {"no privacy version", [](auto& d) { d->privacyPolicyVersion = Text(""); }, false, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<AuthLegalDocuments> documents = readyLegalDocuments();
        c.change(documents);
        const LegalAcceptanceContent content = legalAcceptance(documents);
        EXPECT_EQ(content.checkboxEnabled, c.checkbox);
        EXPECT_EQ(content.showsLinks, c.links);
        EXPECT_EQ(content.showsNotReadyNotice, c.notice);
        // The titles are checked only where links show. The second one is the shorter "Privacy"
        // here, not the "Privacy Policy" of the link list.
        if (c.links) {
            EXPECT_EQ(content.terms.title, "Terms");
            EXPECT_EQ(content.privacy.title, "Privacy");
        }
    }
}

TEST(LegalDocumentRules, AConsentCountsOnlyForTheDocumentsItWasGivenFor) {
    const auto documents = readyLegalDocuments();
    EXPECT_TRUE(legalConsentCarriesOver(documents, documents));
    auto reloaded = documents;
    // A new issue time and a new terms address do not change what was agreed to, so a reload that
    // alters just these must keep the user's consent.
    reloaded.issuedAt = Text("2026-12-14T00:00:00Z");
    reloaded.termsURL = Text("https://murla.app/terms?v=2");
    EXPECT_TRUE(legalConsentCarriesOver(documents, reloaded)) << "same identity";

    // Either version or the content hash changing makes the documents different ones. The last
    // case shows that a missing hash does not match a known one: going from "abc" to none also
    // ends the consent.
    for (auto change : std::vector<std::function<void(AuthLegalDocuments&)>>{
             [](auto& d) { d.termsVersion = Text("2026-03"); },
             [](auto& d) { d.privacyPolicyVersion = Text("2026-03"); },
             [](auto& d) { d.contentHash = Text("def"); },
             [](auto& d) { d.contentHash.reset(); },
         }) {
        auto newer = documents;
        change(newer);
        EXPECT_FALSE(legalConsentCarriesOver(documents, newer));
    }
    // Losing or gaining the documents ends a consent, but absent on both sides counts as
    // unchanged.
    EXPECT_FALSE(legalConsentCarriesOver(documents, std::nullopt));
    EXPECT_FALSE(legalConsentCarriesOver(std::nullopt, documents));
    EXPECT_TRUE(legalConsentCarriesOver(std::nullopt, std::nullopt));
}

} // namespace
} // namespace murla
