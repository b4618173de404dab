#pragma once

// Whether this computer can take a local model: local text models supported at all, room on the
// volume that will hold the file, and memory for the model's stated need. Each check throws a
// LocalModelResourcePreflightError whose message the caller shows as it stands.

#include "base/Dates.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace murla {

struct LocalRuntimeHardware {
    bool supportsLocalTextModels = true;
    // Named in the hardware error.
    std::string architectureName;

    bool operator==(const LocalRuntimeHardware&) const = default;
};

class LocalModelResourcePreflightError : public std::exception {
public:
    enum class Case { unsupportedHardware, insufficientDiskSpace, insufficientMemory };

    static LocalModelResourcePreflightError unsupportedHardware(std::string architecture);
    static LocalModelResourcePreflightError insufficientDiskSpace(std::int64_t requiredBytes,
                                                                  std::int64_t availableBytes);
    static LocalModelResourcePreflightError insufficientMemory(std::int64_t requiredMB,
                                                               std::int64_t installedMB);

    Case errorCase() const { return case_; }
    const std::string& architecture() const { return architecture_; }
    std::int64_t requiredAmount() const { return required_; }
    std::int64_t availableAmount() const { return available_; }

    std::string userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const LocalModelResourcePreflightError& other) const {
        return case_ == other.case_ && architecture_ == other.architecture_ &&
               required_ == other.required_ && available_ == other.available_;
    }

private:
    LocalModelResourcePreflightError(Case errorCase, std::string architecture,
                                     std::int64_t required, std::int64_t available);

    Case case_;
    std::string architecture_;
    std::int64_t required_ = 0;
    std::int64_t available_ = 0;
    std::string message_;
};

struct LocalModelResourcePreflight {
    // Free bytes of the volume holding `directory`, or none when they cannot be read.
    using DiskProbe = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;

    LocalRuntimeHardware hardware;
    std::int64_t diskSafetyMarginBytes = 536870912;
    std::int64_t memorySafetyMarginMB = 512;

    // The values the application and the download manager both use.
    static LocalModelResourcePreflight standard();

    // Free bytes available to an unprivileged user on the volume of `directory`, or of its
    // nearest existing ancestor when it does not exist yet; none when nothing can be read.
    static std::optional<std::int64_t> availableDiskBytes(const std::filesystem::path& directory);
    // This machine's memory in bytes, or none when the system does not say.
    static std::optional<std::uint64_t> physicalMemoryBytes();

    void validateHardware() const;
    // Passes when the free space cannot be read: an unreadable volume skips the check.
    void validateDiskSpace(std::int64_t modelSizeBytes,
                           const std::filesystem::path& destinationDirectory,
                           const DiskProbe& probe = availableDiskBytes) const;
    // Passes when the need is absent or not positive, or the memory is unknown.
    void validateMemory(std::optional<std::int64_t> ramRequiredMB,
                        std::optional<std::uint64_t> physicalMemoryBytes) const;
};

// Decimal byte counts in megabytes below a gigabyte and gigabytes from there ("537 MB",
// "1.07 GB"), as the disk-space message shows them.
std::string formatByteCountMBGB(std::int64_t bytes);

// One model download's progress, published by the download manager.
struct LocalModelTransferProgress {
    std::int64_t completedBytes = 0;
    std::optional<std::int64_t> totalBytes; // absent when the size is unknown
    Timestamp startedAt{};
    Timestamp updatedAt{};

    bool operator==(const LocalModelTransferProgress&) const = default;
};

} // namespace murla
