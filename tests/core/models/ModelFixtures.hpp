#pragma once

// Small installed records for the selection, lifecycle and readiness tests: only the fields those
// tests look at vary; the rest are plausible constants.

#include "base/Dates.hpp"
#include "core/models/LocalModelRecord.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murla::test {

inline const Timestamp kInstallDay = *parseIso8601Strict("2026-06-01T09:00:00Z");

inline LocalModelRecord installedModel(std::string_view id, std::string_view role = "rewrite",
                                       std::optional<std::int64_t> ramRequiredMB = std::nullopt,
                                       Timestamp downloadedAt = kInstallDay) {
    const std::string extension = role == "transcribe" ? ".bin" : ".gguf";
    return LocalModelRecord(
        Text(id), "test-family", Text(role), "v1", std::string(64, 'a'), 1000, ramRequiredMB,
        std::string(role) + "/" + std::string(id) + "-v1" + extension, downloadedAt, downloadedAt);
}

} // namespace murla::test
