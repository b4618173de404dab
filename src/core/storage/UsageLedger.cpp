/*
 * Records usage events in one JSON file and condenses lists of them into totals and short labels
 * for display. An append reads the whole ledger back, puts the new event in front, trims the tail
 * and rewrites the file, so its cost grows with the number of events kept. The store's load,
 * append and clear each hold the same mutex from start to end, which keeps two appends in one
 * process from overwriting each other's event. The snapshot is computed purely from the list it is
 * given and touches neither the file nor the lock.
 */
#include "core/storage/UsageLedger.hpp"

#include "base/JsonCoding.hpp"
#include "base/Strings.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

namespace murla {

namespace {

// Ordered from fastest to slowest: latencyBucketFor picks labels by position and latencyRank sorts
// by it, so reordering the entries changes both.
constexpr std::array<std::string_view, 4> kLatencyOrder = {"<500ms", "500ms-1.5s", "1.5s-5s",
                                                           "5s+"};

// Two numbers can only overflow when they share a sign, so the sign of b alone tells which end was
// passed: the maximum plus 1 stays at the maximum, the minimum plus -1 stays at the minimum.
std::int64_t saturatingLedgerAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

// An empty string counts as missing, so an event whose errorClass is "" is not counted as an error
// and adds nothing to a summary.
bool present(const std::optional<std::string>& text) {
    return text && !text->empty();
}
bool present(const std::optional<Text>& text) {
    return text && !text->empty();
}

// Only a count of exactly 1 stays singular: 1 gives "1 text unit", 2 gives "2 text units". The
// plural just adds an "s", so pass words that form it that way.
std::string counted(std::int64_t count, std::string_view singular) {
    std::string part = std::to_string(count) + " " + std::string(singular);
    if (count != 1) {
        part += "s";
    }
    return part;
}

// A missing value leaves the key out altogether, while an empty string is still written; this
// differs from present(), which treats the two alike.
void putOptionalString(OrderedJson& json, const char* key,
                       const std::optional<std::string>& value) {
    if (value) {
        json[key] = *value;
    }
}

// A label outside the table makes find return end(), which gives rank 4, so unknown buckets sort
// after "5s+" instead of failing.
std::size_t latencyRank(const std::string& bucket) {
    const auto found = std::find(kLatencyOrder.begin(), kLatencyOrder.end(), bucket);
    return static_cast<std::size_t>(found - kLatencyOrder.begin());
}

} // namespace

OrderedJson toJson(const UsageQuotaRemaining& quota) {
    OrderedJson json = OrderedJson::object();
    putOptional(json, "cloudEditUnits", quota.cloudEditUnits);
    putOptional(json, "cloudVoiceSeconds", quota.cloudVoiceSeconds);
    putOptional(json, "styleRefinementMessages", quota.styleRefinementMessages);
    return json;
}

void fromJson(const JsonReader& reader, UsageQuotaRemaining& quota) {
    quota.cloudEditUnits = reader.optionalInt64("cloudEditUnits");
    quota.cloudVoiceSeconds = reader.optionalInt64("cloudVoiceSeconds");
    quota.styleRefinementMessages = reader.optionalInt64("styleRefinementMessages");
}

// The event is taken by value, so the pointers in the loop refer to this function's own copy and
// the caller's object stays as it was. A new counter has to be added to this list to be clamped
// too.
UsageLedgerEvent UsageLedgerEvent::make(UsageLedgerEvent fields) {
    for (std::int64_t* count :
         {&fields.inputCharacterCount, &fields.outputCharacterCount, &fields.wordEstimate,
          &fields.voiceSeconds, &fields.cloudEditUnits, &fields.cloudVoiceSeconds,
          &fields.cloudVoicePolishUnits, &fields.styleRefinementMessages}) {
        *count = std::max<std::int64_t>(*count, 0);
    }
    return fields;
}

// Each upper bound is exclusive and the tests run in ascending order, so 499 falls in the first
// bucket, 500 and 1499 in the second, 1500 in the third and 5000 in the last.
std::optional<std::string>
UsageLedgerEvent::latencyBucketFor(std::optional<std::int64_t> milliseconds) {
    if (!milliseconds || *milliseconds < 0) {
        return std::nullopt;
    }
    if (*milliseconds < 500) {
        return std::string(kLatencyOrder[0]);
    }
    if (*milliseconds < 1500) {
        return std::string(kLatencyOrder[1]);
    }
    if (*milliseconds < 5000) {
        return std::string(kLatencyOrder[2]);
    }
    return std::string(kLatencyOrder[3]);
}

// A model without a provider yields no label at all, since the provider is checked first.
std::optional<std::string> UsageLedgerEvent::providerModelLabel() const {
    if (!present(provider)) {
        return std::nullopt;
    }
    std::string label = provider->str();
    if (present(model)) {
        label += "/" + model->str();
    }
    return label;
}

// Collects the parts that have something to say in a fixed order and joins them. With provider
// "a", no model, 1 edit unit and 30 voice seconds the result is "a - 1 text unit - 30s audio".
std::string UsageLedgerEvent::metadataSummary() const {
    std::vector<std::string> parts;
    if (auto label = providerModelLabel()) {
        parts.push_back(std::move(*label));
    }
    if (cloudEditUnits > 0) {
        parts.push_back(counted(cloudEditUnits, "text unit"));
    }
    // Debited cloud seconds take precedence over the recorded length, so a line shows one voice
    // figure at most: 20 debited and 30 recorded gives "20s voice debit".
    if (cloudVoiceSeconds > 0) {
        parts.push_back(std::to_string(cloudVoiceSeconds) + "s voice debit");
    } else if (voiceSeconds > 0) {
        parts.push_back(std::to_string(voiceSeconds) + "s audio");
    }
    if (cloudVoicePolishUnits > 0) {
        parts.push_back(counted(cloudVoicePolishUnits, "polish unit"));
    }
    if (styleRefinementMessages > 0) {
        parts.push_back(counted(styleRefinementMessages, "style message"));
    }
    if (wordEstimate > 0) {
        parts.push_back("~" + std::to_string(wordEstimate) + " words");
    }
    if (present(latencyBucket)) {
        parts.push_back(*latencyBucket);
    }
    if (present(errorClass)) {
        parts.push_back(*errorClass);
    }
    // With no provider, counts, latency or error to show, the line still says whether content left
    // the device, so it is never blank.
    if (parts.empty()) {
        return contentLeftDevice ? "Cloud metadata" : "Local metadata";
    }
    return join(parts, " - ");
}

// The keys here must match those read by fromJson below, because append decodes what earlier calls
// wrote.
OrderedJson toJson(const UsageLedgerEvent& event) {
    OrderedJson json = OrderedJson::object();
    json["id"] = event.id.string();
    json["date"] = jsonIso8601(event.date);
    json["kind"] = event.kind;
    putOptional(json, "mode", event.mode);
    json["contentLeftDevice"] = event.contentLeftDevice;
    putOptional(json, "provider", event.provider);
    putOptional(json, "model", event.model);
    putOptional(json, "retentionClass", event.retentionClass);
    putOptional(json, "dpaStatus", event.dpaStatus);
    json["inputCharacterCount"] = event.inputCharacterCount;
    json["outputCharacterCount"] = event.outputCharacterCount;
    json["wordEstimate"] = event.wordEstimate;
    json["voiceSeconds"] = event.voiceSeconds;
    json["cloudEditUnits"] = event.cloudEditUnits;
    json["cloudVoiceSeconds"] = event.cloudVoiceSeconds;
    json["cloudVoicePolishUnits"] = event.cloudVoicePolishUnits;
    json["styleRefinementMessages"] = event.styleRefinementMessages;
    putOptionalString(json, "latencyBucket", event.latencyBucket);
    putOptionalString(json, "errorClass", event.errorClass);
    putOptional(json, "quotaRemaining", event.quotaRemaining);
    return json;
}

// The counters are required even when zero, which toJson satisfies by writing them
// unconditionally. Adding another required key would make ledgers already on disk undecodable, and
// the next append would then set them aside.
void fromJson(const JsonReader& reader, UsageLedgerEvent& event) {
    event.id = reader.require<Uuid>("id");
    event.date = reader.requireIso8601("date");
    event.kind = reader.requireString("kind");
    event.mode = reader.optionalEnum<ProcessingMode>("mode");
    event.contentLeftDevice = reader.requireBool("contentLeftDevice");
    event.provider = reader.optionalText("provider");
    event.model = reader.optionalText("model");
    event.retentionClass = reader.optionalText("retentionClass");
    event.dpaStatus = reader.optionalText("dpaStatus");
    event.inputCharacterCount = reader.requireInt64("inputCharacterCount");
    event.outputCharacterCount = reader.requireInt64("outputCharacterCount");
    event.wordEstimate = reader.requireInt64("wordEstimate");
    event.voiceSeconds = reader.requireInt64("voiceSeconds");
    event.cloudEditUnits = reader.requireInt64("cloudEditUnits");
    event.cloudVoiceSeconds = reader.requireInt64("cloudVoiceSeconds");
    event.cloudVoicePolishUnits = reader.requireInt64("cloudVoicePolishUnits");
    event.styleRefinementMessages = reader.requireInt64("styleRefinementMessages");
    event.latencyBucket = reader.optionalString("latencyBucket");
    event.errorClass = reader.optionalString("errorClass");
    event.quotaRemaining = reader.optional<UsageQuotaRemaining>("quotaRemaining");
}

// A missing model and an empty one give the same id, such as "a::", matching the key by which the
// snapshot groups events.
std::string UsageProviderModelTotal::id() const {
    return provider + "::" + model.value_or("");
}

std::string UsageProviderModelTotal::label() const {
    return present(model) ? provider + "/" + *model : provider;
}

// Makes one pass over the events, adding to the overall totals and to one entry per provider and
// model and per latency bucket, then sorts both lists. An empty input gives all zeros and empty
// lists.
UsageLedgerSnapshot UsageLedgerSnapshot::of(const std::vector<UsageLedgerEvent>& events) {
    UsageLedgerSnapshot snapshot;
    // The maps hold positions in the snapshot's vectors, not pointers, because push_back may move
    // the elements. The positions hold only until the sorts below, so no lookup may follow them.
    std::map<std::string, std::size_t> groupIndex;
    std::map<std::string, std::size_t> bucketIndex;
    for (const auto& event : events) {
        // An event without a mode compares unequal to cloud and is counted as local, so local and
        // cloud events add up to totalEvents.
        const bool cloud = event.mode == ProcessingMode::cloud;
        snapshot.totalEvents += 1;
        (cloud ? snapshot.cloudEvents : snapshot.localEvents) += 1;
        snapshot.contentLeftDeviceEvents += event.contentLeftDevice ? 1 : 0;
        snapshot.errorEvents += present(event.errorClass) ? 1 : 0;
        // Every sum of event values goes through this helper; the plain counters rise by at most
        // one per event and need no such guard.
        const auto add = [](std::int64_t& total, std::int64_t value) {
            total = saturatingLedgerAdd(total, value);
        };
        add(snapshot.inputCharacterCount, event.inputCharacterCount);
        add(snapshot.outputCharacterCount, event.outputCharacterCount);
        add(snapshot.wordEstimate, event.wordEstimate);
        add(snapshot.voiceSeconds, event.voiceSeconds);
        add(snapshot.cloudEditUnits, event.cloudEditUnits);
        add(snapshot.cloudVoiceSeconds, event.cloudVoiceSeconds);
        add(snapshot.cloudVoicePolishUnits, event.cloudVoicePolishUnits);
        add(snapshot.styleRefinementMessages, event.styleRefinementMessages);

        if (present(event.provider)) {
            const std::string key =
                event.provider->str() + "::" + (event.model ? event.model->str() : "");
            // The vector's size before the push is the index the new entry will get. For providers
            // a, b, a the slots are 0, 1 and 0 again, and the third event adds to the first entry.
            auto [slot, created] = groupIndex.try_emplace(key, snapshot.providerModelUsage.size());
            if (created) {
                // The first event of a group decides its provider and model fields; later ones
                // only add to the numbers.
                UsageProviderModelTotal total;
                total.provider = event.provider->str();
                if (event.model) {
                    total.model = event.model->str();
                }
                snapshot.providerModelUsage.push_back(std::move(total));
            }
            auto& total = snapshot.providerModelUsage[slot->second];
            total.count += 1;
            add(total.cloudEditUnits, event.cloudEditUnits);
            add(total.cloudVoiceSeconds, event.cloudVoiceSeconds);
            add(total.styleRefinementMessages, event.styleRefinementMessages);
        }
        if (present(event.latencyBucket)) {
            // Works like the provider groups: the map finds the entry and the vector holds it.
            auto [slot, created] =
                bucketIndex.try_emplace(*event.latencyBucket, snapshot.latencyBuckets.size());
            if (created) {
                snapshot.latencyBuckets.push_back({*event.latencyBucket});
            }
            auto& bucket = snapshot.latencyBuckets[slot->second];
            bucket.count += 1;
            (cloud ? bucket.cloudCount : bucket.localCount) += 1;
        }
    }
    // Most used first; equal counts fall back to the label in ascending order, as std::sort alone
    // promises nothing about the order of ties.
    std::sort(snapshot.providerModelUsage.begin(), snapshot.providerModelUsage.end(),
              [](const auto& a, const auto& b) {
                  if (a.count != b.count) {
                      return a.count > b.count;
                  }
                  return a.label() < b.label();
              });
    // Fastest bucket first. Unknown labels all share the last rank, so the text itself orders them
    // among each other.
    std::sort(snapshot.latencyBuckets.begin(), snapshot.latencyBuckets.end(),
              [](const auto& a, const auto& b) {
                  const std::size_t ra = latencyRank(a.bucket);
                  const std::size_t rb = latencyRank(b.bucket);
                  return ra != rb ? ra < rb : a.bucket < b.bucket;
              });
    return snapshot;
}

std::filesystem::path UsageLedgerStore::defaultFile(const AppPaths& paths) {
    return paths.dataHome / kApplicationId / "usage" / "ledger.json";
}

UsageLedgerStore::UsageLedgerStore(std::filesystem::path file, FileSystem& fileSystem,
                                   const Clock& clock)
    : file_(std::move(file)), fileSystem_(fileSystem), clock_(clock) {}

// Keeps the order of the file. An element that throws discards the events decoded before it, so
// the result is the whole ledger or none of it.
std::vector<UsageLedgerEvent> UsageLedgerStore::decode(const std::string& stored) const {
    const OrderedJson document = parseJson(stored);
    std::vector<UsageLedgerEvent> events;
    for (const auto& element : JsonReader(document).asArray()) {
        events.push_back(element.as<UsageLedgerEvent>());
    }
    return events;
}

std::vector<UsageLedgerEvent> UsageLedgerStore::load() {
    std::lock_guard lock(mutex_);
    // A write cut short by a crash leaves its temp file; opening sweeps it.
    fileSystem_.removeAbandonedTemps(file_);
    if (!fileSystem_.exists(file_)) {
        return {};
    }
    return decode(fileSystem_.readFile(file_));
}

UsageLedgerAppendResult UsageLedgerStore::append(const UsageLedgerEvent& event,
                                                 std::int64_t limit) {
    std::lock_guard lock(mutex_);
    UsageLedgerAppendResult result;
    if (fileSystem_.exists(file_)) {
        // Reading stays outside the try block, so that only text that was read but could not be
        // decoded leads to the file being set aside.
        const std::string stored = fileSystem_.readFile(file_);
        try {
            result.events = decode(stored);
        } catch (const DecodingError&) {
            std::string stamp = formatIso8601(clock_.now());
            // Drops the separators of the ISO 8601 time to keep the file name plain; a time part
            // of 10:20:30 becomes 102030.
            std::erase(stamp, ':');
            std::erase(stamp, '-');
            std::filesystem::path aside = file_;
            aside += ".corrupt-" + stamp;
            // The old bytes are moved away before anything is written. If the rename throws,
            // append ends here and the ledger is not overwritten; otherwise result.events is still
            // empty and the new event starts the list.
            fileSystem_.rename(file_, aside);
            result.setAsideCorruptFile = aside;
        }
    }
    // Inserting before trimming ensures that the new event survives and the one at the end drops
    // out: with a limit of 100 and 100 stored events, the list grows to 101 and loses its last.
    result.events.insert(result.events.begin(), event);
    // The lower bound is applied before the cast, since a negative limit turned into size_t would
    // become a huge number and disable trimming.
    const auto kept = static_cast<std::size_t>(std::max<std::int64_t>(limit, 1));
    if (result.events.size() > kept) {
        result.events.resize(kept);
    }
    // The folder may not exist on the first append, so it is created before the write. Folder and
    // file get owner-only modes.
    fileSystem_.createDirectories(file_.parent_path(), 0700);
    OrderedJson array = OrderedJson::array();
    for (const auto& entry : result.events) {
        array.push_back(toJson(entry));
    }
    fileSystem_.writeAtomic(file_, encodeJson(array, {.sortKeys = true, .pretty = true}), 0600);
    return result;
}

// A ledger that does not exist is left as it is, so clearing twice is fine.
void UsageLedgerStore::clear() {
    std::lock_guard lock(mutex_);
    if (fileSystem_.exists(file_)) {
        fileSystem_.remove(file_);
    }
}

} // namespace murla
