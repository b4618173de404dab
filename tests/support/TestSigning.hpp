#pragma once

// Signing keys made at test time, so no private key is ever committed.

#include "base/Bytes.hpp"

#include <memory>
#include <string_view>

namespace murla::test {

class Ed25519TestKey {
public:
    Ed25519TestKey(); // a fresh random key pair
    ~Ed25519TestKey();
    Ed25519TestKey(const Ed25519TestKey&) = delete;
    Ed25519TestKey& operator=(const Ed25519TestKey&) = delete;

    Bytes rawPublicKey() const;                 // 32 bytes
    Bytes sign(std::string_view message) const; // 64 bytes

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ECDSA P-256 with SHA-256.
class P256TestKey {
public:
    P256TestKey(); // a fresh random key pair
    ~P256TestKey();
    P256TestKey(const P256TestKey&) = delete;
    P256TestKey& operator=(const P256TestKey&) = delete;

    Bytes uncompressedPoint() const; // 65 bytes: 0x04 ‖ X ‖ Y
    Bytes rawPublicKey() const;      // 64 bytes: X ‖ Y
    Bytes signDer(std::string_view message) const;
    // The 64-byte r ‖ s form of a DER signature.
    static Bytes rawSignatureFromDer(const Bytes& der);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace murla::test
