/*
 * Pins the crypto helpers to known answers and to the inputs they must refuse. Hashing, decryption
 * and Ed25519 are compared with published vectors, so a mistake shared by both directions of a
 * round trip cannot hide; P-256 uses a key generated by the test. Refusals take different forms:
 * opening a sealed box throws, signature checks return false, and Base64 decoding returns an empty
 * optional.
 */
#include "base/Crypto.hpp"

#include "support/TempDir.hpp"
#include "support/TestSigning.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace murla::crypto {
namespace {

// Reads two digits at a time and ignores an odd last one: "abc" gives the single byte 0xab. Good
// enough for the constants in these tests, not for checking input.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

TEST(Sha256Test, KnownDigests) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& [input, digest] : cases) {
        // The same digest by three routes: from text, from bytes, and from the raw digest encoded
        // separately.
        EXPECT_EQ(sha256Hex(input), digest) << input;
        EXPECT_EQ(sha256Hex(toBytes(input)), digest) << input;
        EXPECT_EQ(hexEncode(sha256(input)), digest) << input;
    }
}

TEST(Sha256Test, StreamingMatchesOneShotAndFiles) {
    // One million 'a': the long published vector, fed in uneven slices.
    const std::string million(1'000'000, 'a');
    Sha256 hasher;
    // 4099 is not a multiple of SHA-256's 64-byte block, so slices end inside blocks and the
    // hasher has to carry the rest over. After 243 full slices the last holds 3,943 bytes; substr
    // cuts it short by itself.
    for (std::size_t offset = 0; offset < million.size(); offset += 4099) {
        hasher.update(std::string_view(million).substr(offset, 4099));
    }
    EXPECT_EQ(hasher.finishHex(),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");

    // A multi-megabyte file that is not a multiple of the read buffer.
    std::string big(5 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        // i * 131 alone repeats every 256 bytes. The second term shifts the pattern every 7,919
        // bytes, so a chunk read twice or in the wrong order would change the digest.
        big[i] = static_cast<char>((i * 131 + i / 7919) & 0xff);
    }
    test::TempDir dir;
    test::writeFileForTest(dir / "big.bin", big);
    test::writeFileForTest(dir / "million.txt", million);
    EXPECT_EQ(sha256HexOfFile(dir / "big.bin"), sha256Hex(big));
    EXPECT_EQ(sha256HexOfFile(dir / "million.txt"),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // A missing file must not pass for an empty one, which has a valid digest of its own.
    EXPECT_THROW(sha256HexOfFile(dir / "missing"), std::system_error);
}

TEST(AesGcmTest, OpensPublishedCiphertext) {
    // The published zero key / zero nonce GCM test case, in our nonce ‖ ciphertext ‖
    // tag layout.
    const Bytes key(32, 0);
    // One line for each part: 12 bytes of nonce, 16 of ciphertext and 16 of tag, 44 in all.
    const Bytes box = fromHex("000000000000000000000000"
                              "cea7403d4d606b6e074ec5d3baf39d18"
                              "d0d1c8a799996bf0265b98b5d48ab919");
    EXPECT_EQ(aesGcmOpen(key, box), Bytes(16, 0));
}

TEST(AesGcmTest, RoundTripsWithFreshNonces) {
    const Bytes key = randomBytes(kAesGcmKeySize);
    const Bytes aad = toBytes("murla.store.v1");
    for (const std::string& plain : {std::string(), std::string("x"), std::string(100'000, 'q')}) {
        const Bytes box = aesGcmSeal(key, toBytes(plain), aad);
        // The box grows by a fixed amount only. Empty text still gives 12 + 0 + 16 = 28 bytes, and
        // opening it checks the tag as usual.
        ASSERT_EQ(box.size(), kAesGcmNonceSize + plain.size() + kAesGcmTagSize);
        EXPECT_EQ(toString(aesGcmOpen(key, box, aad)), plain);
    }
    const Bytes first = aesGcmSeal(key, toBytes("same"));
    const Bytes second = aesGcmSeal(key, toBytes("same"));
    // The same text under the same key must get a different nonce each time: repeating one in GCM
    // reveals relations between the texts and lets tags be forged.
    EXPECT_NE(Bytes(first.begin(), first.begin() + kAesGcmNonceSize),
              Bytes(second.begin(), second.begin() + kAesGcmNonceSize));
}

TEST(AesGcmTest, AnyMismatchIsAnAuthenticationFailure) {
    const Bytes key = randomBytes(kAesGcmKeySize);
    const Bytes aad = toBytes("voice-history");
    const Bytes box = aesGcmSeal(key, toBytes("a private transcript"), aad);

    // One call to aesGcmOpen with a single thing wrong, so each failure has one cause.
    struct Case {
        const char* name;
        Bytes key;
        Bytes box;
        Bytes aad;
    };
    std::vector<Case> cases;
    // One position in each part of the box: the first byte is in the nonce, the next lies in the
    // ciphertext, and the last belongs to the tag.
    for (std::size_t index : {std::size_t{0}, kAesGcmNonceSize + 3, box.size() - 1}) {
        Bytes tampered = box;
        tampered[index] ^= 0x01;
        cases.push_back({"flipped byte", key, tampered, aad});
    }
    Bytes otherKey = key;
    // The length stays right, so this is refused by the tag and not by the check on the key size.
    otherKey[5] ^= 0x80;
    cases.push_back({"wrong key", otherKey, box, aad});
    cases.push_back({"wrong associated data", key, box, toBytes("voice-historY")});
    cases.push_back({"missing associated data", key, box, {}});
    cases.push_back({"truncated tag", key, Bytes(box.begin(), box.end() - 1), aad});
    // 27 bytes is one less than nonce and tag need together, so the lengths have to be checked
    // before the box is split.
    cases.push_back({"shorter than nonce and tag", key, Bytes(27, 0), aad});
    cases.push_back({"empty", key, {}, aad});

    for (const Case& c : cases) {
        EXPECT_THROW(aesGcmOpen(c.key, c.box, c.aad), AuthenticationFailure) << c.name;
    }
    // A key of the wrong length is a mistake by the caller, not a sign of tampering. Both
    // directions refuse it, tried at one byte below and one byte above the required 32.
    EXPECT_THROW(aesGcmSeal(Bytes(31, 1), toBytes("x")), CryptoError);
    EXPECT_THROW(aesGcmOpen(Bytes(33, 1), box, aad), CryptoError);
}

TEST(Ed25519Test, VerifiesRfc8032VectorOne) {
    const Bytes publicKey =
        fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const Bytes signature =
        fromHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
                "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    // The message of this vector is empty, so the signature covers no bytes at all.
    EXPECT_TRUE(verifyEd25519(publicKey, "", signature));

    Bytes flipped = signature;
    flipped[10] ^= 0x01;
    EXPECT_FALSE(verifyEd25519(publicKey, "", flipped));
    EXPECT_FALSE(verifyEd25519(publicKey, "x", signature));
    // Wrong lengths give false like any other bad signature, so callers need no separate handling
    // for them.
    EXPECT_FALSE(verifyEd25519(Bytes(publicKey.begin(), publicKey.end() - 1), "", signature));
    EXPECT_FALSE(verifyEd25519(publicKey, "", Bytes(signature.begin(), signature.end() - 1)));
}

TEST(P256Test, AcceptsDerAndRefusesOtherShapes) {
    const test::P256TestKey signer;
    const std::string payload = R"({"schema_version":1,"rules":[]})";
    const Bytes key = signer.rawPublicKey();
    const Bytes der = signer.signDer(payload);

    EXPECT_TRUE(verifyP256(key, payload, der));

    std::string flippedPayload = payload;
    // Turns the "c" of "schema_version" into "b": one bit of the payload is enough.
    flippedPayload[3] ^= 0x01;
    EXPECT_FALSE(verifyP256(key, flippedPayload, der));
    // The same valid signature in its raw form, so only the encoding can be the reason for
    // refusing it.
    EXPECT_FALSE(verifyP256(key, payload, test::P256TestKey::rawSignatureFromDer(der)));
    // The right key in another form: the function takes the bare 64 bytes of both coordinates,
    // without the prefix byte of an uncompressed point.
    EXPECT_FALSE(verifyP256(signer.uncompressedPoint(), payload, der));
    Bytes flippedSignature = der;
    // The last byte belongs to the second number in the signature, so the DER structure stays
    // readable and the signature check itself has to refuse it.
    flippedSignature.back() ^= 0x01;
    EXPECT_FALSE(verifyP256(key, payload, flippedSignature));
    Bytes trailing = der;
    // The signature in front is still valid. Accepting extra bytes would allow many encodings of
    // one signature.
    trailing.push_back(0);
    EXPECT_FALSE(verifyP256(key, payload, trailing));
    EXPECT_FALSE(verifyP256(test::P256TestKey().rawPublicKey(), payload, der));
    Bytes offCurve = key;
    // Changes the last byte of y while x stays, which takes the point off the curve. Such a key
    // has to be refused before it is used.
    offCurve[63] ^= 0x01;
    EXPECT_FALSE(verifyP256(offCurve, payload, der));
    EXPECT_FALSE(verifyP256(Bytes(64, 0), payload, der));
    EXPECT_FALSE(verifyP256(key, payload, {}));
}

TEST(Base64Test, EncodesAndDecodesPublishedVectors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(toBytes(plain)), encoded);
        EXPECT_EQ(base64Decode(encoded), toBytes(plain)) << encoded;
    }
    Bytes every(256);
    for (int i = 0; i < 256; ++i) {
        // Every byte value once, from 255 down to 0. That brings out both special characters, and
        // as 256 = 3 * 85 + 1 the text also ends in padding.
        every[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 - i);
    }
    const std::string encoded = base64Encode(every);
    EXPECT_NE(encoded.find('+'), std::string::npos);
    EXPECT_NE(encoded.find('/'), std::string::npos);
    EXPECT_EQ(base64Decode(encoded), every);
}

TEST(Base64Test, RefusesAnythingButStrictStandardText) {
    // Each byte sequence may have only one accepted text. "Zh==" shows why the bits under the
    // padding count: a lenient decoder would drop them and return "f", the same as for "Zg==". The
    // last entry states its length because the string would otherwise end at the embedded null.
    const std::vector<std::string> invalid = {
        "Zg",           // padding missing
        "Zg=",          // padding short
        "Zm9",          // length not a multiple of four
        "Zm9v\n",       // trailing line break
        "Zm9v\r\nYmFy", // line break inside
        " Zm9v",        // leading space
        "Zm9v ",        // trailing space
        "Zm-v",         // URL-safe alphabet
        "Zm_v",
        "Zm9v*A==", // outside the alphabet
        "Z===",     // three padding characters
        "====",
        "Zg==Zm9v", // padding before the end
        "Zm=v",         "=Zm9",
        "Zh==", // non-zero bits under the padding
        "Zm9=",         std::string("Zm\0v", 4),
    };
    for (const std::string& text : invalid) {
        EXPECT_FALSE(base64Decode(text).has_value()) << "accepted: " << text;
    }
}

} // namespace
} // namespace murla::crypto
