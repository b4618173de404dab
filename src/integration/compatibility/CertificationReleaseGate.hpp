#pragma once

// Whether a set of advertised support claims may ship: the lab fixtures must be synthetic, every
// piece of certification evidence must have passed, and each claim must be backed by fresh,
// passing evidence.

#include "base/Dates.hpp"
#include "base/Hash.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "integration/compatibility/CertificationManifest.hpp"
#include "integration/compatibility/CompatibilityLabCatalog.hpp"
#include "integration/document/RichSelectionDocument.hpp"

#include <exception>
#include <unordered_set>
#include <variant>
#include <vector>

namespace murla {

struct CertificationClaim {
    Text bundleIdentifier;
    Text appVersion;
    Text operatingSystemVersion;
    Text surfaceCategory;
    RichContentClass contentClass = RichContentClass::plainText;

    bool operator==(const CertificationClaim&) const = default;
};

// All five keys are required on reading.
OrderedJson toJson(const CertificationClaim& claim);
void fromJson(const JsonReader& reader, CertificationClaim& claim);

} // namespace murla

template <> struct std::hash<murla::CertificationClaim> {
    std::size_t operator()(const murla::CertificationClaim& claim) const noexcept;
};

namespace murla {

// The gate's refusal; the case and its payload are the whole report.
class CertificationGateFailure : public std::exception {
public:
    enum class Case { missingEvidence, failingEvidence, staleEvidence, nonSyntheticFixture };

    // No passing record matches the claim.
    static CertificationGateFailure missingEvidence(CertificationClaim claim);
    // The record (by id) did not pass.
    static CertificationGateFailure failingEvidence(Text recordID);
    // The newest matching record (by id) lies in the future or is too old.
    static CertificationGateFailure staleEvidence(Text recordID);
    // The fixture (by id) is not synthetic only.
    static CertificationGateFailure nonSyntheticFixture(Text fixtureID);

    Case errorCase() const { return case_; }
    // The claim of missingEvidence.
    const CertificationClaim* claim() const { return std::get_if<CertificationClaim>(&payload_); }
    // The record or fixture id of the other cases.
    const Text* identifier() const { return std::get_if<Text>(&payload_); }

    const char* what() const noexcept override;

    bool operator==(const CertificationGateFailure& other) const {
        return case_ == other.case_ && payload_ == other.payload_;
    }

private:
    CertificationGateFailure(Case errorCase, std::variant<CertificationClaim, Text> payload)
        : case_(errorCase), payload_(std::move(payload)) {}

    Case case_;
    std::variant<CertificationClaim, Text> payload_;
};

struct CertificationReleaseGate {
    // Stored as given: zero passes only evidence stamped exactly now; a negative or NaN maximum
    // makes all matching evidence stale.
    double maximumEvidenceAge; // seconds

    explicit CertificationReleaseGate(double maximumEvidenceAge)
        : maximumEvidenceAge(maximumEvidenceAge) {}

    // Throws CertificationGateFailure for the first rule broken: non-synthetic fixtures first
    // (list order), then failing records (manifest order), then each claim. Which of several
    // failing claims is reported is not defined.
    void validate(const std::unordered_set<CertificationClaim>& advertisedClaims,
                  const CertificationManifest& manifest,
                  const std::vector<SyntheticFixtureScenario>& fixtures, Timestamp now) const;
};

} // namespace murla
