#pragma once

// The server's report on the provider behind a cloud answer: capability and provider, latency,
// data-retention class and DPA status, the provider's capabilities, the prompt contract, a cost
// estimate and the fallback attempts across providers. It reaches the application inside the
// transparency block of a rewrite or style feedback answer. Every text is opaque here: nothing is
// checked against a list or interpreted.
//
// Keys are snake_case with three exceptions the server chose: "latency_ms",
// "timeout_budget_ms" and "accepts_url".

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace murla {

struct ProviderCapabilityMetadata {
    bool streaming = false;
    bool acceptsFile = false;
    bool acceptsURL = false;
    std::optional<std::int64_t> maxAudioSeconds{};
    std::int64_t timeoutBudgetMilliseconds = 0;
    Text costUnit;

    bool operator==(const ProviderCapabilityMetadata&) const = default;
};

struct ProviderPromptContractMetadata {
    Text version;
    Text capability;
    Text inputSerialization;
    Text outputContract;
    bool promptLogged = false;
    bool responseTextLogged = false;
    std::int64_t examplesCount = 0;

    bool operator==(const ProviderPromptContractMetadata&) const = default;
};

struct ProviderCostEstimate {
    Text unit;
    double quantity = 0;

    bool operator==(const ProviderCostEstimate&) const = default;
};

struct ProviderFallbackAttempt {
    Text provider;
    bool retryable = false;
    std::optional<std::int64_t> status{};
    std::optional<Text> code{};
    std::optional<Text> errorClass{};
    std::int64_t latencyMilliseconds = 0;
    std::optional<Text> fallbackDecision{};

    bool operator==(const ProviderFallbackAttempt&) const = default;
};

struct ProviderFallbackMetadata {
    bool used = false;
    std::vector<ProviderFallbackAttempt> attempts{}; // in the server's order; may be empty

    bool operator==(const ProviderFallbackMetadata&) const = default;
};

struct ProviderResultMetadata {
    Text capability;
    Text provider;
    std::optional<Text> model{};
    std::int64_t latencyMilliseconds = 0;
    Text retentionClass;
    std::optional<Text> dpaStatus{};
    std::optional<ProviderCapabilityMetadata> capabilityMetadata{};
    std::optional<ProviderPromptContractMetadata> promptContract{};
    std::optional<ProviderCostEstimate> costEstimate{};
    std::optional<ProviderFallbackMetadata> fallback{};

    bool operator==(const ProviderResultMetadata&) const = default;
};

OrderedJson toJson(const ProviderCapabilityMetadata& metadata);
void fromJson(const JsonReader& reader, ProviderCapabilityMetadata& metadata);
OrderedJson toJson(const ProviderPromptContractMetadata& contract);
void fromJson(const JsonReader& reader, ProviderPromptContractMetadata& contract);
OrderedJson toJson(const ProviderCostEstimate& estimate);
void fromJson(const JsonReader& reader, ProviderCostEstimate& estimate);
OrderedJson toJson(const ProviderFallbackAttempt& attempt);
void fromJson(const JsonReader& reader, ProviderFallbackAttempt& attempt);
OrderedJson toJson(const ProviderFallbackMetadata& fallback);
void fromJson(const JsonReader& reader, ProviderFallbackMetadata& fallback);
OrderedJson toJson(const ProviderResultMetadata& metadata);
void fromJson(const JsonReader& reader, ProviderResultMetadata& metadata);

} // namespace murla
