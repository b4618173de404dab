#pragma once

// The model registry: the list of local model files the application may download. The API serves
// it at GET "/v1/model-registry" (no bearer: the list is public) and the application carries its
// own built-in list in the same records.
//
// Nothing here checks values: an empty id, an unknown role or a malformed digest all decode. The
// model store refuses unsafe ids, versions and roles when it derives a path, and a wrong digest is
// caught when the download is installed.

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace murla {

// One downloadable model file, whether served by the API or built into the application.
struct ModelRegistryEntry {
    ModelRegistryEntry() = default;
    ModelRegistryEntry(Text id, Text family, Text role, Text version, Text url, Text sha256,
                       std::int64_t sizeBytes, std::optional<std::int64_t> ramRequiredMB = {})
        : id(std::move(id)), family(std::move(family)), role(std::move(role)),
          version(std::move(version)), url(std::move(url)), sha256(std::move(sha256)),
          sizeBytes(sizeBytes), ramRequiredMB(ramRequiredMB) {}

    Text id;      // the same for every version of the model; names the installed file
    Text family;  // picks the prompt template of a rewrite model ("qwen2.5", "whisper.cpp", ...)
    Text role;    // "rewrite" or "transcribe"
    Text version; // short revision tag; part of the installed file's name
    Text url;     // absolute download location
    Text sha256;  // 64 hexadecimal digits; the store compares it without regard to letter case
    std::int64_t sizeBytes = 0;
    std::optional<std::int64_t> ramRequiredMB; // in units of 1,048,576 bytes; absent = unknown

    bool operator==(const ModelRegistryEntry&) const = default;
};

// The signature block of a served list.
struct ModelRegistrySignature {
    Text algorithm; // "ed25519" in any letter case is the only accepted value
    Text keyID;
    Text payloadSHA256; // hexadecimal SHA-256 of the canonical signed payload
    Text signature;     // Base64 Ed25519 signature over that payload

    bool operator==(const ModelRegistrySignature&) const = default;
};

struct ModelRegistryResponse {
    ModelRegistryResponse() = default;
    ModelRegistryResponse(std::int64_t schemaVersion, Text generatedAt,
                          std::vector<ModelRegistryEntry> models,
                          std::optional<ModelRegistrySignature> signature = {})
        : schemaVersion(schemaVersion), generatedAt(std::move(generatedAt)),
          models(std::move(models)), signature(std::move(signature)) {}

    std::int64_t schemaVersion = 1;
    Text generatedAt; // kept and signed as text; nothing parses it
    std::vector<ModelRegistryEntry> models;
    std::optional<ModelRegistrySignature> signature; // absent in an unsigned list

    bool operator==(const ModelRegistryResponse&) const = default;
};

// snake_case keys in declaration order; absent optionals are left out, never written as null.
OrderedJson toJson(const ModelRegistryEntry& entry);
OrderedJson toJson(const ModelRegistrySignature& signature);
OrderedJson toJson(const ModelRegistryResponse& response);

// A missing, null or mistyped required key anywhere fails the whole record; unknown keys are
// ignored.
void fromJson(const JsonReader& reader, ModelRegistryEntry& entry);
void fromJson(const JsonReader& reader, ModelRegistrySignature& signature);
void fromJson(const JsonReader& reader, ModelRegistryResponse& response);

} // namespace murla
