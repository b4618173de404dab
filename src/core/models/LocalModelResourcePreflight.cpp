/*
 * Weighs what a local model needs against what this machine reports, and turns a shortfall into an
 * exception with a finished sentence for the user. The probes read the volume and the memory
 * through statvfs and sysconf and yield no value when they get no answer. The validators compare
 * such readings with the need plus a safety margin, and let a model pass when the reading is
 * missing. Sums and products clamp at the integer limits instead of wrapping, so a huge figure
 * cannot turn into a small one.
 */
#include "core/models/LocalModelResourcePreflight.hpp"

#include "core/models/LocalOfflineReadiness.hpp"

#include <fmt/format.h>

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace murla {

namespace {

std::string preflightMessage(LocalModelResourcePreflightError::Case errorCase,
                             const std::string& architecture, std::int64_t required,
                             std::int64_t available) {
    using Case = LocalModelResourcePreflightError::Case;
    switch (errorCase) {
    case Case::unsupportedHardware:
        return "Local models run on x86-64 computers. This " + architecture +
               " computer should use Cloud processing.";
    case Case::insufficientDiskSpace:
        return "Not enough free disk space for this local model. Murla needs " +
               formatByteCountMBGB(required) + " available; this volume reports " +
               formatByteCountMBGB(available) + ".";
    case Case::insufficientMemory:
        return fmt::format(
            "This model needs about {} MB of memory, but this computer reports {} MB. "
            "Choose a smaller local model or switch to Cloud.",
            required, available);
    }
    // Reached only by a value outside the enumerators above; the switch has no default, so
    // compilers that check for it can warn when a new case lacks its sentence.
    return {};
}

// The limit is moved to the other side of the comparison, because a + b itself would already be
// undefined behaviour on overflow. With b = 512, any a above kMax - 512 gives kMax.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    if (b > 0 && a > kMax - b) {
        return kMax;
    }
    if (b < 0 && a < kMin - b) {
        return kMin;
    }
    return a + b;
}

// Trailing zeros of the fraction go, as the platform's byte formatter drops them.
std::string trimmedFixed(double value, int digits) {
    std::string text = fmt::format("{:.{}f}", value, digits);
    // Without a point the zeros belong to the number: "100" must not shrink to "1". With one, the
    // loop stops at the point at the latest, so "2.00" becomes "2." and then "2".
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') {
            text.pop_back();
        }
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    return text;
}

} // namespace

// The message is built from the member architecture_, as the parameter has been moved from by
// then. This relies on architecture_ being declared before message_, since members are initialised
// in declaration order.
LocalModelResourcePreflightError::LocalModelResourcePreflightError(Case errorCase,
                                                                   std::string architecture,
                                                                   std::int64_t required,
                                                                   std::int64_t available)
    : case_(errorCase), architecture_(std::move(architecture)), required_(required),
      available_(available),
      message_(preflightMessage(errorCase, architecture_, required, available)) {}

LocalModelResourcePreflightError
LocalModelResourcePreflightError::unsupportedHardware(std::string architecture) {
    return {Case::unsupportedHardware, std::move(architecture), 0, 0};
}

LocalModelResourcePreflightError
LocalModelResourcePreflightError::insufficientDiskSpace(std::int64_t requiredBytes,
                                                        std::int64_t availableBytes) {
    return {Case::insufficientDiskSpace, {}, requiredBytes, availableBytes};
}

LocalModelResourcePreflightError
LocalModelResourcePreflightError::insufficientMemory(std::int64_t requiredMB,
                                                     std::int64_t installedMB) {
    return {Case::insufficientMemory, {}, requiredMB, installedMB};
}

std::string formatByteCountMBGB(std::int64_t bytes) {
    if (bytes == 0) {
        // A figure, as the file managers here write an empty size.
        return "0 KB";
    }
    const double magnitude = static_cast<double>(bytes);
    // The unit follows the size without its sign, so -2000000000 gives "-2 GB". 1500000000 gives
    // "1.50", trimmed to "1.5 GB".
    if (std::fabs(magnitude) >= 1e9) {
        return trimmedFixed(magnitude / 1e9, 2) + " GB";
    }
    return trimmedFixed(magnitude / 1e6, 1) + " MB";
}

LocalModelResourcePreflight LocalModelResourcePreflight::standard() {
    // The same answer as the offline readiness check: what the installed engines can load.
    LocalModelResourcePreflight preflight;
    if (LocalOfflineReadiness::hostSupportsLocalRuntime()) {
        preflight.hardware = {true, "x86-64"};
    } else {
        // The machine name is asked for only on an unsupported host, where the error message
        // quotes it.
        struct utsname host {};
        preflight.hardware = {false, ::uname(&host) == 0 ? std::string(host.machine) : "unknown"};
    }
    return preflight;
}

std::optional<std::int64_t>
LocalModelResourcePreflight::availableDiskBytes(const std::filesystem::path& directory) {
    // An empty path would never exist and has no parent to climb to, so the working directory
    // stands in for it.
    std::filesystem::path current = directory.empty() ? std::filesystem::path(".") : directory;
    while (true) {
        std::error_code error;
        // With an error code a failed lookup counts as "does not exist" and the climb goes on
        // instead of throwing. For "/data/Models/rewrite" with only "/data" present, the third
        // round measures "/data".
        if (std::filesystem::exists(current, error)) {
            struct statvfs info {};
            if (::statvfs(current.c_str(), &info) != 0) {
                return std::nullopt;
            }
            // f_bavail counts blocks of f_frsize bytes, so these two fields belong together;
            // f_bsize may differ.
            const auto blocks = static_cast<unsigned long long>(info.f_bavail);
            const auto size = static_cast<unsigned long long>(info.f_frsize);
            constexpr auto kMax =
                static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
            // Dividing first keeps the product below from overflowing, and the zero test must come
            // before the division.
            if (size != 0 && blocks > kMax / size) {
                return std::numeric_limits<std::int64_t>::max();
            }
            return static_cast<std::int64_t>(blocks * size);
        }
        std::filesystem::path parent = current.parent_path();
        // The root is its own parent and a relative path runs out to an empty one; without this
        // test the loop would not end.
        if (parent.empty() || parent == current) {
            return std::nullopt;
        }
        current = std::move(parent);
    }
}

std::optional<std::uint64_t> LocalModelResourcePreflight::physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf answers -1 for a value it cannot give, which must be caught before the casts to
    // unsigned make it huge.
    if (pages <= 0 || pageSize <= 0) {
        return std::nullopt;
    }
    const auto total = static_cast<unsigned long long>(pages);
    const auto size = static_cast<unsigned long long>(pageSize);
    if (total > std::numeric_limits<std::uint64_t>::max() / size) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(total * size);
}

void LocalModelResourcePreflight::validateHardware() const {
    if (!hardware.supportsLocalTextModels) {
        throw LocalModelResourcePreflightError::unsupportedHardware(hardware.architectureName);
    }
}

void LocalModelResourcePreflight::validateDiskSpace(
    std::int64_t modelSizeBytes, const std::filesystem::path& destinationDirectory,
    const DiskProbe& probe) const {
    const std::optional<std::int64_t> available = probe(destinationDirectory);
    if (!available) {
        return;
    }
    // A negative model size counts as zero, leaving the margin alone as the need. With the default
    // margin, a 2000000000-byte model needs 2536870912 bytes; exactly that much free passes, one
    // byte less throws.
    const std::int64_t required =
        saturatingAdd(diskSafetyMarginBytes, modelSizeBytes < 0 ? 0 : modelSizeBytes);
    if (*available < required) {
        throw LocalModelResourcePreflightError::insufficientDiskSpace(required, *available);
    }
}

void LocalModelResourcePreflight::validateMemory(
    std::optional<std::int64_t> ramRequiredMB,
    std::optional<std::uint64_t> physicalMemoryBytes) const {
    if (!ramRequiredMB || *ramRequiredMB <= 0 || !physicalMemoryBytes) {
        return;
    }
    // The margin is part of the figure the user sees: a need of 4096 MB is reported as 4608. A
    // machine with 8589934592 bytes counts as 8192 MB and passes, one with half of that as 4096
    // and fails.
    const std::int64_t required = saturatingAdd(*ramRequiredMB, memorySafetyMarginMB);
    const auto installed = static_cast<std::int64_t>(*physicalMemoryBytes / 1048576ULL);
    if (installed < required) {
        throw LocalModelResourcePreflightError::insufficientMemory(required, installed);
    }
}

} // namespace murla
