#pragma once

// The bodies of general feedback (POST "/v1/feedback") and style feedback
// (POST "/v1/style-feedback"). Style feedback answers with a suggested change of the style
// profile, the account's refinement message counts and the transparency block of a rewrite.

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "core/wire/CloudRewrite.hpp"
#include "core/wire/StyleFeedbackSuggestion.hpp"
#include "core/wire/StyleProfileDocument.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace murla {

// Names and values compare by canonical equivalence; an empty map is still a map, unlike none.
using FeedbackMetadata = std::unordered_map<Text, Text>;

struct FeedbackRequest {
    Text category;
    Text message;
    std::optional<Text> email{};
    bool contentIncluded = false;
    std::optional<FeedbackMetadata> metadata{};
    std::optional<Text> devUnsafeUserID{};

    bool operator==(const FeedbackRequest&) const = default;
};

struct FeedbackResponse {
    bool ok = false;
    bool accepted = false;
    Text feedbackID;

    bool operator==(const FeedbackResponse&) const = default;
};

struct StyleFeedbackRequest {
    Text feedback;
    std::optional<Text> selectedText{};
    std::optional<Text> rewrittenText{};
    std::optional<StyleProfileDocument> profile{};
    std::optional<Text> devUnsafeUserID{};

    bool operator==(const StyleFeedbackRequest&) const = default;
};

// Style refinement messages are a quota unit of the account.
struct StyleFeedbackUsage {
    std::int64_t styleRefinementMessagesUsed = 0;
    std::int64_t styleRefinementMessagesRemaining = 0;

    bool operator==(const StyleFeedbackUsage&) const = default;
};

struct StyleFeedbackResponse {
    bool ok = false;
    StyleFeedbackSuggestion suggestion;
    Text provider;
    Text model;
    StyleFeedbackUsage usage;
    CloudRewriteTransparency transparency;

    bool operator==(const StyleFeedbackResponse&) const = default;
};

OrderedJson toJson(const FeedbackRequest& request);
void fromJson(const JsonReader& reader, FeedbackRequest& request);
OrderedJson toJson(const FeedbackResponse& response);
void fromJson(const JsonReader& reader, FeedbackResponse& response);
OrderedJson toJson(const StyleFeedbackRequest& request);
void fromJson(const JsonReader& reader, StyleFeedbackRequest& request);
OrderedJson toJson(const StyleFeedbackUsage& usage);
void fromJson(const JsonReader& reader, StyleFeedbackUsage& usage);
OrderedJson toJson(const StyleFeedbackResponse& response);
void fromJson(const JsonReader& reader, StyleFeedbackResponse& response);

} // namespace murla
