#pragma once

// Archived attributed text: our own keyed JSON form of an AttributedString,
//
//   {"archive": "murla.attributed-string", "version": 1, "string": "...",
//    "runs": [{"length": 5, "attributes": {"font": {...}, "underlineStyle": 1, "link": {...},
//              "attachment": {...}}}]}
//
// read strictly: every value must have its type, the runs must cover the string exactly, and
// nothing outside the listed keys is interpreted.

#include "base/Bytes.hpp"
#include "integration/document/AttributedString.hpp"

namespace murla {

Bytes archiveAttributedString(const AttributedString& text);
// Throws RichPayloadCodecError(malformedPayload) on anything but a well-formed archive.
AttributedString unarchiveAttributedString(const Bytes& archive);

} // namespace murla
