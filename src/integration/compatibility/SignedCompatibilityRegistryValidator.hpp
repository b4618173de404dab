#pragma once

// Accepting a compatibility registry that arrives signed: genuine under a trusted, unrevoked key,
// within the schema, fresh, not older than what the caller already has, meant for this
// application version and made of well-formed rules. The trust store comes from the caller's
// configuration; no key is built in.

#include "base/Bytes.hpp"
#include "base/Dates.hpp"
#include "integration/compatibility/CompatibilityRegistry.hpp"
#include "integration/compatibility/RegistrySchemaGuard.hpp"
#include "integration/compatibility/RegistryValidationError.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace murla {

struct SignedRegistryEnvelope {
    std::string keyID;
    Bytes payload;      // the registry JSON exactly as signed
    Bytes signatureDER; // ECDSA P-256 / SHA-256, ASN.1 DER SEQUENCE { r, s }

    SignedRegistryEnvelope(std::string keyID, Bytes payload, Bytes signatureDER)
        : keyID(std::move(keyID)), payload(std::move(payload)),
          signatureDER(std::move(signatureDER)) {}

    bool operator==(const SignedRegistryEnvelope&) const = default;
};

struct RegistryTrustStore {
    // Raw P-256 public keys: 64 bytes, big-endian X then Y, without the 0x04 point prefix.
    std::map<std::string, Bytes> publicKeys;
    // Refused whether or not the key is still listed above.
    std::set<std::string> revokedKeyIDs;

    RegistryTrustStore(std::map<std::string, Bytes> publicKeys, std::set<std::string> revokedKeyIDs)
        : publicKeys(std::move(publicKeys)), revokedKeyIDs(std::move(revokedKeyIDs)) {}

    bool operator==(const RegistryTrustStore&) const = default;
};

struct SignedCompatibilityRegistryValidator {
    // An issue time this far ahead of the caller's clock is still accepted.
    static constexpr std::chrono::seconds kIssuedAtTolerance{300};

    std::int64_t supportedSchemaVersion;
    RegistryTrustStore trustStore;

    SignedCompatibilityRegistryValidator(std::int64_t supportedSchemaVersion,
                                         RegistryTrustStore trustStore)
        : supportedSchemaVersion(supportedSchemaVersion), trustStore(std::move(trustStore)) {}

    // The decoded registry, or RegistryValidationError at the first failing check; a payload
    // that is not JSON (or whose top level is a bare value) throws the parser's DecodingError.
    // `currentVersion` is the configVersion the caller accepted last, if any.
    CompatibilityRegistry validate(const SignedRegistryEnvelope& envelope,
                                   std::optional<std::int64_t> currentVersion,
                                   std::string_view murlaVersion, Timestamp now) const;

    static bool validRule(const CompatibilityRule& rule);
    // A present bound must parse; two present bounds must not be crossed.
    static bool validVersionBounds(const std::optional<Text>& minimum,
                                   const std::optional<Text>& maximum);
};

} // namespace murla
