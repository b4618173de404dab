// Strict Base64. Promises: any bytes encode and decode back unchanged; a text that decodes is
// a whole number of padded quanta and its bytes encode to a text that decodes the same.

#include "FuzzTarget.hpp"

#include "base/Crypto.hpp"

MURLA_FUZZ_TARGET(Base64) {
    using murla::fuzz::require;
    const std::string_view text = murla::fuzz::asText(data);
    const murla::Bytes bytes(data.begin(), data.end());
    require(murla::crypto::base64Decode(murla::crypto::base64Encode(bytes)) == bytes,
            "encoded bytes decode unchanged");
    if (const auto decoded = murla::crypto::base64Decode(text)) {
        require(text.size() % 4 == 0, "a decoded text is made of whole quanta");
        require(decoded->size() <= text.size() / 4 * 3, "a decoded text is not longer than 3/4");
        require(murla::crypto::base64Decode(murla::crypto::base64Encode(*decoded)) == decoded,
                "decoded bytes survive another round");
    }
}
