// A process's timings on this machine fall into a fast or a slow band up to 2x apart, and the
// band changes within a process, for both libraries alike: two medians taken apart, each in its
// own band, give ratios from a fifth to fifteen times. The two sides of a short round share one
// band, so the median of the rounds' ratios is tight where the ratio of the medians is not.

#include "PairedBench.h"

#include "ConvertBench.h"
#include "Operations.h"
#include "Quantiles.h"
#include "RoundState.h"
#include "SequenceBench.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <string>

namespace zelbench {

namespace {

using RoundBench = void (*)(RoundState&, const Document*);

// Two ways of doing one thing, timed against each other: `ours` is the one measured, the ratio
// is the time of `nlohmann` (the peer, or the way ours is measured against) over its time.
struct Operation {
    const char* name;
    RoundBench ours, nlohmann;
    bool onTrees;                    // starts from TreesOf(document)
    bool (*takes)(const Document&);  // the documents it runs on; null: every one
    const char* sides[2] = {"ZelDataStore", "nlohmann"};  // the names of the sides' counters
    bool repeated = true;  // an iteration is document.repeat operations, else one
};

const Operation kOperations[] = {
    {"Read", ReadZel, ReadNlohmann, false, nullptr},
    {"Write", WriteZel, WriteNlohmann, true, nullptr},
    {"Copy", CopyZel, CopyNlohmann, true, nullptr},
    {"Equal", EqualZel, EqualNlohmann, true, nullptr},
    {"Teardown", TeardownZel, TeardownNlohmann, true, nullptr},
    // Our library against itself: its way of doing a thing against a caller's own.
    {"Convert",
     ConvertFromStore<RoundState>,
     ConvertHandWritten<RoundState>,
     false,
     PrepareConversions,
     {"FromStore", "hand-written"},
     false},
    {"Sequence",
     SequenceNext<RoundState, false>,
     SequenceDeserialize<RoundState, false>,
     false,
     IsSequence,
     {"Next", "Deserialize"},
     false},
    {"Sequence-own-stream",
     SequenceNext<RoundState, true>,
     SequenceDeserialize<RoundState, true>,
     false,
     IsSequence,
     {"Next-own-stream", "Deserialize-own-stream"},
     false},
};

double Setting(const char* name, double fallback) {
    const char* text = std::getenv(name);
    const double value = text ? std::atof(text) : 0;
    return value > 0 ? value : fallback;
}

// Seconds of `iterations` iterations of `bench`; an error the operation reports goes to `error`.
double Time(RoundBench bench, const Document& document, std::size_t iterations,
            std::string& error) {
    RoundState state(iterations);
    bench(state, &document);
    if (!state.Error().empty()) error = state.Error();
    return state.Seconds();
}

// Seconds of one warm iteration, the mean of the two sides. The benchmark's first iteration in
// the process runs cold (pages faulted in, caches empty, a tree's first copy from fresh memory),
// several times slower than the rest: a batch sized from it came out a fraction of its intended
// size. So one iteration of each side warms up, untimed, and batches of each, doubling until they
// take a fifth of a round, give the figure.
double WarmIterationSeconds(const Operation& operation, const Document& document,
                            double roundSeconds, std::string& error) {
    Time(operation.ours, document, 1, error);
    Time(operation.nlohmann, document, 1, error);
    for (std::size_t probe = 1;; probe *= 2) {
        const double each = (Time(operation.ours, document, probe, error) +
                             Time(operation.nlohmann, document, probe, error)) /
                            2;
        if (!error.empty() || each >= roundSeconds / 5) return each / static_cast<double>(probe);
    }
}

void Paired(benchmark::State& state, const Operation* operation, const Document* document) {
    const int setRounds = std::max(1, static_cast<int>(Setting("ZEL_BENCH_PAIRED_ROUNDS", 15)));
    // Large documents take seconds an operation.
    const int rounds = document->text.size() > 16 * 1000 * 1000
                           ? std::min(setRounds, std::max(5, setRounds / 3))
                           : setRounds;
    const double roundSeconds = Setting("ZEL_BENCH_PAIRED_SECONDS", 1) / rounds;
    std::vector<double> ratios, ours, nlohmann;
    std::size_t iterations = 1;
    double timed = 0;
    std::string error;
    for (auto _ : state) {
        // From a heap with nothing cached in the allocator's free lists, as every benchmark
        // starts; trimmed before every side instead, each round's allocations would fault their
        // pages in again inside the timed work.
        malloc_trim(0);
        const double each = WarmIterationSeconds(*operation, *document, roundSeconds, error);
        iterations = static_cast<std::size_t>(
            std::max(1.0, std::round(roundSeconds / std::max(each, 1e-9))));
        for (int round = 0; round < rounds && error.empty(); ++round) {
            double zel, peer;
            if (round % 2 == 0) {
                zel = Time(operation->ours, *document, iterations, error);
                peer = Time(operation->nlohmann, *document, iterations, error);
            } else {
                peer = Time(operation->nlohmann, *document, iterations, error);
                zel = Time(operation->ours, *document, iterations, error);
            }
            const double count =
                static_cast<double>(iterations * (operation->repeated ? document->repeat : 1));
            timed += zel + peer;
            ratios.push_back(peer / zel);
            ours.push_back(zel / count);
            nlohmann.push_back(peer / count);
        }
    }
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.counters["ratio"] = Median(ratios);
    state.counters["ratio/p25"] = Quantile(ratios, 0.25);
    state.counters["ratio/p75"] = Quantile(ratios, 0.75);
    // Each round's own, so that bench/report can pool the rounds of several processes.
    for (std::size_t round = 0; round < ratios.size(); ++round)
        state.counters["ratio/round/" + std::to_string(round + 1)] = ratios[round];
    state.counters[std::string(operation->sides[0]) + "/seconds"] = Median(ours);
    state.counters[std::string(operation->sides[1]) + "/seconds"] = Median(nlohmann);
    state.counters["rounds"] = rounds;
    state.counters["operations"] =
        static_cast<double>(iterations * (operation->repeated ? document->repeat : 1));
    state.counters["batch/seconds"] = timed / 2 / static_cast<double>(ratios.size());
}

// A round is a batch of whole iterations, and an iteration of small is 100,000 operations: half
// a second, several times a round's share. Its paired benchmarks run on a copy that takes 256 an
// iteration, one of Batched's batches, with trees of its own; each batch is timed as before.
const Document& InRounds(const Document& document) {
    constexpr std::size_t kRepeat = 256;
    if (document.repeat <= kRepeat) return document;
    static std::deque<Document> copies;
    for (const Document& copy : copies)
        if (copy.name == document.name) return copy;
    return copies.emplace_back(Document{document.name, document.text, kRepeat});
}

}  // namespace

void RegisterPaired(const std::vector<Document>& documents) {
    for (const Operation& operation : kOperations)
        for (const Document& given : documents) {
            if (operation.takes && !operation.takes(given)) continue;
            const Document& document = operation.repeated ? InRounds(given) : given;
            const std::string name = std::string("Paired/") + operation.name + "/" + document.name;
            if (operation.onTrees) NeedTrees(document, name);
            benchmark::RegisterBenchmark(name.c_str(), Paired, &operation, &document)
                ->Iterations(1)
                ->Repetitions(1)
                ->Unit(benchmark::kSecond);
        }
}

}  // namespace zelbench
