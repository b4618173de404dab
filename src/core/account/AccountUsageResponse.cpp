/*
 * Converts the account usage document between its structs and snake_case JSON and builds the
 * one-line text about what is left. Decoding starts at the whole response, whose nested parts are
 * read through the reader with the fromJson overloads here and those for the shared entitlement,
 * capability and quota types. Encoding mirrors it, so each key string stands in two places and
 * both must change together.
 */
#include "core/account/AccountUsageResponse.hpp"

#include "base/JsonCoding.hpp"

namespace murla {

// Remaining amounts are printed as they come, without clamping: 119 seconds give "1 voice
// minutes", 59 give 0 and -90 give -1.
std::string cloudUsageDetail(const AccountUsageResponse& usage) {
    return std::to_string(usage.remaining.cloudEditUnitsRemaining) + " text units and " +
           std::to_string(usage.remaining.cloudVoiceSecondsRemaining / 60) + " voice minutes left.";
}

OrderedJson toJson(const AccountUsagePeriod& period) {
    OrderedJson json = OrderedJson::object();
    json["start"] = period.start.str();
    json["end"] = period.end.str();
    return json;
}

void fromJson(const JsonReader& reader, AccountUsagePeriod& period) {
    period.start = reader.requireText("start");
    period.end = reader.requireText("end");
}

// Limits carry no voice polish figure, although the totals below count one, so the two key sets
// are not interchangeable.
OrderedJson toJson(const AccountUsageLimits& limits) {
    OrderedJson json = OrderedJson::object();
    json["cloud_edit_units"] = limits.cloudEditUnits;
    json["cloud_voice_seconds"] = limits.cloudVoiceSeconds;
    json["style_refinement_messages"] = limits.styleRefinementMessages;
    return json;
}

void fromJson(const JsonReader& reader, AccountUsageLimits& limits) {
    limits.cloudEditUnits = reader.requireInt64("cloud_edit_units");
    limits.cloudVoiceSeconds = reader.requireInt64("cloud_voice_seconds");
    limits.styleRefinementMessages = reader.requireInt64("style_refinement_messages");
}

OrderedJson toJson(const AccountUsageTotals& totals) {
    OrderedJson json = OrderedJson::object();
    json["cloud_edit_units"] = totals.cloudEditUnits;
    json["cloud_voice_seconds"] = totals.cloudVoiceSeconds;
    json["cloud_voice_polish_units"] = totals.cloudVoicePolishUnits;
    json["style_refinement_messages"] = totals.styleRefinementMessages;
    return json;
}

void fromJson(const JsonReader& reader, AccountUsageTotals& totals) {
    totals.cloudEditUnits = reader.requireInt64("cloud_edit_units");
    totals.cloudVoiceSeconds = reader.requireInt64("cloud_voice_seconds");
    totals.cloudVoicePolishUnits = reader.requireInt64("cloud_voice_polish_units");
    totals.styleRefinementMessages = reader.requireInt64("style_refinement_messages");
}

// Only "auth" and "operational_capabilities" may be missing from the result; the other six keys
// are written even when their values are defaults.
OrderedJson toJson(const AccountUsageResponse& usage) {
    OrderedJson json = OrderedJson::object();
    json["user_id"] = usage.userID.str();
    putOptional(json, "auth", usage.auth);
    json["period"] = toJson(usage.period);
    json["entitlements"] = toJson(usage.entitlements);
    putOptional(json, "operational_capabilities", usage.operationalCapabilities);
    json["limits"] = toJson(usage.limits);
    json["usage"] = toJson(usage.usage);
    json["remaining"] = toJson(usage.remaining);
    return json;
}

// Fields are assigned one after another into the caller's object, so if a read throws, those
// before it already hold new values.
void fromJson(const JsonReader& reader, AccountUsageResponse& usage) {
    usage.userID = reader.requireText("user_id");
    usage.auth = reader.optional<CloudAuthDescriptor>("auth");
    usage.period = reader.require<AccountUsagePeriod>("period");
    usage.entitlements = reader.require<CloudEntitlementSnapshot>("entitlements");
    usage.operationalCapabilities =
        reader.optional<CloudOperationalCapabilities>("operational_capabilities");
    usage.limits = reader.require<AccountUsageLimits>("limits");
    usage.usage = reader.require<AccountUsageTotals>("usage");
    usage.remaining = reader.require<CloudQuotaSnapshot>("remaining");
}

} // namespace murla
