#include "core/rewrite/CommonSubsequence.hpp"

#include <algorithm>

namespace murla {

namespace {

// Where a path on diagonal k starts: one original word removed after the furthest point of
// diagonal k - 1, or one revised word inserted after that of diagonal k + 1, whichever lies
// further (the insertion when it lies strictly further than the point it is compared with).
// Written as a maximum it compiles without a branch.
long furthestFrom(long onDiagonalBelow, long onDiagonalAbove) {
    return std::max(onDiagonalBelow + 1, onDiagonalAbove);
}

} // namespace

std::vector<std::pair<std::size_t, std::size_t>> CommonSubsequence::pairs() {
    pairs_.clear();
    pairs_.reserve(std::min(a_.size(), b_.size())); // no pairing holds more
    align(0, a_.size(), 0, b_.size());
    return std::move(pairs_);
}

void CommonSubsequence::align(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
    while (a0 < a1 && b0 < b1 && a_[a0] == b_[b0]) {
        pairs_.emplace_back(a0++, b0++);
    }
    std::size_t suffix = 0;
    while (a0 < a1 - suffix && b0 < b1 - suffix && a_[a1 - 1 - suffix] == b_[b1 - 1 - suffix]) {
        ++suffix;
    }
    if (a0 < a1 - suffix && b0 < b1 - suffix) {
        bisect(a0, a1 - suffix, b0, b1 - suffix);
    }
    for (std::size_t i = suffix; i > 0; --i) {
        pairs_.emplace_back(a1 - i, b1 - i);
    }
}

// The furthest-reaching rows of both directions live in two buffers shared by every call (a
// call is done with them before it recurses). A diagonal reads as unreached (-1) until the
// search gets to it: only the diagonals within `window` of the middle are set, one more on
// each side per round, so a call costs nothing for the diagonals it never reaches.
void CommonSubsequence::bisect(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
    const long n = static_cast<long>(a1 - a0);
    const long m = static_cast<long>(b1 - b0);
    const long maxD = (n + m + 1) / 2;
    if (!forward_) {
        // The first call is the largest: every later one works on a part of its ranges.
        middle_ = maxD + 1;
        forward_ = std::make_unique_for_overwrite<long[]>(static_cast<std::size_t>(2 * maxD + 3));
        reverse_ = std::make_unique_for_overwrite<long[]>(static_cast<std::size_t>(2 * maxD + 3));
    }
    // Indexed by diagonal: the middle of each buffer is diagonal 0.
    long* const forward = forward_.get() + middle_;
    long* const reverse = reverse_.get() + middle_;
    auto at = [](long* v, long k) -> long& { return v[k]; };
    long window = 1;
    for (long k = -window; k <= window; ++k) {
        at(forward, k) = -1;
        at(reverse, k) = -1;
    }
    at(forward, 1) = 0;
    at(reverse, 1) = 0;
    auto reached = [&window](long* v, long k) { return k >= -window && k <= window ? v[k] : -1; };
    const long delta = n - m;
    const bool checkOnForward = delta % 2 != 0;
    long k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    // The ranges read forwards from their starts and backwards from their last words.
    const int* const a = a_.data() + a0;
    const int* const b = b_.data() + b0;
    const int* const aLast = a_.data() + (a1 - 1);
    const int* const bLast = b_.data() + (b1 - 1);

    for (long d = 0; d < maxD; ++d) {
        if (d > 0) { // diagonals ±(d + 1) are read this round, never yet written
            window = d + 1;
            at(forward, -window) = at(forward, window) = -1;
            at(reverse, -window) = at(reverse, window) = -1;
        }
        for (long k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
            long x1 = k1 == -d  ? at(forward, k1 + 1)
                      : k1 == d ? at(forward, k1 - 1) + 1
                                : furthestFrom(at(forward, k1 - 1), at(forward, k1 + 1));
            long y1 = x1 - k1;
            while (x1 < n && y1 < m && a[x1] == b[y1]) {
                ++x1;
                ++y1;
            }
            at(forward, k1) = x1;
            if (x1 > n) {
                k1end += 2;
            } else if (y1 > m) {
                k1start += 2;
            } else if (checkOnForward) {
                const long k2 = delta - k1;
                const long x2 = reached(reverse, k2);
                if (x2 != -1 && x1 >= n - x2) {
                    split(a0, a1, b0, b1, x1, y1);
                    return;
                }
            }
        }
        for (long k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
            long x2 = k2 == -d  ? at(reverse, k2 + 1)
                      : k2 == d ? at(reverse, k2 - 1) + 1
                                : furthestFrom(at(reverse, k2 - 1), at(reverse, k2 + 1));
            long y2 = x2 - k2;
            while (x2 < n && y2 < m && aLast[-x2] == bLast[-y2]) {
                ++x2;
                ++y2;
            }
            at(reverse, k2) = x2;
            if (x2 > n) {
                k2end += 2;
            } else if (y2 > m) {
                k2start += 2;
            } else if (!checkOnForward) {
                const long k1 = delta - k2;
                const long x1 = reached(forward, k1);
                if (x1 != -1) {
                    if (x1 >= n - x2) {
                        split(a0, a1, b0, b1, x1, x1 - k1);
                        return;
                    }
                }
            }
        }
    }
    // Nothing in common.
}

void CommonSubsequence::split(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1,
                              long x, long y) {
    const auto ux = static_cast<std::size_t>(x);
    const auto uy = static_cast<std::size_t>(y);
    // A split at either corner would not shrink the problem; it cannot happen for ranges that
    // differ at both ends, and stopping here keeps the recursion finite regardless.
    if ((ux == 0 && uy == 0) || (a0 + ux == a1 && b0 + uy == b1)) {
        return;
    }
    align(a0, a0 + ux, b0, b0 + uy);
    align(a0 + ux, a1, b0 + uy, b1);
}

} // namespace murla
