#pragma once

// A subset of RTF as our payloads use it: Unicode escapes, a font table (family names, the
// "modern" class as fixed pitch), bold, italic, underline, strike-through, HYPERLINK fields, and
// attachments in our own destinations:
//
//   {\mattach{\*\mattachwrapper{\*\mattachname report.pdf}{\*\mattachdata 2550...}}\u-4?}
//
// (inside an RTFD container the contents stay in the container: {\*\mattachfile attachment-0}).
// Readers that do not know these destinations skip them and keep the text.

#include "base/Bytes.hpp"
#include "integration/document/AttributedString.hpp"

#include <map>
#include <string>
#include <string_view>

namespace murla {

// Attachment contents kept beside the RTF text, by entry name.
using RtfAttachmentFiles = std::map<std::string, Bytes>;

// Throws RichPayloadCodecError(malformedPayload) on text that is not RTF, unbalanced or too deeply
// nested groups, broken escapes and declared sizes past the end of the input.
AttributedString readRtf(std::string_view rtf, const RtfAttachmentFiles* files = nullptr);

// With `files`, attachment contents go there instead of into the text.
std::string writeRtf(const AttributedString& text, RtfAttachmentFiles* files = nullptr);

} // namespace murla
