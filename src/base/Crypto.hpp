#pragma once

// Cryptography on OpenSSL 3 (EVP): digests, authenticated encryption, signature verification,
// secure random bytes and strict Base64.

#include "base/Bytes.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace murla::crypto {

class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// AES-GCM open failed: wrong key, tampered ciphertext, tag or associated data, or a box too short.
class AuthenticationFailure : public CryptoError {
public:
    AuthenticationFailure() : CryptoError("authentication failed") {}
};

Bytes sha256(std::string_view data);
Bytes sha256(const Bytes& data);
// Lower-case hex, 64 characters.
std::string sha256Hex(std::string_view data);
std::string sha256Hex(const Bytes& data);
// Streams the file; throws std::system_error when it cannot be read.
std::string sha256HexOfFile(const std::filesystem::path& path);

// Incremental SHA-256.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, std::size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    Bytes finish();
    std::string finishHex();

private:
    struct Impl;
    Impl* impl_;
};

inline constexpr std::size_t kAesGcmKeySize = 32;
inline constexpr std::size_t kAesGcmNonceSize = 12;
inline constexpr std::size_t kAesGcmTagSize = 16;

// AES-256-GCM with a fresh random 12-byte nonce. Returns nonce ‖ ciphertext ‖ 16-byte tag (the
// "combined" box layout). A key that is not 32 bytes throws CryptoError.
Bytes aesGcmSeal(const Bytes& key, const Bytes& plaintext, const Bytes& associatedData = {});
// Opens a combined box; any mismatch throws AuthenticationFailure, never returns garbage.
Bytes aesGcmOpen(const Bytes& key, const Bytes& combined, const Bytes& associatedData = {});

// Ed25519 over the message bytes with a raw 32-byte public key and a 64-byte signature.
bool verifyEd25519(const Bytes& publicKey, std::string_view message, const Bytes& signature);
// ECDSA P-256 over SHA-256 of the message, with a raw 64-byte X‖Y public key (no 0x04 prefix)
// and an ASN.1 DER signature. Other key or signature shapes are refused.
bool verifyP256(const Bytes& publicKey, std::string_view message, const Bytes& derSignature);

Bytes randomBytes(std::size_t count);

// Standard alphabet with padding.
std::string base64Encode(const Bytes& bytes);
// Strict: padding required, any character outside the alphabet (line breaks included) fails.
std::optional<Bytes> base64Decode(std::string_view text);

} // namespace murla::crypto
