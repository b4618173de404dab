#pragma once

// Index pairs of a longest common subsequence of two sequences of ids, in order: the elements a
// shortest edit script keeps (the small-fix filter aligns word lists with it). Myers' bisection
// keeps memory linear in the lengths; the two search rows are shared by every bisection of one
// alignment.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace murla {

class CommonSubsequence {
public:
    // Both sequences must outlive the object.
    CommonSubsequence(const std::vector<int>& a, const std::vector<int>& b) : a_(a), b_(b) {}

    std::vector<std::pair<std::size_t, std::size_t>> pairs();

private:
    void align(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1);
    // Finds where a shortest path through the middle of the edit graph crosses and aligns the two
    // halves on their own. Both ranges are non-empty and differ at both ends.
    void bisect(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1);
    void split(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1, long x, long y);

    const std::vector<int>& a_;
    const std::vector<int>& b_;
    std::vector<std::pair<std::size_t, std::size_t>> pairs_;
    std::unique_ptr<long[]> forward_;
    std::unique_ptr<long[]> reverse_;
    long middle_ = 0;
};

} // namespace murla
