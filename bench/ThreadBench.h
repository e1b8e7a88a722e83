#pragma once

namespace zelbench {

// Threads/<1MB or 2KB>: 1, 2, 4 and 8 threads each reading their own copy of a generated document
// of that size, with each library, the passes of one count of every library side by side, in
// rounds (ZEL_BENCH_THREAD_ROUNDS, default 15). Its counters, medians over the rounds with /p25
// and /p75: <library>/<threads>, the speedup over one thread; <library>/relative/<threads>, that
// speedup over nlohmann's in the same round; and, at one thread, <library>/reads_per_second and
// <library>/faults_per_read (minor page faults).
void RegisterThreads();

}  // namespace zelbench
