// Formatted payloads: RTF. Promises: the reader refuses bytes only as malformed; what it
// accepts decodes into a document, and our writer's form of it reads back.

#include "RichPayloadCheck.hpp"

MURLA_FUZZ_TARGET(RtfReader) {
    murla::fuzz::checkPayloadReader(murla::RichContentClass::rtf, data);
}
