// The sign-in consent follows the legal documents it was given for.

#include "app/settings/LegalDocumentRules.hpp"
#include "app/state/MurlaAppState.hpp"

namespace murla {

// Withdraws a given consent when the configuration changes to documents it does not carry over to.
// A missing configuration counts as having no documents. Consent is only taken away here, never
// granted.
void MurlaAppState::observeLegalDocumentsForConsent() {
    legalDocumentsObserver_ =
        authConfig.observe([this](const std::optional<AuthConfigResponse>& now,
                                  const std::optional<AuthConfigResponse>& before) {
            const auto documentsOf = [](const std::optional<AuthConfigResponse>& config) {
                return config ? config->legalDocuments : std::nullopt;
            };
            // Testing the consent too avoids setting a value that is already false.
            if (!legalConsentCarriesOver(documentsOf(before), documentsOf(now)) &&
                clerkConsentAccepted.value()) {
                clerkConsentAccepted.set(false);
            }
        });
}

} // namespace murla
