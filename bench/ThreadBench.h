#pragma once

namespace zelbench {

// Threads/<1MB or 2KB>: 1, 2, 4 and 8 threads each reading their own copy of a generated document
// of that size, with each library, in interleaved rounds (ZEL_BENCH_THREAD_ROUNDS, default 15).
// Its counters are <library>/<threads> (median speedup over one thread, with /p25 and /p75 over
// the rounds) and <library>/reads_per_second at one thread.
void RegisterThreads();

}  // namespace zelbench
