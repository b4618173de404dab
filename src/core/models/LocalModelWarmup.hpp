#pragma once

// What the application state, onboarding and settings say to each other about loading the local
// rewrite model ahead of use, and how long it then stays in memory.

#include "base/Enum.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <variant>

namespace murla {

enum class LocalModelWarmupTrigger { launch, onboarding, settings, modelSelection, download, demo };

template <> struct EnumTable<LocalModelWarmupTrigger> {
    static constexpr std::array entries{
        EnumEntry{LocalModelWarmupTrigger::launch, "launch"},
        EnumEntry{LocalModelWarmupTrigger::onboarding, "onboarding"},
        EnumEntry{LocalModelWarmupTrigger::settings, "settings"},
        EnumEntry{LocalModelWarmupTrigger::modelSelection, "model_selection"},
        EnumEntry{LocalModelWarmupTrigger::download, "download"},
        EnumEntry{LocalModelWarmupTrigger::demo, "demo"},
    };
};

struct LocalModelWarmupRequest {
    LocalModelWarmupTrigger trigger = LocalModelWarmupTrigger::launch;
    // False for the application's own warm-ups, which follow the auto-warm setting.
    bool userInitiated = false;
    // Warm up even when the state already reports this model ready.
    bool force = false;

    bool operator==(const LocalModelWarmupRequest&) const = default;
};

// The published warm-up state: idle, warming(modelID), ready(modelID, sha256), skipped(message),
// failed(message).
struct LocalModelWarmupState {
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Warming {
        std::string modelID;
        bool operator==(const Warming&) const = default;
    };
    struct Ready {
        std::string modelID;
        std::string sha256;
        bool operator==(const Ready&) const = default;
    };
    // Shown to the user: why the warm-up did not run.
    struct Skipped {
        std::string message;
        bool operator==(const Skipped&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };

    std::variant<Idle, Warming, Ready, Skipped, Failed> value;

    static LocalModelWarmupState idle() { return {Idle{}}; }
    static LocalModelWarmupState warming(std::string modelID) {
        return {Warming{std::move(modelID)}};
    }
    static LocalModelWarmupState ready(std::string modelID, std::string sha256) {
        return {Ready{std::move(modelID), std::move(sha256)}};
    }
    static LocalModelWarmupState skipped(std::string message) {
        return {Skipped{std::move(message)}};
    }
    static LocalModelWarmupState failed(std::string message) {
        return {Failed{std::move(message)}};
    }

    bool operator==(const LocalModelWarmupState&) const = default;
};

enum class LocalRewriteKeepLoadedPolicy {
    afterUse,
    fiveMinutes,
    fifteenMinutes,
    thirtyMinutes,
    oneHour,
    fourHours,
    eightHours,
    untilQuit,
};

template <> struct EnumTable<LocalRewriteKeepLoadedPolicy> {
    static constexpr std::array entries{
        EnumEntry{LocalRewriteKeepLoadedPolicy::afterUse, "after_use"},
        EnumEntry{LocalRewriteKeepLoadedPolicy::fiveMinutes, "5_minutes"},
        EnumEntry{LocalRewriteKeepLoadedPolicy::fifteenMinutes, "15_minutes"},
        EnumEntry{LocalRewriteKeepLoadedPolicy::thirtyMinutes, "30_minutes"},
        EnumEntry{LocalRewriteKeepLoadedPolicy::oneHour, "1_hour"},
        EnumEntry{LocalRewriteKeepLoadedPolicy::fourHours, "4_hours"},
        EnumEntry{LocalRewriteKeepLoadedPolicy::eightHours, "8_hours"},
        EnumEntry{LocalRewriteKeepLoadedPolicy::untilQuit, "until_quit"},
    };
};

namespace LocalRewriteKeepLoaded {

// The settings key the policy is stored under, as its raw value.
inline constexpr std::string_view userDefaultsKey = "murla.localRewrite.keepLoadedPolicy";

// How long the session pool keeps an unused model; none means until quit.
constexpr std::optional<std::chrono::seconds>
idleUnloadInterval(LocalRewriteKeepLoadedPolicy policy) {
    using P = LocalRewriteKeepLoadedPolicy;
    switch (policy) {
    case P::afterUse:
        return std::chrono::seconds(0);
    case P::fiveMinutes:
        return std::chrono::seconds(300);
    case P::fifteenMinutes:
        return std::chrono::seconds(900);
    case P::thirtyMinutes:
        return std::chrono::seconds(1800);
    case P::oneHour:
        return std::chrono::seconds(3600);
    case P::fourHours:
        return std::chrono::seconds(14400);
    case P::eightHours:
        return std::chrono::seconds(28800);
    case P::untilQuit:
        return std::nullopt;
    }
    return std::chrono::seconds(300);
}

// A stored value that is missing or unknown restores as five minutes.
constexpr LocalRewriteKeepLoadedPolicy restore(std::optional<std::string_view> stored) {
    if (stored) {
        if (auto policy = parseEnum<LocalRewriteKeepLoadedPolicy>(*stored)) {
            return *policy;
        }
    }
    return LocalRewriteKeepLoadedPolicy::fiveMinutes;
}

} // namespace LocalRewriteKeepLoaded

// The onboarding's sample writing action on the local model.
struct LocalRewriteDemoResult {
    std::string input;
    std::string output;
    std::string modelID;

    bool operator==(const LocalRewriteDemoResult&) const = default;
};

} // namespace murla
