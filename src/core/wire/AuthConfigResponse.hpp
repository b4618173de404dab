#pragma once

// The sign-in configuration the API publishes: the provider and whether it is configured, the
// public settings of the hosted sign-in service, the development-session flags, the legal
// documents a user accepts when signing in, and the provider's launch gate. Values are carried as
// the server sends them; the only judgement made here is whether the legal documents can be
// accepted.

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"

#include <optional>
#include <vector>

namespace murla {

struct ClerkAuthProviderConfig {
    std::optional<Text> provider{};
    std::optional<Text> publishableKey{};
    std::optional<Text> frontendAPIURL{};
    std::optional<Text> issuer{};
    std::optional<Text> jwksURL{};
    std::optional<Text> authDomain{};
    std::optional<bool> sessionTokenSecretSet{}; // only the flag travels, never the secret
    std::optional<bool> configured{};            // absent counts as not configured

    bool operator==(const ClerkAuthProviderConfig&) const = default;
};

struct AuthProvidersConfig {
    std::optional<ClerkAuthProviderConfig> clerk{};

    bool operator==(const AuthProvidersConfig&) const = default;
};

struct AuthLegalDocuments {
    Text termsURL;
    Text privacyURL;
    std::optional<Text> subprocessorsURL{};
    Text termsVersion;
    Text privacyPolicyVersion;
    std::optional<Text> issuedAt{};    // server text; never parsed
    std::optional<Text> contentHash{}; // server text; never checked
    bool effective = false;
    bool acceptanceEnforced = false;

    bool operator==(const AuthLegalDocuments&) const = default;

    // The documents are in effect and enforced, both links are https URLs (lower-case scheme)
    // and both versions are non-empty. Nothing is trimmed: a version of spaces passes.
    bool isReadyForAcceptance() const;
};

struct AuthProviderLaunchGate {
    bool open = false;
    std::vector<Text> reasons{}; // in the server's order; may be empty

    bool operator==(const AuthProviderLaunchGate&) const = default;
};

struct AuthConfigResponse {
    Text provider;
    bool configured = false;
    std::optional<AuthProvidersConfig> providers{};
    bool devCloudSessionsEnabled = false;
    std::optional<Text> devTokenFormat{};
    std::optional<AuthLegalDocuments> legalDocuments{};
    std::optional<AuthProviderLaunchGate> providerLaunchGate{};

    bool operator==(const AuthConfigResponse&) const = default;
};

OrderedJson toJson(const ClerkAuthProviderConfig& config);
void fromJson(const JsonReader& reader, ClerkAuthProviderConfig& config);
OrderedJson toJson(const AuthProvidersConfig& providers);
void fromJson(const JsonReader& reader, AuthProvidersConfig& providers);
OrderedJson toJson(const AuthLegalDocuments& documents);
void fromJson(const JsonReader& reader, AuthLegalDocuments& documents);
OrderedJson toJson(const AuthProviderLaunchGate& gate);
void fromJson(const JsonReader& reader, AuthProviderLaunchGate& gate);
OrderedJson toJson(const AuthConfigResponse& response);
void fromJson(const JsonReader& reader, AuthConfigResponse& response);

} // namespace murla
