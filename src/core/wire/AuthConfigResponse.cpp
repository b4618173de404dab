/*
 * Maps the published sign-in configuration between JSON and its records, working from the outer
 * response down into the nested provider, legal and launch-gate records through their own
 * converters. Each toJson and fromJson pair must agree on key names and on which fields are
 * optional. The readiness test is separate from decoding, so a document set that fails it still
 * decodes and can be inspected.
 */
#include "core/wire/AuthConfigResponse.hpp"

#include "base/JsonCoding.hpp"
#include "base/Uri.hpp"

namespace murla {

// All six conditions must hold, so documents that are effective but not enforced give false, as
// does a default-constructed record, whose two flags start out false. The subprocessors link,
// issue date and content hash play no part, so their absence never blocks acceptance.
bool AuthLegalDocuments::isReadyForAcceptance() const {
    return effective && acceptanceEnforced && isHttpsUri(termsURL.view()) &&
           isHttpsUri(privacyURL.view()) && !termsVersion.empty() && !privacyPolicyVersion.empty();
}

OrderedJson toJson(const ClerkAuthProviderConfig& config) {
    OrderedJson json = OrderedJson::object();
    putOptional(json, "provider", config.provider);
    putOptional(json, "publishable_key", config.publishableKey);
    putOptional(json, "frontend_api_url", config.frontendAPIURL);
    putOptional(json, "issuer", config.issuer);
    putOptional(json, "jwks_url", config.jwksURL);
    putOptional(json, "auth_domain", config.authDomain);
    putOptional(json, "session_token_secret_set", config.sessionTokenSecretSet);
    putOptional(json, "configured", config.configured);
    return json;
}

// Every field is read as optional, so a partly filled provider block still decodes. The optional
// flags keep a missing value distinct from an explicit false, a difference the plain bool fields
// of the other records cannot express.
void fromJson(const JsonReader& reader, ClerkAuthProviderConfig& config) {
    config.provider = reader.optionalText("provider");
    config.publishableKey = reader.optionalText("publishable_key");
    config.frontendAPIURL = reader.optionalText("frontend_api_url");
    config.issuer = reader.optionalText("issuer");
    config.jwksURL = reader.optionalText("jwks_url");
    config.authDomain = reader.optionalText("auth_domain");
    config.sessionTokenSecretSet = reader.optionalBool("session_token_secret_set");
    config.configured = reader.optionalBool("configured");
}

OrderedJson toJson(const AuthProvidersConfig& providers) {
    OrderedJson json = OrderedJson::object();
    putOptional(json, "clerk", providers.clerk);
    return json;
}

// Only the "clerk" entry is read, so settings published for another provider are not kept and
// would not reappear on encoding.
void fromJson(const JsonReader& reader, AuthProvidersConfig& providers) {
    providers.clerk = reader.optional<ClerkAuthProviderConfig>("clerk");
}

OrderedJson toJson(const AuthLegalDocuments& documents) {
    OrderedJson json = OrderedJson::object();
    json["terms_url"] = documents.termsURL.str();
    json["privacy_url"] = documents.privacyURL.str();
    putOptional(json, "subprocessors_url", documents.subprocessorsURL);
    json["terms_version"] = documents.termsVersion.str();
    json["privacy_policy_version"] = documents.privacyPolicyVersion.str();
    putOptional(json, "issued_at", documents.issuedAt);
    putOptional(json, "content_hash", documents.contentHash);
    json["effective"] = documents.effective;
    json["acceptance_enforced"] = documents.acceptanceEnforced;
    return json;
}

// The links and versions are required but taken as plain text: an http link or an empty version is
// accepted here and rejected only by isReadyForAcceptance.
void fromJson(const JsonReader& reader, AuthLegalDocuments& documents) {
    documents.termsURL = reader.requireText("terms_url");
    documents.privacyURL = reader.requireText("privacy_url");
    documents.subprocessorsURL = reader.optionalText("subprocessors_url");
    documents.termsVersion = reader.requireText("terms_version");
    documents.privacyPolicyVersion = reader.requireText("privacy_policy_version");
    documents.issuedAt = reader.optionalText("issued_at");
    documents.contentHash = reader.optionalText("content_hash");
    documents.effective = reader.requireBool("effective");
    documents.acceptanceEnforced = reader.requireBool("acceptance_enforced");
}

// The reasons array is written even when empty, which matches the decoder reading it as a required
// key.
OrderedJson toJson(const AuthProviderLaunchGate& gate) {
    OrderedJson json = OrderedJson::object();
    json["open"] = gate.open;
    json["reasons"] = jsonTextArray(gate.reasons);
    return json;
}

void fromJson(const JsonReader& reader, AuthProviderLaunchGate& gate) {
    gate.open = reader.requireBool("open");
    gate.reasons = reader.requireTextArray("reasons");
}

// This "configured" is the response's own flag, separate from the optional one inside the provider
// block. The two are encoded independently and nothing here reconciles them.
OrderedJson toJson(const AuthConfigResponse& response) {
    OrderedJson json = OrderedJson::object();
    json["provider"] = response.provider.str();
    json["configured"] = response.configured;
    putOptional(json, "providers", response.providers);
    json["dev_cloud_sessions_enabled"] = response.devCloudSessionsEnabled;
    putOptional(json, "dev_token_format", response.devTokenFormat);
    putOptional(json, "legal_documents", response.legalDocuments);
    putOptional(json, "provider_launch_gate", response.providerLaunchGate);
    return json;
}

// The nested blocks are optional as a whole but strict inside: a response may omit
// "legal_documents", yet if the block is present its required keys are read as required. A new
// server field belongs among the optional reads if older responses must still decode.
void fromJson(const JsonReader& reader, AuthConfigResponse& response) {
    response.provider = reader.requireText("provider");
    response.configured = reader.requireBool("configured");
    response.providers = reader.optional<AuthProvidersConfig>("providers");
    response.devCloudSessionsEnabled = reader.requireBool("dev_cloud_sessions_enabled");
    response.devTokenFormat = reader.optionalText("dev_token_format");
    response.legalDocuments = reader.optional<AuthLegalDocuments>("legal_documents");
    response.providerLaunchGate = reader.optional<AuthProviderLaunchGate>("provider_launch_gate");
}

} // namespace murla
