#pragma once

// Time is read only through a Clock, so tests can move it.

#include "base/Dates.hpp"

#include <chrono>
#include <mutex>

namespace murla {

class Clock {
public:
    virtual ~Clock() = default;
    virtual Timestamp now() const = 0;
    virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;
};

class SystemClock final : public Clock {
public:
    Timestamp now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point monotonicNow() const override {
        return std::chrono::steady_clock::now();
    }
    static SystemClock& shared();
};

// Starts at a fixed wall time; moves only when told. advance() moves both readings.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Timestamp start = Timestamp(std::chrono::seconds(1'800'000'000)));
    Timestamp now() const override;
    std::chrono::steady_clock::time_point monotonicNow() const override;
    void set(Timestamp time);
    void advance(std::chrono::nanoseconds by);

private:
    mutable std::mutex mutex_;
    Timestamp now_;
    std::chrono::steady_clock::time_point monotonic_;
};

} // namespace murla
