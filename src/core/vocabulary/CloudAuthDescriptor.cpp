/*
 * Converts the sign-in descriptor to and from JSON, field by field. Both functions must use the
 * same key for a field, such as "external_subject", or a value written by one is not found by the
 * other.
 */
#include "core/vocabulary/CloudAuthDescriptor.hpp"

#include "base/JsonCoding.hpp"

namespace murla {

OrderedJson toJson(const CloudAuthDescriptor& descriptor) {
    OrderedJson json = OrderedJson::object();
    putOptional(json, "provider", descriptor.provider);
    putOptional(json, "external_subject", descriptor.externalSubject);
    putOptional(json, "email", descriptor.email);
    putOptional(json, "email_verified", descriptor.emailVerified);
    putOptional(json, "dev", descriptor.dev);
    return json;
}

// Assigns every field, so a reused descriptor keeps nothing from an earlier read.
void fromJson(const JsonReader& reader, CloudAuthDescriptor& descriptor) {
    descriptor.provider = reader.optionalText("provider");
    descriptor.externalSubject = reader.optionalText("external_subject");
    descriptor.email = reader.optionalText("email");
    descriptor.emailVerified = reader.optionalBool("email_verified");
    descriptor.dev = reader.optionalBool("dev");
}

} // namespace murla
