/*
 * Accepts a signed registry only after a fixed run of checks, then returns it decoded. Key lookup
 * and signature come first, so the payload is not parsed until its signature has verified; schema,
 * times, versions and rules follow. The first failing check throws, so the order decides which
 * error is seen when several apply. Nothing is remembered between calls: the caller supplies the
 * clock and the last accepted version each time.
 */
#include "integration/compatibility/SignedCompatibilityRegistryValidator.hpp"

#include "base/Bytes.hpp"
#include "base/Crypto.hpp"
#include "base/Json.hpp"
#include "base/Unicode.hpp"
#include "integration/compatibility/SemanticVersion.hpp"
#include "integration/engine/EditorAdapterRouter.hpp"

#include <algorithm>
#include <unordered_set>

namespace murla {

namespace {

using Error = RegistryValidationError;

[[noreturn]] void fail(Error::Case errorCase) {
    throw Error(errorCase);
}

template <class T> bool contains(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The set holds views into the rules' own text, so the rules must stay alive and unchanged while
// it is in use.
bool hasDuplicateIDs(const std::vector<CompatibilityRule>& rules) {
    std::unordered_set<std::string_view> seen;
    for (const auto& rule : rules) {
        if (!seen.insert(rule.id.view()).second) {
            return true;
        }
    }
    return false;
}

} // namespace

CompatibilityRegistry
SignedCompatibilityRegistryValidator::validate(const SignedRegistryEnvelope& envelope,
                                               std::optional<std::int64_t> currentVersion,
                                               std::string_view murlaVersion, Timestamp now) const {
    if (trustStore.revokedKeyIDs.contains(envelope.keyID)) {
        fail(Error::Case::unknownKey);
    }
    const auto key = trustStore.publicKeys.find(envelope.keyID);
    if (key == trustStore.publicKeys.end()) {
        fail(Error::Case::unknownKey);
    }
    // Key shape and curve membership, DER shape and the signature itself are one check: every
    // refusal is invalidSignature.
    const std::string_view payload = asStringView(envelope.payload);
    if (!crypto::verifyP256(key->second, payload, envelope.signatureDER)) {
        fail(Error::Case::invalidSignature);
    }

    // Parsed once: the guard and the decoder judge the same document (of duplicate keys the last
    // one counts for both).
    const OrderedJson document = parseJsonObjectOrArray(payload);
    RegistrySchemaGuard().validateDocument(document);
    CompatibilityRegistry registry;
    // A missing field or wrong type becomes invalidSchema. The parse above sits outside this try,
    // so its DecodingError reaches the caller unchanged.
    try {
        registry = JsonReader(document).as<CompatibilityRegistry>();
    } catch (const DecodingError&) {
        fail(Error::Case::invalidSchema);
    }

    if (registry.schemaVersion != supportedSchemaVersion) {
        fail(Error::Case::unsupportedSchema);
    }
    // An issue time exactly 300 seconds ahead passes and 301 fails. Expiry below has no such
    // margin: expiresAt equal to now is already expired.
    if (registry.issuedAt > now + kIssuedAtTolerance) {
        fail(Error::Case::futureIssuedAt);
    }
    if (registry.expiresAt <= now) {
        fail(Error::Case::expired);
    }
    // An equal version passes, so the same registry can be accepted again: after 7, both 7 and 8
    // pass and 6 is refused.
    if (currentVersion && registry.configVersion < *currentVersion) {
        fail(Error::Case::rollback);
    }
    const auto running = SemanticVersion::parse(murlaVersion);
    const auto minimum = SemanticVersion::parse(registry.minimumMurlaVersion.view());
    // A version that does not parse, on either side, is reported as too old. Pieces compare as
    // numbers, so 1.9 is refused where 1.10 is the minimum.
    if (!running || !minimum || *running < *minimum) {
        fail(Error::Case::clientTooOld);
    }
    // An empty rule list passes, since all_of holds for no elements.
    if (registry.configVersion < 1 || registry.issuedAt >= registry.expiresAt ||
        hasDuplicateIDs(registry.rules) ||
        !std::all_of(registry.rules.begin(), registry.rules.end(), validRule)) {
        fail(Error::Case::invalidRule);
    }
    return registry;
}

bool SignedCompatibilityRegistryValidator::validRule(const CompatibilityRule& rule) {
    if (unicode::isBlank(rule.id.view()) || unicode::isBlank(rule.reasonCode.view()) ||
        rule.rolloutPercent < 0 || rule.rolloutPercent > 100 ||
        !validVersionBounds(rule.minimumAppVersion, rule.maximumAppVersion) ||
        !validVersionBounds(rule.minimumOSVersion, rule.maximumOSVersion)) {
        return false;
    }
    const auto& catalog = BuiltInAdapterCatalog::defaults();
    const auto adapter = std::find_if(catalog.begin(), catalog.end(), [&](const auto& entry) {
        return entry.id == rule.adapterID;
    });
    // A strategy may be left unset at this point, but one that is named must appear in the chosen
    // adapter's own list, even in a disabled rule.
    if (adapter == catalog.end() ||
        (rule.captureStrategy && !contains(adapter->captureOrder, *rule.captureStrategy)) ||
        (rule.mutationStrategy && !contains(adapter->mutationOrder, *rule.mutationStrategy))) {
        return false;
    }
    if (!rule.enabled || !allowsAutomaticApply(rule.maximumSupportLevel)) {
        return true;
    }
    // A rule that lets the engine edit automatically must say how it reads and how it writes.
    return rule.captureStrategy && rule.mutationStrategy &&
           *rule.mutationStrategy != MutationStrategyID::copyOnly;
}

bool SignedCompatibilityRegistryValidator::validVersionBounds(const std::optional<Text>& minimum,
                                                              const std::optional<Text>& maximum) {
    const auto lower = minimum ? SemanticVersion::parse(minimum->view()) : std::nullopt;
    const auto upper = maximum ? SemanticVersion::parse(maximum->view()) : std::nullopt;
    // A null result means either no bound or an unreadable one, so the inputs are consulted to
    // tell them apart.
    if ((minimum && !lower) || (maximum && !upper)) {
        return false;
    }
    // Bounds are inclusive: 1.2 to 1.2.0 passes as equal, 1.10 to 1.9 fails.
    return !lower || !upper || *lower <= *upper;
}

} // namespace murla
