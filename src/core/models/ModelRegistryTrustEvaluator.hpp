#pragma once

// Verification of the model list the API serves. A list is accepted only when it carries an
// Ed25519 signature, made with a key the application trusts, over the canonical form of its
// content, and when the digest its signature block states matches that form. The caller merges
// the verified entries with the built-in list, or falls back to the built-in list alone and shows
// the error's message.
//
// No signing key is built into the program: the trusted key is configuration (see
// `configured`). Without one, every served list is refused and the built-in list stays in use.

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "core/wire/ModelRegistry.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

struct ModelRegistryTrustAnchor {
    std::string keyID;     // matched exactly, letter case included, against the block's key id
    std::string algorithm; // "ed25519"
    std::string publicKeyBase64; // standard Base64 of the 32-byte raw Ed25519 public key

    bool operator==(const ModelRegistryTrustAnchor&) const = default;
};

// The part of a served list that the signature covers.
struct ModelRegistrySignedPayload {
    std::int64_t schemaVersion = 0;
    Text generatedAt; // as received: the signer signed the text, not a date
    std::vector<ModelRegistryEntry> models{};

    bool operator==(const ModelRegistrySignedPayload&) const = default;
};

OrderedJson toJson(const ModelRegistrySignedPayload& payload);
void fromJson(const JsonReader& reader, ModelRegistrySignedPayload& payload);

class ModelRegistryTrustError : public std::exception {
public:
    enum class Case {
        unsupportedSignatureAlgorithm,
        unknownKeyID,
        invalidPublicKey,
        payloadHashMismatch,
        missingSignature,
        invalidSignatureEncoding,
        invalidSignature,
        canonicalPayloadEncodingFailed,
    };

    static ModelRegistryTrustError unsupportedSignatureAlgorithm(std::string algorithm);
    static ModelRegistryTrustError unknownKeyID(std::string keyID);
    static ModelRegistryTrustError invalidPublicKey(std::string keyID);
    static ModelRegistryTrustError payloadHashMismatch(std::string expected, std::string actual);
    static ModelRegistryTrustError missingSignature();
    static ModelRegistryTrustError invalidSignatureEncoding();
    static ModelRegistryTrustError invalidSignature();
    static ModelRegistryTrustError canonicalPayloadEncodingFailed();

    Case errorCase() const { return case_; }
    // The algorithm name or key id of the first three cases, the stated digest of a mismatch.
    const std::string& detail() const { return detail_; }
    // The computed digest of a mismatch.
    const std::string& actual() const { return actual_; }

    std::string userMessage() const;
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const ModelRegistryTrustError& other) const {
        return case_ == other.case_ && detail_ == other.detail_ && actual_ == other.actual_;
    }

private:
    explicit ModelRegistryTrustError(Case errorCase, std::string detail = {},
                                     std::string actual = {});

    Case case_;
    std::string detail_;
    std::string actual_;
    std::string message_;
};

// The bytes the signature covers: schema version, generation time as received and the entries in
// the served order, as compact UTF-8 JSON with the keys of every object sorted and "/" left
// unescaped. Throws ModelRegistryTrustError (canonicalPayloadEncodingFailed) when a text is not
// valid UTF-8.
std::string canonicalSignedPayloadData(const ModelRegistryResponse& response);

struct ModelRegistryTrustEvaluator {
    static constexpr std::string_view ed25519Algorithm = "ed25519";

    std::vector<ModelRegistryTrustAnchor> anchors{}; // tried in this order

    // The evaluator for the configured signing key: one Ed25519 anchor when both the key id and
    // the public key are given and not empty, otherwise none (which refuses every list).
    static ModelRegistryTrustEvaluator configured(std::string_view keyID,
                                                  std::string_view publicKeyBase64);

    // The response's entries, unchanged and in order, once every check has passed. Keeps no
    // state; throws ModelRegistryTrustError at the first failing check.
    std::vector<ModelRegistryEntry> verifiedModels(const ModelRegistryResponse& response) const;

    bool operator==(const ModelRegistryTrustEvaluator&) const = default;
};

} // namespace murla
