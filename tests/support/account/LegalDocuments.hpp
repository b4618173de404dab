#pragma once

// Legal documents as the sign-in service publishes them once they are in force, and a sign-in
// configuration that carries them with sign-in open: where the consent and sign-in tests start.

#include "core/wire/AuthConfigResponse.hpp"

#include <utility>

namespace murla::test {

inline AuthLegalDocuments legalDocumentsInForce(const char* termsVersion = "1",
                                                const char* privacyPolicyVersion = "1") {
    AuthLegalDocuments documents;
    documents.termsURL = Text("https://murla.app/terms");
    documents.privacyURL = Text("https://murla.app/privacy");
    documents.termsVersion = Text(termsVersion);
    documents.privacyPolicyVersion = Text(privacyPolicyVersion);
    documents.effective = true;
    documents.acceptanceEnforced = true;
    return documents;
}

inline AuthConfigResponse signInConfigWith(AuthLegalDocuments documents = legalDocumentsInForce()) {
    AuthConfigResponse config;
    config.legalDocuments = std::move(documents);
    config.providerLaunchGate = AuthProviderLaunchGate{true, {}};
    return config;
}

} // namespace murla::test
