// A consent ticked for one set of legal documents does not carry over to newer ones, wherever the
// configuration is loaded from.

#include "app/state/StateFixture.hpp"
#include "support/account/LegalDocuments.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

AuthConfigResponse configWithTerms(const char* termsVersion) {
    AuthLegalDocuments documents = test::legalDocumentsInForce(termsVersion);
    documents.contentHash = Text("hash");
    return test::signInConfigWith(documents);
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
