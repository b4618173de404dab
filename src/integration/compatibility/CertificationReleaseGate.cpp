/*
 * Refuses a release by throwing at the first certification rule found broken, and returns quietly
 * when none is. The gate goes from fixtures to records to claims, and the claim step relies on the
 * record step having already rejected failed records. Each refusal pairs a case with either a
 * claim or an id, built by the named factories so that the two agree. The claim's hash lets claims
 * sit in the unordered set that the gate receives.
 */
#include "integration/compatibility/CertificationReleaseGate.hpp"

#include "base/Json.hpp"

#include <functional>
#include <string_view>

namespace murla {

OrderedJson toJson(const CertificationClaim& claim) {
    return OrderedJson{{"bundleIdentifier", claim.bundleIdentifier.str()},
                       {"appVersion", claim.appVersion.str()},
                       {"operatingSystemVersion", claim.operatingSystemVersion.str()},
                       {"surfaceCategory", claim.surfaceCategory.str()},
                       {"contentClass", jsonEnum(claim.contentClass)}};
}

void fromJson(const JsonReader& reader, CertificationClaim& claim) {
    claim.bundleIdentifier = reader.requireText("bundleIdentifier");
    claim.appVersion = reader.requireText("appVersion");
    claim.operatingSystemVersion = reader.requireText("operatingSystemVersion");
    claim.surfaceCategory = reader.requireText("surfaceCategory");
    claim.contentClass = reader.requireEnum<RichContentClass>("contentClass");
}

// The payload holds a claim here and a Text in the other three factories. The accessors look at
// the held type and not at the case, so a new factory must keep that pairing.
CertificationGateFailure CertificationGateFailure::missingEvidence(CertificationClaim claim) {
    return {Case::missingEvidence, std::move(claim)};
}

CertificationGateFailure CertificationGateFailure::failingEvidence(Text recordID) {
    return {Case::failingEvidence, std::move(recordID)};
}

CertificationGateFailure CertificationGateFailure::staleEvidence(Text recordID) {
    return {Case::staleEvidence, std::move(recordID)};
}

CertificationGateFailure CertificationGateFailure::nonSyntheticFixture(Text fixtureID) {
    return {Case::nonSyntheticFixture, std::move(fixtureID)};
}

// Returns fixed literals, so nothing is allocated or thrown. The text names no record, fixture or
// claim; a caller gets those from identifier() or claim().
const char* CertificationGateFailure::what() const noexcept {
    switch (case_) {
    case Case::missingEvidence:
        return "certification gate: a claim has no passing evidence";
    case Case::failingEvidence:
        return "certification gate: a certification record did not pass";
    case Case::staleEvidence:
        return "certification gate: evidence is stale or dated in the future";
    case Case::nonSyntheticFixture:
        return "certification gate: a lab fixture is not synthetic";
    }
    return "certification gate: refused";
}

void CertificationReleaseGate::validate(
    const std::unordered_set<CertificationClaim>& advertisedClaims,
    const CertificationManifest& manifest, const std::vector<SyntheticFixtureScenario>& fixtures,
    Timestamp now) const {
    for (const auto& fixture : fixtures) {
        if (!fixture.syntheticOnly) {
            throw CertificationGateFailure::nonSyntheticFixture(fixture.id);
        }
    }
    // Covers the whole manifest, so one failed record blocks the release even if no advertised
    // claim refers to it or a newer record passed.
    for (const auto& record : manifest.records) {
        if (!record.passed) {
            throw CertificationGateFailure::failingEvidence(record.id);
        }
    }
    // Every record has passed by now, so the newest matching record is the newest passing one.
    for (const auto& claim : advertisedClaims) {
        const auto* newest = manifest.newestRecord(
            claim.bundleIdentifier.view(), claim.appVersion.view(),
            claim.operatingSystemVersion.view(), claim.surfaceCategory.view(), claim.contentClass);
        if (!newest) {
            throw CertificationGateFailure::missingEvidence(claim);
        }
        // Written so that a NaN maximum fails the comparison and counts as stale.
        const bool fresh = now >= newest->evidenceTimestamp &&
                           secondsBetween(newest->evidenceTimestamp, now) <= maximumEvidenceAge;
        // Both ends are inclusive. With a maximum of 86400, evidence stamped exactly 86400 seconds
        // before now passes and 86401 seconds is stale; evidence stamped after now fails the first
        // test.
        if (!fresh) {
            throw CertificationGateFailure::staleEvidence(newest->id);
        }
    }
}

} // namespace murla

std::size_t std::hash<murla::CertificationClaim>::operator()(
    const murla::CertificationClaim& claim) const noexcept {
    std::size_t seed = 0;
    // All five fields compared by equality feed the hash. A field added to the claim may be left
    // out here, which costs only collisions, but nothing outside the equality may be mixed in.
    for (const auto* text : {&claim.bundleIdentifier, &claim.appVersion,
                             &claim.operatingSystemVersion, &claim.surfaceCategory}) {
        murla::hashCombine(seed, text->hash()); // as the fields' own equality
    }
    murla::hashCombine(seed, std::hash<std::string_view>()(murla::rawValue(claim.contentClass)));
    return seed;
}
