#pragma once

// The on-disk form of the encrypted stores: AES-256-GCM over a JSON plaintext, with the nonce,
// ciphertext and tag as Base64 fields beside a version and an algorithm name. Each store passes
// an associated-data constant of its own, so one store's file never opens as the other's.

#include "base/Bytes.hpp"
#include "base/JsonFwd.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace murla {

struct EncryptedEnvelope {
    static constexpr std::int64_t kVersion = 1;
    static constexpr std::string_view kAlgorithm = "AES.GCM.256";

    std::int64_t version = kVersion;
    std::string algorithm = std::string(kAlgorithm);
    std::string nonce;      // Base64
    std::string ciphertext; // Base64
    std::string tag;        // Base64

    bool operator==(const EncryptedEnvelope&) const = default;

    // Seals with a fresh random nonce. `key` must be 32 bytes.
    static EncryptedEnvelope seal(const Bytes& key, std::string_view plaintext,
                                  std::string_view associatedData);

    bool isCurrentFormat() const { return version == kVersion && algorithm == kAlgorithm; }

    // A field that is not Base64 throws DecodingError "Invalid base64 envelope field."; a nonce or
    // tag of the wrong size throws crypto::CryptoError; a wrong key or altered content throws
    // crypto::AuthenticationFailure.
    std::string open(const Bytes& key, std::string_view associatedData) const;
};

// Keys in the order version, algorithm, nonce, ciphertext, tag; all required.
OrderedJson toJson(const EncryptedEnvelope& envelope);
void fromJson(const JsonReader& reader, EncryptedEnvelope& envelope);

} // namespace murla
