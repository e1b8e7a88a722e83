#pragma once

// Counts the heap use of the benchmark process. The binary replaces malloc and its kin, so
// allocations made inside the shared libraries are counted too, through operator new or not.
// Counting is off unless a HeapScope is alive, so the timed benchmarks pay one relaxed load per
// allocation.

#include <cstddef>

namespace zelbench {

struct HeapUse {
    std::size_t peakBytes = 0;    // highest live heap above the level at the scope's start
    std::size_t allocations = 0;  // malloc-family calls during the scope
};

// Measures from construction to Finish(). One at a time; single-threaded use only.
class HeapScope {
public:
    HeapScope();
    ~HeapScope();
    HeapScope(const HeapScope&) = delete;
    HeapScope& operator=(const HeapScope&) = delete;

    // Stops counting and returns what was measured.
    HeapUse Finish();

    // Live bytes above the level at the scope's start, right now (negative when more was freed).
    long long LiveBytes() const;
};

}  // namespace zelbench
