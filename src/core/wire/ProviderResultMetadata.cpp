/*
 * Converts provider metadata between its C++ structs and JSON objects, with one toJson and
 * fromJson pair for each struct. The result record is the root: writing it passes its nested
 * blocks on to the other overloads, and reading it asks the reader for each block by type.
 * Fallback attempts sit one level deeper, as an array inside the fallback block. Keys come out in
 * the order they are assigned, and the two halves of a pair must spell a key alike, since nothing
 * else ties them together. No state is kept between calls.
 */
#include "core/wire/ProviderResultMetadata.hpp"

#include "base/JsonCoding.hpp"

namespace murla {

// Only max_audio_seconds can be left out. The other five keys are written even at their defaults,
// so a default-constructed value still states streaming as false and timeout_budget_ms as 0.
OrderedJson toJson(const ProviderCapabilityMetadata& metadata) {
    OrderedJson json = OrderedJson::object();
    json["streaming"] = metadata.streaming;
    json["accepts_file"] = metadata.acceptsFile;
    json["accepts_url"] = metadata.acceptsURL;
    putOptional(json, "max_audio_seconds", metadata.maxAudioSeconds);
    json["timeout_budget_ms"] = metadata.timeoutBudgetMilliseconds;
    json["cost_unit"] = metadata.costUnit.str();
    return json;
}

// Mirrors toJson: the five keys written unconditionally are required here. An absent
// max_audio_seconds gives an empty optional, which stays distinct from a stated 0.
void fromJson(const JsonReader& reader, ProviderCapabilityMetadata& metadata) {
    metadata.streaming = reader.requireBool("streaming");
    metadata.acceptsFile = reader.requireBool("accepts_file");
    metadata.acceptsURL = reader.requireBool("accepts_url");
    metadata.maxAudioSeconds = reader.optionalInt64("max_audio_seconds");
    metadata.timeoutBudgetMilliseconds = reader.requireInt64("timeout_budget_ms");
    metadata.costUnit = reader.requireText("cost_unit");
}

// All seven keys are written, even a false flag or a count of 0, because fromJson requires each of
// them.
OrderedJson toJson(const ProviderPromptContractMetadata& contract) {
    OrderedJson json = OrderedJson::object();
    json["version"] = contract.version.str();
    json["capability"] = contract.capability.str();
    json["input_serialization"] = contract.inputSerialization.str();
    json["output_contract"] = contract.outputContract.str();
    json["prompt_logged"] = contract.promptLogged;
    json["response_text_logged"] = contract.responseTextLogged;
    json["examples_count"] = contract.examplesCount;
    return json;
}

// No single key may be absent. A provider without a contract leaves out the whole block, which is
// optional one level up in ProviderResultMetadata.
void fromJson(const JsonReader& reader, ProviderPromptContractMetadata& contract) {
    contract.version = reader.requireText("version");
    contract.capability = reader.requireText("capability");
    contract.inputSerialization = reader.requireText("input_serialization");
    contract.outputContract = reader.requireText("output_contract");
    contract.promptLogged = reader.requireBool("prompt_logged");
    contract.responseTextLogged = reader.requireBool("response_text_logged");
    contract.examplesCount = reader.requireInt64("examples_count");
}

// The quantity stays a double, unlike the integer latencies and counts, so a fractional amount
// such as 0.25 is not cut to 0.
OrderedJson toJson(const ProviderCostEstimate& estimate) {
    OrderedJson json = OrderedJson::object();
    json["unit"] = estimate.unit.str();
    json["quantity"] = estimate.quantity;
    return json;
}

// Both keys are required: no default unit is assumed for a quantity that comes without one.
void fromJson(const JsonReader& reader, ProviderCostEstimate& estimate) {
    estimate.unit = reader.requireText("unit");
    estimate.quantity = reader.requireDouble("quantity");
}

// Three keys are unconditional and four optional. An attempt whose only optional value is status
// 503 yields provider, retryable, status and latency_ms, in that order.
OrderedJson toJson(const ProviderFallbackAttempt& attempt) {
    OrderedJson json = OrderedJson::object();
    json["provider"] = attempt.provider.str();
    json["retryable"] = attempt.retryable;
    // These three are independent of each other and of retryable: a status may come without a
    // code, and no combination is rejected.
    putOptional(json, "status", attempt.status);
    putOptional(json, "code", attempt.code);
    putOptional(json, "error_class", attempt.errorClass);
    json["latency_ms"] = attempt.latencyMilliseconds;
    putOptional(json, "fallback_decision", attempt.fallbackDecision);
    return json;
}

void fromJson(const JsonReader& reader, ProviderFallbackAttempt& attempt) {
    attempt.provider = reader.requireText("provider");
    attempt.retryable = reader.requireBool("retryable");
    attempt.status = reader.optionalInt64("status");
    attempt.code = reader.optionalText("code");
    attempt.errorClass = reader.optionalText("error_class");
    attempt.latencyMilliseconds = reader.requireInt64("latency_ms");
    attempt.fallbackDecision = reader.optionalText("fallback_decision");
}

// The used flag is written as stored, not worked out from the attempts, so false next to a
// non-empty list is passed on unchanged.
OrderedJson toJson(const ProviderFallbackMetadata& fallback) {
    OrderedJson json = OrderedJson::object();
    json["used"] = fallback.used;
    json["attempts"] = jsonArrayOf(fallback.attempts);
    return json;
}

// The attempts key is required even when there were none: that case is an empty array, not a
// missing key.
void fromJson(const JsonReader& reader, ProviderFallbackMetadata& fallback) {
    fallback.used = reader.requireBool("used");
    fallback.attempts = reader.requireArray<ProviderFallbackAttempt>("attempts");
}

// Four of the ten keys are unconditional, so the smallest record holds just capability, provider,
// latency_ms and retention_class.
OrderedJson toJson(const ProviderResultMetadata& metadata) {
    OrderedJson json = OrderedJson::object();
    json["capability"] = metadata.capability.str();
    json["provider"] = metadata.provider.str();
    putOptional(json, "model", metadata.model);
    json["latency_ms"] = metadata.latencyMilliseconds;
    json["retention_class"] = metadata.retentionClass.str();
    putOptional(json, "dpa_status", metadata.dpaStatus);
    // Each of these four blocks is present or absent as a whole; when present, it carries the
    // required keys of its own type.
    putOptional(json, "capability_metadata", metadata.capabilityMetadata);
    putOptional(json, "prompt_contract", metadata.promptContract);
    putOptional(json, "cost_estimate", metadata.costEstimate);
    putOptional(json, "fallback", metadata.fallback);
    return json;
}

// Fields are assigned one by one, straight into the target. An optional key that is absent clears
// the value the target held before, so nothing is merged with older metadata.
void fromJson(const JsonReader& reader, ProviderResultMetadata& metadata) {
    metadata.capability = reader.requireText("capability");
    metadata.provider = reader.requireText("provider");
    metadata.model = reader.optionalText("model");
    metadata.latencyMilliseconds = reader.requireInt64("latency_ms");
    metadata.retentionClass = reader.requireText("retention_class");
    metadata.dpaStatus = reader.optionalText("dpa_status");
    // A block that is present is read with its own rules: cost_estimate may be absent, but once
    // there it needs both unit and quantity.
    metadata.capabilityMetadata =
        reader.optional<ProviderCapabilityMetadata>("capability_metadata");
    metadata.promptContract = reader.optional<ProviderPromptContractMetadata>("prompt_contract");
    metadata.costEstimate = reader.optional<ProviderCostEstimate>("cost_estimate");
    metadata.fallback = reader.optional<ProviderFallbackMetadata>("fallback");
}

} // namespace murla
