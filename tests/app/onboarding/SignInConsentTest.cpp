// A consent ticked for one set of legal documents does not carry over to newer ones, wherever the
// configuration is loaded from.

#include "app/state/StateFixture.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

AuthConfigResponse configWithTerms(const char* termsVersion) {
    AuthLegalDocuments documents;
    documents.termsURL = Text("https://murla.app/terms");
    documents.privacyURL = Text("https://murla.app/privacy");
    documents.termsVersion = Text(termsVersion);
    documents.privacyPolicyVersion = Text("1");
    documents.contentHash = Text("hash");
    documents.effective = true;
    documents.acceptanceEnforced = true;
    AuthConfigResponse config;
    config.legalDocuments = documents;
    config.providerLaunchGate = AuthProviderLaunchGate{true, {}};
    return config;
}

class SignInConsentTest : public ::testing::Test, protected test::StateFixture {};

TEST_F(SignInConsentTest, NewDocumentsClearTheConsentAndAnIdenticalReloadKeepsIt) {
    auto& s = make();
    s.authConfig.set(configWithTerms("2026-01"));
    s.clerkConsentAccepted.set(true);

    s.authConfig.set(configWithTerms("2026-01"));
    EXPECT_TRUE(s.clerkConsentAccepted.value()) << "the same documents loaded again";

    s.authConfig.set(configWithTerms("2026-02"));
    EXPECT_FALSE(s.clerkConsentAccepted.value());

    s.clerkConsentAccepted.set(true);
    auto withoutDocuments = configWithTerms("2026-02");
    withoutDocuments.legalDocuments.reset();
    s.authConfig.set(withoutDocuments);
    EXPECT_FALSE(s.clerkConsentAccepted.value());
}

} // namespace
} // namespace murla
