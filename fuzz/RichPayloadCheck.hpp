#pragma once

// One payload through one reader of formatted payloads. A reader may refuse bytes as malformed;
// whatever it accepts must decode, and what our writer makes of it must read back, with the same
// text where the format keeps every character.

#include "FuzzTarget.hpp"

#include "integration/document/RichPayloadCodec.hpp"
#include "integration/document/RichPayloadCodecError.hpp"

namespace murla::fuzz {

inline void checkPayloadReader(RichContentClass format, Input data) {
    const Bytes payload(data.begin(), data.end());
    AttributedString text;
    try {
        text = readAttributedPayload(payload, format);
    } catch (const RichPayloadCodecError& error) {
        require(error.errorCase() == RichPayloadCodecError::Case::malformedPayload,
                "a reader refuses bytes only as malformed");
        return;
    }
    const CocoaRichPayloadCodec codec;
    codec.decode(payload, format);
    const AttributedString reread =
        readAttributedPayload(codec.encodeFixture(text, format), format);
    // HTML cannot carry every control character, so there only readability is promised.
    require(format == RichContentClass::html || reread.string() == text.string(),
            "a payload written again reads back with the same text");
}

} // namespace murla::fuzz
