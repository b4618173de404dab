#pragma once

// HTML payloads. Reading goes through libxml2's HTML parser with the network off and no external
// entities; it keeps text, line breaks between blocks, bold, italic, underline, strike-through,
// fixed-pitch and font family (tags, <font face> and inline styles), links, and attachments: our
// own attachment spans and images (a data: URL gives the contents; nothing is ever fetched).
// Writing produces HTML that reads back to the same text and attributes: the body keeps its white
// space (pre-wrap) and attachments are spans carrying their file name and Base64 contents.

#include "integration/document/AttributedString.hpp"

#include <string>
#include <string_view>

namespace murla {

// Throws RichPayloadCodecError(malformedPayload) when the parser gives up or elements nest too
// deeply. Empty input is an empty string.
AttributedString readHtml(std::string_view html);
std::string writeHtml(const AttributedString& text);

} // namespace murla
