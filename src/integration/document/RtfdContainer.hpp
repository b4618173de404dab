#pragma once

// RTF with its attachments as separate files, in one flat container of our own:
//
//   "murla-rtfd 1\n", then entries, each: name length (u32 big-endian), name (printable ASCII),
//   contents length (u32 big-endian), contents
//
// The entry "TXT.rtf" holds the text; attachments refer to their entries by name
// ("attachment-<n>"). Entry names never become paths.

#include "base/Bytes.hpp"
#include "integration/document/AttributedString.hpp"

namespace murla {

// Throws RichPayloadCodecError(malformedPayload) on a bad header, an entry running past the end,
// a repeated or unprintable entry name, a missing text entry or malformed RTF inside.
AttributedString readRtfd(const Bytes& container);
Bytes writeRtfd(const AttributedString& text);

} // namespace murla
