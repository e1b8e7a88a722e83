#pragma once

// Paired/<operation>/<document>: ZelDataStore and nlohmann::json timed in one process, round
// after round, on Read, Write, Copy, Equal and Teardown of each document; and two ways of one
// thing in our library, timed the same way: Convert/twitter (FromStore against hand-written
// reads) and Sequence[-own-stream]/<document> (Next against Deserialize on each copy).

#include "Documents.h"

#include <vector>

namespace zelbench {

// Registers the paired benchmarks on `documents`, which must outlive the run. Each round times
// one batch of ours and the same batch of nlohmann's, exactly as the benchmarks of that operation
// time it, in an order swapped every round. ZEL_BENCH_PAIRED_ROUNDS sets the rounds (default 15;
// documents past 16 MB a third of them, at least 5), ZEL_BENCH_PAIRED_SECONDS the timed work of
// each side in all (default 1), from which the batch follows, sized from warm iterations (whole
// iterations, at least one: wide's takes longer than a round's share; small's are 256 operations
// here, not 100,000).
// Counters: ratio (the median over the rounds of nlohmann's time / ours; of hand-written's over
// FromStore's, of Deserialize's over Next's), ratio/p25 and ratio/p75 its quartiles,
// ratio/round/K the K-th round's ratio (from 1), <side>/seconds each side's median time per
// operation (ZelDataStore and nlohmann; FromStore and hand-written; Next[-own-stream] and
// Deserialize[-own-stream], whose operation is a whole iteration), rounds, operations (in a
// batch) and batch/seconds (one side's batch, the mean over the rounds).
void RegisterPaired(const std::vector<Document>& documents);

}  // namespace zelbench
