/*
 * Converts the cloud session answer and the records it shares with the usage document to and from
 * snake_case JSON, and sums up the enabled features as one line of text. The session's converters
 * call on those for quotas and capabilities, while the entitlement snapshot's converters are not
 * used by the session itself. Absent optional parts stay absent in both directions instead of
 * turning into defaults.
 */
#include "core/account/CloudSessionResponse.hpp"

#include "base/JsonCoding.hpp"
#include "base/Strings.hpp"

#include <string_view>
#include <vector>

namespace murla {

// The push order fixes the wording: text and style without voice give "Enabled: text, style". An
// account with voice polish alone still reads "No cloud entitlements". Only the entitlement flags
// count, so a feature is listed even when its operational capability says it is unavailable.
std::string cloudSessionSummary(const CloudSessionResponse& session) {
    // The views point at string literals, which live as long as the program, so nothing dangles
    // when they are joined.
    std::vector<std::string_view> enabled;
    if (session.cloudText) {
        enabled.push_back("text");
    }
    if (session.cloudVoice) {
        enabled.push_back("voice");
    }
    if (session.styleRefinementCloud) {
        enabled.push_back("style");
    }
    if (enabled.empty()) {
        return "No cloud entitlements";
    }
    return "Enabled: " + join(enabled, ", ");
}

OrderedJson toJson(const CloudEntitlementSnapshot& snapshot) {
    OrderedJson json = OrderedJson::object();
    json["cloud_text"] = snapshot.cloudText;
    json["cloud_voice"] = snapshot.cloudVoice;
    json["cloud_voice_polish"] = snapshot.cloudVoicePolish;
    json["style_refinement_cloud"] = snapshot.styleRefinementCloud;
    return json;
}

void fromJson(const JsonReader& reader, CloudEntitlementSnapshot& snapshot) {
    snapshot.cloudText = reader.requireBool("cloud_text");
    snapshot.cloudVoice = reader.requireBool("cloud_voice");
    snapshot.cloudVoicePolish = reader.requireBool("cloud_voice_polish");
    snapshot.styleRefinementCloud = reader.requireBool("style_refinement_cloud");
}

// The reason is independent of the flag: it is written whenever present, also for an available
// feature.
OrderedJson toJson(const CloudOperationalCapability& capability) {
    OrderedJson json = OrderedJson::object();
    json["available"] = capability.available;
    putOptional(json, "reason", capability.reason);
    return json;
}

void fromJson(const JsonReader& reader, CloudOperationalCapability& capability) {
    capability.available = reader.requireBool("available");
    capability.reason = reader.optionalText("reason");
}

// A missing capability means the server said nothing about that feature, which differs from one
// sent with "available" false; callers must keep the two cases apart.
OrderedJson toJson(const CloudOperationalCapabilities& capabilities) {
    OrderedJson json = OrderedJson::object();
    putOptional(json, "cloud_text", capabilities.cloudText);
    putOptional(json, "cloud_voice", capabilities.cloudVoice);
    putOptional(json, "cloud_voice_polish", capabilities.cloudVoicePolish);
    putOptional(json, "style_refinement_cloud", capabilities.styleRefinementCloud);
    return json;
}

void fromJson(const JsonReader& reader, CloudOperationalCapabilities& capabilities) {
    capabilities.cloudText = reader.optional<CloudOperationalCapability>("cloud_text");
    capabilities.cloudVoice = reader.optional<CloudOperationalCapability>("cloud_voice");
    capabilities.cloudVoicePolish =
        reader.optional<CloudOperationalCapability>("cloud_voice_polish");
    capabilities.styleRefinementCloud =
        reader.optional<CloudOperationalCapability>("style_refinement_cloud");
}

OrderedJson toJson(const CloudQuotaSnapshot& quotas) {
    OrderedJson json = OrderedJson::object();
    json["cloud_edit_units_remaining"] = quotas.cloudEditUnitsRemaining;
    json["cloud_voice_seconds_remaining"] = quotas.cloudVoiceSecondsRemaining;
    json["style_refinement_messages_remaining"] = quotas.styleRefinementMessagesRemaining;
    return json;
}

// Amounts are stored without a range check, so code that uses them has to cope with zero and
// below.
void fromJson(const JsonReader& reader, CloudQuotaSnapshot& quotas) {
    quotas.cloudEditUnitsRemaining = reader.requireInt64("cloud_edit_units_remaining");
    quotas.cloudVoiceSecondsRemaining = reader.requireInt64("cloud_voice_seconds_remaining");
    quotas.styleRefinementMessagesRemaining =
        reader.requireInt64("style_refinement_messages_remaining");
}

// The four flags are written straight into the top-level object under the same keys the
// entitlement snapshot uses. Renaming one of these keys therefore means changing both pairs of
// converters.
OrderedJson toJson(const CloudSessionResponse& session) {
    OrderedJson json = OrderedJson::object();
    json["user_id"] = session.userID.str();
    putOptional(json, "auth", session.auth);
    json["cloud_text"] = session.cloudText;
    json["cloud_voice"] = session.cloudVoice;
    json["cloud_voice_polish"] = session.cloudVoicePolish;
    json["style_refinement_cloud"] = session.styleRefinementCloud;
    putOptional(json, "operational_capabilities", session.operationalCapabilities);
    json["quotas"] = toJson(session.quotas);
    return json;
}

// Assigns in place, field by field; if a read throws, the object is left partly updated, so decode
// into a fresh value when the old one must survive.
void fromJson(const JsonReader& reader, CloudSessionResponse& session) {
    session.userID = reader.requireText("user_id");
    session.auth = reader.optional<CloudAuthDescriptor>("auth");
    session.cloudText = reader.requireBool("cloud_text");
    session.cloudVoice = reader.requireBool("cloud_voice");
    session.cloudVoicePolish = reader.requireBool("cloud_voice_polish");
    session.styleRefinementCloud = reader.requireBool("style_refinement_cloud");
    session.operationalCapabilities =
        reader.optional<CloudOperationalCapabilities>("operational_capabilities");
    session.quotas = reader.require<CloudQuotaSnapshot>("quotas");
}

} // namespace murla
