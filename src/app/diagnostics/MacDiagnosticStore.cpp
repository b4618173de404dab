/*
 * Keeps diagnostic events in the preferences while a time-limited consent runs, and packs them
 * into a zip. Two keys hold the lasting state, the consent and a JSON array of events, and both
 * are read afresh when needed. Enabling writes the consent and clears the array; capturing merges
 * events into it; the preview sums it up and the archive exports it. Capturing and archiving
 * delete both keys once the window is closed, while the preview only reads. Stored data that
 * cannot be decoded makes the reading call throw.
 */
#include "app/diagnostics/MacDiagnosticStore.hpp"

#include "app/diagnostics/MacStoreOnlyZIP.hpp"
#include "base/Json.hpp"
#include "base/Preferences.hpp"

#include <algorithm>
#include <chrono>
#include <set>

namespace murla {

namespace {

constexpr std::string_view kDisabledMessage =
    "Diagnostics are off or the opt-in window has expired.";

// The bundle's encoder: sorted keys, compact, "/" escaped, whole-second UTC dates.
constexpr JsonEncodeOptions kBundleEncoding{.escapeSlash = true, .sortKeys = true};

// The data stored under `key`, none when missing; any other kind cannot be decoded.
std::optional<Bytes> storedData(const Preferences& defaults, std::string_view key) {
    // A value of another kind throws instead of passing for a missing one, so damaged settings are
    // not mistaken for an empty store.
    const PreferenceRead<Bytes> read = defaults.read<Bytes>(key);
    if (read.hasOtherKind()) {
        throw DecodingError("", "expected a data value");
    }
    return read.value;
}

// All or nothing: one element that fails to decode makes the whole read throw.
std::vector<MacDiagnosticEvent> decodeEvents(const Bytes& data) {
    const OrderedJson document = parseJson(asStringView(data));
    const JsonReader reader(document);
    std::vector<MacDiagnosticEvent> events;
    for (const auto& element : reader.asArray()) {
        events.push_back(element.as<MacDiagnosticEvent>());
    }
    return events;
}

// Stable, because stored dates are whole seconds and ties are common; tied events keep the order
// they had in the list.
void sortByTimestamp(std::vector<MacDiagnosticEvent>& events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const MacDiagnosticEvent& a, const MacDiagnosticEvent& b) {
                         return a.timestamp < b.timestamp;
                     });
}

// `field` returns an optional text, and events without one are skipped. The set removes repeats
// and sorts: success, failed, success gives failed, success.
template <class Field>
std::vector<std::string> distinctSorted(const std::vector<MacDiagnosticEvent>& events,
                                        Field field) {
    std::set<std::string> values;
    for (const auto& event : events) {
        if (auto value = field(event)) {
            values.insert(std::string(*value));
        }
    }
    return {values.begin(), values.end()};
}

} // namespace

std::chrono::seconds longestDiagnosticWindow(MacDiagnosticMode mode) {
    switch (mode) {
    case MacDiagnosticMode::basic:
        return std::chrono::hours(1);
    case MacDiagnosticMode::enhanced:
        return std::chrono::hours(24);
    }
    // Reached only by a value outside the enum, which gets the shorter window.
    return std::chrono::hours(1);
}

// The start belongs to the window and the end does not, so a window of zero length is never
// active.
bool MacDiagnosticConsent::isActive(Timestamp time) const {
    return enabledAt <= time && time < expiresAt;
}

// The upper bound is `now`, not the expiry. Callers first make sure the window is active at `now`,
// which keeps accepted times before the expiry too.
bool MacDiagnosticConsent::contains(Timestamp timestamp, Timestamp now) const {
    return enabledAt <= timestamp && timestamp <= now;
}

// Both ends are stored in whole seconds, so the window read back can differ from the computed one
// by a fraction of a second.
OrderedJson toJson(const MacDiagnosticConsent& consent) {
    OrderedJson object = OrderedJson::object();
    object["mode"] = jsonEnum(consent.mode);
    object["enabledAt"] = jsonIso8601(consent.enabledAt);
    object["expiresAt"] = jsonIso8601(consent.expiresAt);
    return object;
}

void fromJson(const JsonReader& reader, MacDiagnosticConsent& consent) {
    reader.expectObject();
    consent.mode = reader.requireEnum<MacDiagnosticMode>("mode");
    consent.enabledAt = reader.requireIso8601("enabledAt");
    consent.expiresAt = reader.requireIso8601("expiresAt");
}

std::string MacDiagnosticBundleError::userMessage() const {
    return std::string(kDisabledMessage);
}

// Returned as a C string, which works because the view covers a whole literal with its closing
// zero; a view of part of a text would not do.
const char* MacDiagnosticBundleError::what() const noexcept {
    return kDisabledMessage.data();
}

// The range keys are left out when unset, as in a bundle without events.
OrderedJson toJson(const MacDiagnosticBundleManifest& manifest) {
    OrderedJson object = OrderedJson::object();
    object["schemaVersion"] = manifest.schemaVersion;
    object["platform"] = manifest.platform;
    object["appVersion"] = manifest.appVersion;
    object["buildNumber"] = manifest.buildNumber;
    object["generatedAt"] = jsonIso8601(manifest.generatedAt);
    object["mode"] = jsonEnum(manifest.mode);
    object["consentExpiresAt"] = jsonIso8601(manifest.consentExpiresAt);
    if (manifest.rangeStart) {
        object["rangeStart"] = jsonIso8601(*manifest.rangeStart);
    }
    if (manifest.rangeEnd) {
        object["rangeEnd"] = jsonIso8601(*manifest.rangeEnd);
    }
    object["eventCount"] = manifest.eventCount;
    return object;
}

void fromJson(const JsonReader& reader, MacDiagnosticBundleManifest& manifest) {
    reader.expectObject();
    manifest.schemaVersion = reader.requireInt64("schemaVersion");
    manifest.platform = reader.requireString("platform");
    manifest.appVersion = reader.requireString("appVersion");
    manifest.buildNumber = reader.requireString("buildNumber");
    manifest.generatedAt = reader.requireIso8601("generatedAt");
    manifest.mode = reader.requireEnum<MacDiagnosticMode>("mode");
    manifest.consentExpiresAt = reader.requireIso8601("consentExpiresAt");
    manifest.rangeStart = reader.optionalIso8601("rangeStart");
    manifest.rangeEnd = reader.optionalIso8601("rangeEnd");
    manifest.eventCount = reader.requireInt64("eventCount");
}

MacDiagnosticStore::MacDiagnosticStore(Preferences& defaults, std::string consentKey,
                                       std::string eventsKey, std::int64_t limit,
                                       std::string appVersion, std::string buildNumber)
    : defaults_(&defaults), consentKey_(std::move(consentKey)), eventsKey_(std::move(eventsKey)),
      limit_(limit), appVersion_(std::move(appVersion)), buildNumber_(std::move(buildNumber)) {}

// Returns the consent as stored, even after it has expired; callers have to test isActive
// themselves.
std::optional<MacDiagnosticConsent> MacDiagnosticStore::consent() const {
    const auto data = storedData(*defaults_, consentKey_);
    if (!data) {
        return std::nullopt;
    }
    return decodeJson<MacDiagnosticConsent>(asStringView(*data));
}

// Caps the asked duration at the mode's longest window: 7200 seconds become 3600 in basic mode and
// stay 7200 in enhanced mode. Zero or less still stores a consent, but one that is never active.
void MacDiagnosticStore::enable(MacDiagnosticMode mode, double durationSeconds, Timestamp now) {
    const double longest = static_cast<double>(longestDiagnosticWindow(mode).count());
    // Not-a-number counts as no window at all.
    const double window = durationSeconds > 0 ? std::min(durationSeconds, longest) : 0.0;
    const MacDiagnosticConsent consent{
        .mode = mode,
        .enabledAt = now,
        .expiresAt = now + std::chrono::duration_cast<Timestamp::duration>(
                               std::chrono::duration<double>(window)),
    };
    // Encoded before the preferences are touched, so a failure here leaves the old consent and
    // events in place.
    const std::string encoded = encodeJson(toJson(consent));
    defaults_->set(consentKey_, toBytes(encoded));
    // A new consent starts with no events, even when it replaces a window that was still open.
    defaults_->remove(eventsKey_);
}

void MacDiagnosticStore::disable() {
    defaults_->remove(consentKey_);
    defaults_->remove(eventsKey_);
}

void MacDiagnosticStore::capture(const std::vector<TelemetryEvent>& entries, Timestamp now) {
    std::vector<MacDiagnosticEvent> events;
    events.reserve(entries.size());
    for (const auto& entry : entries) {
        events.push_back(MacDiagnosticEvent::fromActivity(entry));
    }
    captureDiagnosticEvents(events, now);
}

// Gives the consent only while it is active. Otherwise, if asked to, it deletes both keys, also
// when no consent is stored, so events do not outlive the consent they were kept under.
std::optional<MacDiagnosticConsent> MacDiagnosticStore::openWindow(Timestamp now,
                                                                   bool purgeWhenClosed) {
    const auto stored = consent();
    if (stored && stored->isActive(now)) {
        return stored;
    }
    if (purgeWhenClosed) {
        disable();
    }
    return std::nullopt;
}

// Merges, filters, sorts and trims the list, then writes it back whole. With a limit of 3, two
// stored and two new events make four, and the oldest is dropped.
void MacDiagnosticStore::captureDiagnosticEvents(const std::vector<MacDiagnosticEvent>& events,
                                                 Timestamp now) {
    const auto window = openWindow(now, true);
    if (!window) {
        return;
    }
    std::vector<MacDiagnosticEvent> joined = this->events();
    // The ids already in storage, so that an event handed in again by a later call is not added
    // twice.
    std::set<Uuid> storedIDs;
    for (const auto& event : joined) {
        storedIDs.insert(event.id);
    }
    for (const auto& event : events) {
        if (window->contains(event.timestamp, now) && !storedIDs.contains(event.id)) {
            joined.push_back(event);
        }
    }
    // New events have passed this test already; it is here for the stored ones, such as those
    // dated after `now` because the clock was set back.
    std::erase_if(joined, [&](const MacDiagnosticEvent& event) {
        return !window->contains(event.timestamp, now);
    });
    sortByTimestamp(joined);
    // The floor at zero comes before the cast, since a negative limit would turn into a huge
    // unsigned number and keep everything. A limit of zero keeps nothing.
    const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(limit_, 0));
    if (joined.size() > keep) {
        // The list is sorted by now, so cutting from the front drops the oldest events. Trimming
        // before sorting could drop recent ones.
        joined.erase(joined.begin(), joined.end() - static_cast<std::ptrdiff_t>(keep));
    }
    OrderedJson array = OrderedJson::array();
    for (const auto& event : joined) {
        array.push_back(toJson(event));
    }
    const std::string encoded = encodeJson(array);
    // Written even when no event was added, so that what the filter and the limit removed also
    // leaves the storage.
    defaults_->set(eventsKey_, toBytes(encoded));
}

// The raw list, with no look at the consent; eventsInside applies the window.
std::vector<MacDiagnosticEvent> MacDiagnosticStore::events() const {
    const auto data = storedData(*defaults_, eventsKey_);
    if (!data) {
        return {};
    }
    return decodeEvents(*data);
}

std::vector<MacDiagnosticEvent>
MacDiagnosticStore::eventsInside(const MacDiagnosticConsent& consent, Timestamp now) const {
    std::vector<MacDiagnosticEvent> inside = events();
    std::erase_if(inside, [&](const MacDiagnosticEvent& event) {
        return !consent.contains(event.timestamp, now);
    });
    return inside;
}

// Checks the consent itself instead of calling openWindow, so a closed window throws but the
// stored data stays untouched.
MacDiagnosticPreviewSummary MacDiagnosticStore::preview(Timestamp now) const {
    const auto stored = consent();
    if (!stored || !stored->isActive(now)) {
        throw MacDiagnosticBundleError();
    }
    const auto inside = eventsInside(*stored, now);
    return MacDiagnosticPreviewSummary{
        .eventCount = static_cast<std::int64_t>(inside.size()),
        .categories = distinctSorted(
            inside,
            [](const MacDiagnosticEvent& e) { return std::optional(rawValue(e.category)); }),
        .outcomes = distinctSorted(
            inside, [](const MacDiagnosticEvent& e) { return std::optional(rawValue(e.outcome)); }),
        .stages = distinctSorted(inside,
                                 [](const MacDiagnosticEvent& e) {
                                     // An event without a stage adds nothing, so the list of
                                     // stages can be empty while the count is not.
                                     return e.stage ? std::optional(rawValue(*e.stage))
                                                    : std::nullopt;
                                 }),
        .redactionStatement = std::string(MacDiagnosticPreviewSummary::kRedactionStatement),
    };
}

// Not const, because a closed window deletes the stored consent and events before the error is
// thrown.
Bytes MacDiagnosticStore::archive(Timestamp now) {
    const auto window = openWindow(now, true);
    if (!window) {
        throw MacDiagnosticBundleError();
    }
    auto inside = eventsInside(*window, now);
    // The manifest takes its range from the first and last event, so the order must be settled
    // before it is filled.
    sortByTimestamp(inside);

    // The schema version and platform are not set here and keep the struct's own defaults.
    MacDiagnosticBundleManifest manifest{
        .appVersion = appVersion_,
        .buildNumber = buildNumber_,
        .generatedAt = now,
        .mode = window->mode,
        .consentExpiresAt = window->expiresAt,
        .eventCount = static_cast<std::int64_t>(inside.size()),
    };
    // front and back need at least one event; without any, the range stays unset.
    if (!inside.empty()) {
        manifest.rangeStart = inside.front().timestamp;
        manifest.rangeEnd = inside.back().timestamp;
    }

    // One compact object per line, each closed by a newline, the last one too. With no events the
    // text is empty, but its file is still put in the zip.
    std::string lines;
    for (const auto& event : inside) {
        lines += encodeJson(toJson(event), kBundleEncoding);
        lines += '\n';
    }
    return MacStoreOnlyZIP::archive({
        {"manifest.json", toBytes(encodeJson(toJson(manifest), kBundleEncoding))},
        {"events.jsonl", toBytes(lines)},
    });
}

} // namespace murla
