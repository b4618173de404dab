// The signed model list. A key pair is made when the program starts, so no input can carry a
// valid signature of its own. Promises: a list from the input is never trusted; the same list
// signed with the key is trusted and keeps its entries, also after an encode and decode.

#include "FuzzTarget.hpp"
#include "base/Json.hpp"

#include "base/Crypto.hpp"
#include "core/models/ModelRegistryTrustEvaluator.hpp"
#include "support/TestSigning.hpp"

namespace {

constexpr std::string_view kKeyID = "fuzz-key";

const murla::test::Ed25519TestKey& signingKey() {
    static const murla::test::Ed25519TestKey key;
    return key;
}

const murla::ModelRegistryTrustEvaluator& evaluator() {
    static const auto trusted = murla::ModelRegistryTrustEvaluator::configured(
        kKeyID, murla::crypto::base64Encode(signingKey().rawPublicKey()));
    return trusted;
}

bool isTrusted(const murla::ModelRegistryResponse& response) {
    try {
        (void)evaluator().verifiedModels(response);
        return true;
    } catch (const murla::ModelRegistryTrustError&) {
        return false;
    }
}

} // namespace

MURLA_FUZZ_TARGET(SignedModelList) {
    using murla::fuzz::require;
    murla::ModelRegistryResponse response;
    try {
        response = murla::decodeJson<murla::ModelRegistryResponse>(murla::fuzz::asText(data));
    } catch (const murla::DecodingError&) {
        return;
    }
    require(!isTrusted(response), "a list nobody signed is refused");

    const std::string payload = murla::canonicalSignedPayloadData(response);
    response.signature = murla::ModelRegistrySignature{
        "ed25519", std::string(kKeyID), murla::crypto::sha256Hex(payload),
        murla::crypto::base64Encode(signingKey().sign(payload))};
    require(evaluator().verifiedModels(response) == response.models,
            "a signed list is trusted with its entries unchanged");

    const auto again =
        murla::decodeJson<murla::ModelRegistryResponse>(murla::encodeJson(murla::toJson(response)));
    require(isTrusted(again), "a signed list stays trusted after an encode and decode");
}
