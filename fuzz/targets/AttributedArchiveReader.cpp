// Formatted payloads: archived attributed text. Promises: the reader refuses bytes only as
// malformed; what it accepts decodes into a document, and our writer's form of it reads back.

#include "RichPayloadCheck.hpp"

MURLA_FUZZ_TARGET(AttributedArchiveReader) {
    murla::fuzz::checkPayloadReader(murla::RichContentClass::attributedText, data);
}
