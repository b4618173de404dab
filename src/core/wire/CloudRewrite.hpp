#pragma once

// The wire form of a cloud rewrite: the body of POST "/v1/rewrite" and its answer. The writing
// action travels under "action" with its own camelCase keys, the style profile under
// "style_profile" with its own snake_case keys.

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "core/vocabulary/WritingAction.hpp"
#include "core/wire/ProviderResultMetadata.hpp"
#include "core/wire/StyleProfileDocument.hpp"

#include <cstdint>
#include <optional>

namespace murla {

struct CloudRewriteRequest {
    Text text;
    std::optional<Text> stylePreset{};
    std::optional<WritingActionRequest> action{};
    std::optional<StyleProfileDocument> styleProfile{};
    // The developer-mode user id of the setting "murla.devUnsafeUserID"; absent when none.
    std::optional<Text> devUnsafeUserID{};

    bool operator==(const CloudRewriteRequest&) const = default;
};

// The account's cloud edit units after the call. Counts are passed on as sent, zero and negative
// values included.
struct CloudRewriteUsage {
    std::int64_t cloudEditUnitsUsed = 0;
    std::int64_t cloudEditUnitsRemaining = 0;

    bool operator==(const CloudRewriteUsage&) const = default;
};

// What happened to the content. The style feedback answer carries the same block.
struct CloudRewriteTransparency {
    bool contentLeftDevice = false;
    Text requestHash; // opaque
    std::optional<ProviderResultMetadata> providerMetadata{};

    bool operator==(const CloudRewriteTransparency&) const = default;
};

struct CloudRewriteResponse {
    Text text; // the raw proposal; the output guards check it before anyone sees it
    Text provider;
    Text model;
    CloudRewriteUsage usage;
    CloudRewriteTransparency transparency;

    bool operator==(const CloudRewriteResponse&) const = default;
};

OrderedJson toJson(const CloudRewriteRequest& request);
void fromJson(const JsonReader& reader, CloudRewriteRequest& request);
OrderedJson toJson(const CloudRewriteUsage& usage);
void fromJson(const JsonReader& reader, CloudRewriteUsage& usage);
OrderedJson toJson(const CloudRewriteTransparency& transparency);
void fromJson(const JsonReader& reader, CloudRewriteTransparency& transparency);
OrderedJson toJson(const CloudRewriteResponse& response);
void fromJson(const JsonReader& reader, CloudRewriteResponse& response);

} // namespace murla
