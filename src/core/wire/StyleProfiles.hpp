#pragma once

// The bodies of the account's style-profile resource: the stored profiles (GET
// "/v1/style-profiles") and the store of one profile (PUT "/v1/style-profiles/" + id). Timestamps
// are kept as the server wrote them; nothing parses them.

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "core/wire/StyleProfileDocument.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace murla {

// One stored style profile of the account; identified by `id`.
struct StyleProfileSummary {
    Text id; // the last path component of its PUT
    Text name;
    StyleProfileDocument profile;
    bool isDefault = false;
    std::int64_t revision = 0;
    std::optional<Text> createdAt{};
    std::optional<Text> updatedAt{};

    bool operator==(const StyleProfileSummary&) const = default;
};

struct StyleProfilesResponse {
    Text userID;
    std::vector<StyleProfileSummary> profiles{}; // in the server's order

    bool operator==(const StyleProfilesResponse&) const = default;
};

struct StyleProfilePutRequest {
    Text name;
    StyleProfileDocument profile;
    std::optional<std::int64_t> expectedRevision{};
    std::optional<bool> isDefault{};
    std::optional<Text> devUnsafeUserID{};

    bool operator==(const StyleProfilePutRequest&) const = default;
};

struct StyleProfilePutResponse {
    bool ok = false;
    StyleProfileSummary profile;

    bool operator==(const StyleProfilePutResponse&) const = default;
};

OrderedJson toJson(const StyleProfileSummary& summary);
void fromJson(const JsonReader& reader, StyleProfileSummary& summary);
OrderedJson toJson(const StyleProfilesResponse& response);
void fromJson(const JsonReader& reader, StyleProfilesResponse& response);
OrderedJson toJson(const StyleProfilePutRequest& request);
void fromJson(const JsonReader& reader, StyleProfilePutRequest& request);
OrderedJson toJson(const StyleProfilePutResponse& response);
void fromJson(const JsonReader& reader, StyleProfilePutResponse& response);

} // namespace murla
