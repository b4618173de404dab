/*
 * Encodes and decodes the bodies of general feedback and style feedback. Fixed fields are copied
 * by key through the shared JSON helpers. The metadata map has two functions of its own, because
 * its names come from the data and are not fixed here: one sorts the names when writing, the other
 * merges equivalent names when reading.
 */
#include "core/wire/Feedback.hpp"

#include "base/JsonCoding.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace murla {
namespace {

// Names in byte order, so that the same map always encodes to the same text.
OrderedJson metadataJson(const FeedbackMetadata& metadata) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(metadata.size());
    for (const auto& [name, value] : metadata) {
        pairs.emplace_back(name.str(), value.str());
    }
    // The map iterates in an unspecified order, hence the copy into a vector. Strings compare as
    // unsigned bytes, so "Zoom" (first byte 0x5A) comes before "app" (0x61), and a name starting
    // with a non-ASCII UTF-8 letter comes after both. Names are distinct within the map, so the
    // value half of a pair never decides the order.
    std::sort(pairs.begin(), pairs.end());
    OrderedJson json = OrderedJson::object();
    for (auto& [name, value] : pairs) {
        // The pairs are local copies, so moving the values out leaves the caller's metadata
        // untouched.
        json[name] = std::move(value);
    }
    return json;
}

FeedbackMetadata metadataFrom(const JsonReader& reader) {
    reader.expectObject();
    FeedbackMetadata metadata;
    for (auto it = reader.value().begin(); it != reader.value().end(); ++it) {
        // The nested reader carries the position of its own member: with a reader path of
        // "metadata", the name "build" gives "metadata.build".
        const std::string path = reader.path() + "." + it.key();
        // Canonically equivalent names count as one. If é arrives once as U+00E9 and once as e
        // followed by U+0301, the second pass finds the first entry, replaces its value and keeps
        // the first spelling as the key.
        metadata.insert_or_assign(Text(it.key()), JsonReader(it.value(), path).asText());
    }
    return metadata;
}

} // namespace

OrderedJson toJson(const FeedbackRequest& request) {
    OrderedJson json = OrderedJson::object();
    json["category"] = request.category.str();
    json["message"] = request.message.str();
    putOptional(json, "email", request.email);
    json["content_included"] = request.contentIncluded;
    // Tests for presence, not for emptiness: a map without entries is written as an empty object,
    // and a missing map leaves the key out.
    if (request.metadata) {
        json["metadata"] = metadataJson(*request.metadata);
    }
    putOptional(json, "dev_unsafe_user_id", request.devUnsafeUserID);
    return json;
}

void fromJson(const JsonReader& reader, FeedbackRequest& request) {
    request.category = reader.requireText("category");
    request.message = reader.requireText("message");
    request.email = reader.optionalText("email");
    request.contentIncluded = reader.requireBool("content_included");
    if (auto metadata = reader.find("metadata")) {
        request.metadata = metadataFrom(*metadata);
    } else {
        // The caller may pass a request that already holds metadata; without the reset the old map
        // would survive a body that has none.
        request.metadata.reset();
    }
    request.devUnsafeUserID = reader.optionalText("dev_unsafe_user_id");
}

OrderedJson toJson(const FeedbackResponse& response) {
    OrderedJson json = OrderedJson::object();
    json["ok"] = response.ok;
    json["accepted"] = response.accepted;
    json["feedback_id"] = response.feedbackID.str();
    return json;
}

void fromJson(const JsonReader& reader, FeedbackResponse& response) {
    response.ok = reader.requireBool("ok");
    response.accepted = reader.requireBool("accepted");
    response.feedbackID = reader.requireText("feedback_id");
}

OrderedJson toJson(const StyleFeedbackRequest& request) {
    OrderedJson json = OrderedJson::object();
    json["feedback"] = request.feedback.str();
    putOptional(json, "selected_text", request.selectedText);
    putOptional(json, "rewritten_text", request.rewrittenText);
    putOptional(json, "profile", request.profile);
    putOptional(json, "dev_unsafe_user_id", request.devUnsafeUserID);
    return json;
}

void fromJson(const JsonReader& reader, StyleFeedbackRequest& request) {
    request.feedback = reader.requireText("feedback");
    request.selectedText = reader.optionalText("selected_text");
    request.rewrittenText = reader.optionalText("rewritten_text");
    request.profile = reader.optional<StyleProfileDocument>("profile");
    request.devUnsafeUserID = reader.optionalText("dev_unsafe_user_id");
}

OrderedJson toJson(const StyleFeedbackUsage& usage) {
    OrderedJson json = OrderedJson::object();
    json["style_refinement_messages_used"] = usage.styleRefinementMessagesUsed;
    json["style_refinement_messages_remaining"] = usage.styleRefinementMessagesRemaining;
    return json;
}

void fromJson(const JsonReader& reader, StyleFeedbackUsage& usage) {
    usage.styleRefinementMessagesUsed = reader.requireInt64("style_refinement_messages_used");
    usage.styleRefinementMessagesRemaining =
        reader.requireInt64("style_refinement_messages_remaining");
}

OrderedJson toJson(const StyleFeedbackResponse& response) {
    OrderedJson json = OrderedJson::object();
    json["ok"] = response.ok;
    json["suggestion"] = toJson(response.suggestion);
    json["provider"] = response.provider.str();
    json["model"] = response.model.str();
    json["usage"] = toJson(response.usage);
    json["transparency"] = toJson(response.transparency);
    return json;
}

void fromJson(const JsonReader& reader, StyleFeedbackResponse& response) {
    // The flag is stored like the other fields and steers nothing here: the suggestion, usage and
    // transparency below are required whether it is true or false.
    response.ok = reader.requireBool("ok");
    response.suggestion = reader.require<StyleFeedbackSuggestion>("suggestion");
    response.provider = reader.requireText("provider");
    response.model = reader.requireText("model");
    response.usage = reader.require<StyleFeedbackUsage>("usage");
    response.transparency = reader.require<CloudRewriteTransparency>("transparency");
}

} // namespace murla
