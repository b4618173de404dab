/*
 * Turns the cloud rewrite records into JSON and back through pairs of toJson and fromJson
 * overloads. A response holds its usage and transparency as nested objects, each with a pair of
 * its own. A key is spelled once in each direction, so both spellings have to change together.
 * Each fromJson assigns every field of its target in turn, so a read that throws leaves the
 * earlier fields already overwritten.
 */
#include "core/wire/CloudRewrite.hpp"

#include "base/JsonCoding.hpp"

namespace murla {

// Only the text is assigned unconditionally; the other four fields go through putOptional, which
// matches the optional reads in fromJson.
OrderedJson toJson(const CloudRewriteRequest& request) {
    OrderedJson json = OrderedJson::object();
    json["text"] = request.text.str();
    putOptional(json, "style_preset", request.stylePreset);
    putOptional(json, "action", request.action);
    putOptional(json, "style_profile", request.styleProfile);
    putOptional(json, "dev_unsafe_user_id", request.devUnsafeUserID);
    return json;
}

void fromJson(const JsonReader& reader, CloudRewriteRequest& request) {
    request.text = reader.requireText("text");
    request.stylePreset = reader.optionalText("style_preset");
    request.action = reader.optional<WritingActionRequest>("action");
    request.styleProfile = reader.optional<StyleProfileDocument>("style_profile");
    request.devUnsafeUserID = reader.optionalText("dev_unsafe_user_id");
}

OrderedJson toJson(const CloudRewriteUsage& usage) {
    OrderedJson json = OrderedJson::object();
    json["cloud_edit_units_used"] = usage.cloudEditUnitsUsed;
    json["cloud_edit_units_remaining"] = usage.cloudEditUnitsRemaining;
    return json;
}

void fromJson(const JsonReader& reader, CloudRewriteUsage& usage) {
    usage.cloudEditUnitsUsed = reader.requireInt64("cloud_edit_units_used");
    usage.cloudEditUnitsRemaining = reader.requireInt64("cloud_edit_units_remaining");
}

// The style feedback answer encodes its transparency block with this same overload, so a key
// changed here changes both answers.
OrderedJson toJson(const CloudRewriteTransparency& transparency) {
    OrderedJson json = OrderedJson::object();
    json["content_left_device"] = transparency.contentLeftDevice;
    json["request_hash"] = transparency.requestHash.str();
    putOptional(json, "provider_metadata", transparency.providerMetadata);
    return json;
}

void fromJson(const JsonReader& reader, CloudRewriteTransparency& transparency) {
    transparency.contentLeftDevice = reader.requireBool("content_left_device");
    transparency.requestHash = reader.requireText("request_hash");
    transparency.providerMetadata = reader.optional<ProviderResultMetadata>("provider_metadata");
}

OrderedJson toJson(const CloudRewriteResponse& response) {
    OrderedJson json = OrderedJson::object();
    json["text"] = response.text.str();
    json["provider"] = response.provider.str();
    json["model"] = response.model.str();
    json["usage"] = toJson(response.usage);
    json["transparency"] = toJson(response.transparency);
    return json;
}

void fromJson(const JsonReader& reader, CloudRewriteResponse& response) {
    response.text = reader.requireText("text");
    response.provider = reader.requireText("provider");
    response.model = reader.requireText("model");
    // Usage and transparency are required objects, in line with toJson, which writes both even
    // when they hold only defaults: a fresh usage still gives two counts of 0.
    response.usage = reader.require<CloudRewriteUsage>("usage");
    response.transparency = reader.require<CloudRewriteTransparency>("transparency");
}

} // namespace murla
