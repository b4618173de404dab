#pragma once

// The account's dictation setting as the API reads and writes it on "/v1/account/settings": the
// post-processing mode under a revision that guards concurrent writers (a PUT whose expected
// revision is stale is refused with 409).

#include "base/JsonFwd.hpp"
#include "core/vocabulary/DictationPostProcessingMode.hpp"

#include <cstdint>

namespace murla {

struct AccountDictationSettings {
    DictationPostProcessingMode postProcessingMode = DictationPostProcessingMode::fix;

    bool operator==(const AccountDictationSettings&) const = default;
};

struct AccountSettingsRecord {
    std::int64_t revision = 0;
    AccountDictationSettings dictation{};

    bool operator==(const AccountSettingsRecord&) const = default;
};

// The body of both the GET and the PUT answer.
struct AccountSettingsResponse {
    AccountSettingsRecord settings{};

    bool operator==(const AccountSettingsResponse&) const = default;
};

struct AccountSettingsPutRequest {
    std::int64_t expectedRevision = 0;
    AccountDictationSettings dictation{};

    bool operator==(const AccountSettingsPutRequest&) const = default;
};

OrderedJson toJson(const AccountDictationSettings& settings);
void fromJson(const JsonReader& reader, AccountDictationSettings& settings);
OrderedJson toJson(const AccountSettingsRecord& record);
void fromJson(const JsonReader& reader, AccountSettingsRecord& record);
OrderedJson toJson(const AccountSettingsResponse& response);
void fromJson(const JsonReader& reader, AccountSettingsResponse& response);
OrderedJson toJson(const AccountSettingsPutRequest& request);
void fromJson(const JsonReader& reader, AccountSettingsPutRequest& request);

} // namespace murla
