/*
 * Decides whether a served model list may be used, by rebuilding the signed bytes from the parsed
 * response and checking them against a configured key. The signature block picks an anchor by key
 * id, the anchor supplies the public key, and the digest and the signature are then both tested
 * over the same canonical string. Each failed check throws its own error case, so the order of the
 * checks decides which message a list with several faults produces. The entries are returned only
 * after the last check.
 */
#include "core/models/ModelRegistryTrustEvaluator.hpp"

#include "base/Crypto.hpp"
#include "base/JsonCoding.hpp"
#include "base/Unicode.hpp"

#include <algorithm>
#include <utility>

namespace murla {

OrderedJson toJson(const ModelRegistrySignedPayload& payload) {
    // The order of these assignments does not affect the signed bytes, because
    // canonicalSignedPayloadData sorts the keys. The key names and value types do: renaming one
    // would make existing signatures fail.
    OrderedJson json = OrderedJson::object();
    json["schema_version"] = payload.schemaVersion;
    json["generated_at"] = payload.generatedAt.str();
    json["models"] = jsonArrayOf(payload.models);
    return json;
}

void fromJson(const JsonReader& reader, ModelRegistrySignedPayload& payload) {
    payload.schemaVersion = reader.requireInt64("schema_version");
    payload.generatedAt = reader.requireText("generated_at");
    payload.models = reader.requireArray<ModelRegistryEntry>("models");
}

ModelRegistryTrustError::ModelRegistryTrustError(Case errorCase, std::string detail,
                                                 std::string actual)
    : case_(errorCase), detail_(std::move(detail)), actual_(std::move(actual)) {
    // Runs after the members are set, since userMessage() reads them; what() later returns a
    // pointer into the stored text.
    message_ = userMessage();
}

ModelRegistryTrustError
ModelRegistryTrustError::unsupportedSignatureAlgorithm(std::string algorithm) {
    return ModelRegistryTrustError(Case::unsupportedSignatureAlgorithm, std::move(algorithm));
}

ModelRegistryTrustError ModelRegistryTrustError::unknownKeyID(std::string keyID) {
    return ModelRegistryTrustError(Case::unknownKeyID, std::move(keyID));
}

ModelRegistryTrustError ModelRegistryTrustError::invalidPublicKey(std::string keyID) {
    return ModelRegistryTrustError(Case::invalidPublicKey, std::move(keyID));
}

ModelRegistryTrustError ModelRegistryTrustError::payloadHashMismatch(std::string expected,
                                                                     std::string actual) {
    // The stated digest goes into detail_ and the computed one into actual_. Swapping them would
    // reverse the "Expected" and "got" parts of the message.
    return ModelRegistryTrustError(Case::payloadHashMismatch, std::move(expected),
                                   std::move(actual));
}

ModelRegistryTrustError ModelRegistryTrustError::missingSignature() {
    return ModelRegistryTrustError(Case::missingSignature);
}

ModelRegistryTrustError ModelRegistryTrustError::invalidSignatureEncoding() {
    return ModelRegistryTrustError(Case::invalidSignatureEncoding);
}

ModelRegistryTrustError ModelRegistryTrustError::invalidSignature() {
    return ModelRegistryTrustError(Case::invalidSignature);
}

ModelRegistryTrustError ModelRegistryTrustError::canonicalPayloadEncodingFailed() {
    return ModelRegistryTrustError(Case::canonicalPayloadEncodingFailed);
}

std::string ModelRegistryTrustError::userMessage() const {
    switch (case_) {
    case Case::unsupportedSignatureAlgorithm:
        return "The model registry signature algorithm is unsupported: " + detail_ + ".";
    case Case::unknownKeyID:
        return "The model registry signature key is unknown: " + detail_ + ".";
    case Case::invalidPublicKey:
        return "The model registry trust anchor is invalid: " + detail_ + ".";
    case Case::payloadHashMismatch:
        return "The model registry payload hash did not match. Expected " + detail_ + ", got " +
               actual_ + ".";
    case Case::missingSignature:
        return "The model registry was not signed.";
    case Case::invalidSignatureEncoding:
        return "The model registry signature is not valid Base64.";
    case Case::invalidSignature:
        return "The model registry signature could not be verified.";
    case Case::canonicalPayloadEncodingFailed:
        return "The model registry payload could not be canonicalized.";
    }
    return {};
}

std::string canonicalSignedPayloadData(const ModelRegistryResponse& response) {
    // Takes over everything from the response but the signature block, which cannot be part of
    // what it signs.
    const ModelRegistrySignedPayload payload{response.schemaVersion, response.generatedAt,
                                             response.models};
    // The server signs with a plain JSON serialiser: non-ASCII text as raw UTF-8, control
    // characters as \b \f \n \r \t or \u00xx, only the quotation mark and the reverse solidus
    // escaped besides. Our encoder writes exactly that once slashes are left alone.
    try {
        // Sorted and compact, the text begins with "generated_at", then "models", then
        // "schema_version", with no spaces between tokens. Any change to these options alters the
        // bytes, and both the digest and the signature stop matching.
        return encodeJson(toJson(payload),
                          {.escapeSlash = false, .sortKeys = true, .pretty = false});
    } catch (const EncodingError&) {
        throw ModelRegistryTrustError::canonicalPayloadEncodingFailed();
    }
}

ModelRegistryTrustEvaluator
ModelRegistryTrustEvaluator::configured(std::string_view keyID, std::string_view publicKeyBase64) {
    ModelRegistryTrustEvaluator evaluator;
    // Half a configuration counts as none. The key itself is not decoded here, so a malformed one
    // shows up only in verifiedModels, as invalidPublicKey.
    if (!keyID.empty() && !publicKeyBase64.empty()) {
        evaluator.anchors.push_back(ModelRegistryTrustAnchor{
            std::string(keyID), std::string(ed25519Algorithm), std::string(publicKeyBase64)});
    }
    return evaluator;
}

std::vector<ModelRegistryEntry>
ModelRegistryTrustEvaluator::verifiedModels(const ModelRegistryResponse& response) const {
    // Comes first because every later check reads the block, and the optional must hold a value
    // before it is dereferenced.
    if (!response.signature) {
        throw ModelRegistryTrustError::missingSignature();
    }
    const ModelRegistrySignature& block = *response.signature;

    // Letter case is ignored, so "Ed25519" passes, while the error below quotes the name as it was
    // received.
    const std::string blockAlgorithm = unicode::toLower(block.algorithm.str());
    if (blockAlgorithm != ed25519Algorithm) {
        throw ModelRegistryTrustError::unsupportedSignatureAlgorithm(block.algorithm.str());
    }

    // The first anchor with this id is the only one used. If two share an id, the second is not
    // tried when the first one fails.
    const auto anchor = std::find_if(anchors.begin(), anchors.end(), [&](const auto& candidate) {
        return candidate.keyID == block.keyID.str();
    });
    if (anchor == anchors.end()) {
        throw ModelRegistryTrustError::unknownKeyID(block.keyID.str());
    }
    // The block is known to say ed25519 by now, so this refuses an anchor configured for something
    // else; the message names the anchor's algorithm, not the block's.
    if (unicode::toLower(anchor->algorithm) != blockAlgorithm) {
        throw ModelRegistryTrustError::unsupportedSignatureAlgorithm(anchor->algorithm);
    }

    const auto publicKey = crypto::base64Decode(anchor->publicKeyBase64);
    // Undecodable text and a key of the wrong length give the same error, which names the key id
    // and not the key. The size test also keeps a key of another length from reaching
    // verifyEd25519.
    if (!publicKey || publicKey->size() != 32) {
        throw ModelRegistryTrustError::invalidPublicKey(anchor->keyID);
    }

    const auto signature = crypto::base64Decode(block.signature.str());
    if (!signature) {
        throw ModelRegistryTrustError::invalidSignatureEncoding();
    }

    // Built once and used for both checks below, so the digest and the signature are judged on
    // identical bytes. It may itself throw canonicalPayloadEncodingFailed.
    const std::string canonical = canonicalSignedPayloadData(response);

    const std::string actual = crypto::sha256Hex(canonical);
    // Only the stated digest is lower-cased; the comparison relies on sha256Hex producing
    // lower-case digits.
    const std::string expected = unicode::toLower(block.payloadSHA256.str());
    if (expected != actual) {
        throw ModelRegistryTrustError::payloadHashMismatch(expected, actual);
    }

    // A matching digest proves nothing about who made the list, since anyone can compute one. This
    // check ties the content to the key, and it runs over the canonical text itself, not over its
    // digest.
    if (!crypto::verifyEd25519(*publicKey, canonical, *signature)) {
        throw ModelRegistryTrustError::invalidSignature();
    }
    return response.models;
}

} // namespace murla
