/*
 * Splits the output of AES-GCM sealing into three Base64 fields and joins them again for opening.
 * The crypto helpers work on one buffer holding nonce, ciphertext and tag in that order, so seal
 * cuts it at two fixed sizes and open rebuilds the same layout. The JSON functions carry the
 * fields as they are; isCurrentFormat is what compares version and algorithm.
 */
#include "core/storage/EncryptedEnvelope.hpp"

#include "base/Crypto.hpp"
#include "base/Json.hpp"

namespace murla {

namespace {

Bytes decodeField(const std::string& text) {
    auto bytes = crypto::base64Decode(text);
    if (!bytes) {
        throw DecodingError("", "Invalid base64 envelope field.");
    }
    return std::move(*bytes);
}

} // namespace

EncryptedEnvelope EncryptedEnvelope::seal(const Bytes& key, std::string_view plaintext,
                                          std::string_view associatedData) {
    const Bytes box = crypto::aesGcmSeal(key, toBytes(plaintext), toBytes(associatedData));
    const auto nonceEnd = box.begin() + crypto::kAesGcmNonceSize;
    const auto tagStart = box.end() - crypto::kAesGcmTagSize;
    EncryptedEnvelope envelope;
    envelope.nonce = crypto::base64Encode(Bytes(box.begin(), nonceEnd));
    // GCM adds no padding, so this part is as long as the plaintext, and empty for an empty one.
    envelope.ciphertext = crypto::base64Encode(Bytes(nonceEnd, tagStart));
    envelope.tag = crypto::base64Encode(Bytes(tagStart, box.end()));
    return envelope;
}

std::string EncryptedEnvelope::open(const Bytes& key, std::string_view associatedData) const {
    Bytes box = decodeField(nonce);
    // The joined buffer has no separators, so a nonce of another length would shift where the
    // ciphertext starts. The tag check below guards the other end in the same way.
    if (box.size() != crypto::kAesGcmNonceSize) {
        throw crypto::CryptoError("envelope nonce has the wrong size");
    }
    const Bytes body = decodeField(ciphertext);
    const Bytes mac = decodeField(tag);
    if (mac.size() != crypto::kAesGcmTagSize) {
        throw crypto::CryptoError("envelope tag has the wrong size");
    }
    box.insert(box.end(), body.begin(), body.end());
    box.insert(box.end(), mac.begin(), mac.end());
    return toString(crypto::aesGcmOpen(key, box, toBytes(associatedData)));
}

OrderedJson toJson(const EncryptedEnvelope& envelope) {
    OrderedJson json = OrderedJson::object();
    json["version"] = envelope.version;
    json["algorithm"] = envelope.algorithm;
    json["nonce"] = envelope.nonce;
    json["ciphertext"] = envelope.ciphertext;
    json["tag"] = envelope.tag;
    return json;
}

void fromJson(const JsonReader& reader, EncryptedEnvelope& envelope) {
    envelope.version = reader.requireInt64("version");
    envelope.algorithm = reader.requireString("algorithm");
    // Taken over as text; bad Base64 or a wrong size shows up only in open.
    envelope.nonce = reader.requireString("nonce");
    envelope.ciphertext = reader.requireString("ciphertext");
    envelope.tag = reader.requireString("tag");
}

} // namespace murla
