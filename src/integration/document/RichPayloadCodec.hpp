#pragma once

// Connects rich documents with formatted payloads (archived attributed text, RTF, RTFD, HTML,
// plain text): decodes a payload into a document with the payload range of every run, patches a
// payload with a replace-only edit script directly in its attributed string (so attachments,
// links and formatting outside the replaced text stay as they were) and checks the result by
// decoding it again, and encodes attributed strings as payloads.

#include "base/Bytes.hpp"
#include "base/Text.hpp"
#include "base/UTF16TextRange.hpp"
#include "integration/document/AttributedString.hpp"
#include "integration/document/RichEditScript.hpp"
#include "integration/document/RichSelectionDocument.hpp"

#include <unordered_map>

namespace murla {

struct RichPayloadDecodeResult {
    RichSelectionDocument document;
    // Run id -> the run's range in the payload's string, in UTF-16 code units.
    std::unordered_map<Text, UTF16TextRange> runRanges;

    bool operator==(const RichPayloadDecodeResult&) const = default;
};

// The attributed string of a payload of archived attributed text, RTF, RTFD or HTML. Throws
// RichPayloadCodecError: unsupportedContentClass for any other class, malformedPayload for bytes
// the reader refuses or that exceed CocoaRichPayloadCodec::kMaxPayloadBytes.
AttributedString readAttributedPayload(const Bytes& payload, RichContentClass contentClass);

class CocoaRichPayloadCodec {
public:
    // Payloads larger than this are refused as malformed before any reader sees them.
    static constexpr std::size_t kMaxPayloadBytes = 64u << 20;

    CocoaRichPayloadCodec() = default;

    // Throws RichPayloadCodecError (unsupportedContentClass, malformedPayload).
    RichPayloadDecodeResult decode(const Bytes& payload, RichContentClass contentClass) const;
    // Throws RichPayloadCodecError, or the executor's RichDocumentError for a faulty script.
    Bytes patch(const Bytes& sourceData, RichContentClass contentClass,
                const RichEditScript& script) const;
    // Throws RichPayloadCodecError(unsupportedContentClass) for web archives and app-private data.
    Bytes encodeFixture(const AttributedString& text, RichContentClass contentClass) const;

private:
    static AttributedString attributedString(const Bytes& payload, RichContentClass contentClass);
    static RichPayloadDecodeResult decode(const AttributedString& text,
                                          RichContentClass contentClass);
    static Bytes encode(const AttributedString& text, RichContentClass contentClass);
    static Text attachmentSignature(const AttachmentAttribute& attachment);
    static RichRunStyle style(const TextAttributes& attributes);
};

} // namespace murla
