#pragma once

// The timed operations on whole documents that ZelDataStore and nlohmann::json share with their
// peers: reading, writing, copying, tearing down and comparing, each with the batching that times
// it. They take their State as a template parameter, so that the paired rounds run exactly the
// code that the benchmarks of one library each run; a State is benchmark::State or anything with
// its loop, PauseTiming, ResumeTiming, SkipWithError, iterations and SetBytesProcessed.

#include "Documents.h"

#include <Quorvex/Core/DataStore.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>
#include <Quorvex/Core/StringOutput.h>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <boost/json.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zelbench {

constexpr unsigned kRapidFlags = rapidjson::kParseFullPrecisionFlag;

// The parsed forms of one document, built once, outside the timed loops.
struct Trees {
    Quorvex::Core::DataStore store;
    nlohmann::json nlohmann;
    boost::json::value boost;
    rapidjson::Document rapid;
};

// Boost.JSON refuses nesting past 32 levels by default; the deep document has 1,000.
boost::json::value ParseBoost(const std::string& text);

Quorvex::Core::DataStore ParseStore(const std::string& text);

// The trees that writing, copying, comparing and teardown start from, parsed on first use; throws
// std::runtime_error when RapidJSON refuses the text.
const Trees& TreesOf(const Document& document);

// Notes that the benchmark `name` starts from TreesOf(document), for BuildTrees.
void NeedTrees(const Document& document, std::string name);

// Builds the trees of every noted benchmark that the run's --benchmark_filter selects. Parsed
// when a benchmark first asked, ours (parsed first) took whatever holes earlier benchmarks had
// left in the heap and nlohmann's came from fresh memory; built before any benchmark runs, on a
// heap no benchmark has touched yet, they lie below everything the benchmarks make and free.
void BuildTrees();

// glibc keeps freed small blocks on its fast lists and merges them only when a later request
// past the small sizes comes: then all at once, a whole freed tree's worth of scattered blocks.
// Left alone, that bill falls on whichever timed operation asks first, so a copy would pay for
// the teardown before it (or not), by the accident of which library's free touched the top of
// the heap last. A request of a large size settles it now. Reads need it as much as copies: an
// operand made with the clock stopped (a stream over a copy of the text) would settle the heap
// for free for the side that has one, and leave the bill inside the timed parse of the other.
inline void SettleHeap() {
    void* block = std::malloc(4096);
    benchmark::DoNotOptimize(block);
    std::free(block);
}

template <class State>
void Throughput(State& state, const Document& document) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(document.repeat) *
                            static_cast<std::int64_t>(document.text.size()));
}

// One iteration runs `run` on the document `repeat` times, in batches: `prepare(i)` makes the
// i-th operand of a batch (an input stream, a tree to destroy) with the clock stopped, and what
// `run` returns (a tree read, a copy, a text) is destroyed with the clock stopped too, so that
// reading and copying are timed apart from teardown. Each batch starts from a settled heap and
// settling what it freed is timed with it: each side pays for its own frees.
template <class State, class Prepare, class Run>
void Batched(State& state, const Document& document, Prepare prepare, Run run) {
    constexpr std::size_t kBatch = 256;
    using Operand = decltype(prepare(std::size_t{0}));
    using Result = decltype(run(std::declval<Operand&>()));
    std::vector<Operand> operands;
    std::vector<Result> results;
    for (auto _ : state) {
        for (std::size_t done = 0; done < document.repeat;) {
            const std::size_t n = std::min(kBatch, document.repeat - done);
            state.PauseTiming();
            results.clear();
            operands.clear();
            for (std::size_t i = 0; i < n; ++i) operands.push_back(prepare(i));
            results.reserve(n);
            SettleHeap();
            state.ResumeTiming();
            for (Operand& operand : operands) results.push_back(run(operand));
            SettleHeap();
            done += n;
        }
        benchmark::DoNotOptimize(results.data());
        state.PauseTiming();
        results.clear();
        operands.clear();
        state.ResumeTiming();
    }
    Throughput(state, document);
}

// For operations that need no operand of their own.
constexpr auto kNothing = [](std::size_t) { return 0; };

// A fresh input stream over a copy of the text, made with the clock stopped.
template <class Stream = Quorvex::Core::MemoryInput>
auto FreshInput(const std::string& text) {
    return [&text](std::size_t) { return boost::intrusive_ptr<Stream>(new Stream(text)); };
}

// For operations whose results are cheap to drop: `run` called `repeat` times an iteration.
template <class State, class Run>
void Repeated(State& state, const Document& document, Run run) {
    for (auto _ : state)
        for (std::size_t i = 0; i < document.repeat; ++i) run();
    Throughput(state, document);
}

// ---- Reading: parse the whole text into the library's tree (its teardown is timed apart).

template <class State>
void ReadZel(State& state, const Document* document) {
    Batched(state, *document, FreshInput(document->text),
            [](auto& input) { return Quorvex::Core::JsonSerializer::Deserialize(input); });
}

template <class State>
void ReadNlohmann(State& state, const Document* document) {
    Batched(state, *document, kNothing,
            [document](int) { return nlohmann::json::parse(document->text); });
}

// ---- Writing: the whole tree as compact text into a new string.

template <class State>
void WriteZel(State& state, const Document* document) {
    const Quorvex::Core::DataStore& tree = TreesOf(*document).store;
    Repeated(state, *document, [&] {
        boost::intrusive_ptr<Quorvex::Core::StringOutput> output(new Quorvex::Core::StringOutput);
        Quorvex::Core::JsonSerializer::Serialize(tree, output);
        benchmark::DoNotOptimize(output->GetString().data());
    });
}

template <class State>
void WriteNlohmann(State& state, const Document* document) {
    const nlohmann::json& tree = TreesOf(*document).nlohmann;
    Repeated(state, *document, [&] {
        std::string text = tree.dump();
        benchmark::DoNotOptimize(text.data());
    });
}

// ---- Copying, tearing down and comparing whole trees (two separately parsed trees, so
// nothing is shared). A copy's teardown is timed apart, as Teardown.

template <class State, class Tree>
void CopyTree(State& state, const Document& document, const Tree& tree) {
    Batched(state, document, kNothing, [&tree](int) { return Tree(tree); });
}

template <class State>
void CopyZel(State& state, const Document* document) {
    CopyTree(state, *document, TreesOf(*document).store);
}

template <class State>
void CopyNlohmann(State& state, const Document* document) {
    CopyTree(state, *document, TreesOf(*document).nlohmann);
}

template <class State, class Tree>
void TeardownTree(State& state, const Document& document, const Tree& tree) {
    Batched(
        state, document, [&tree](std::size_t) { return std::make_unique<Tree>(tree); },
        [](std::unique_ptr<Tree>& copy) {
            copy.reset();
            return 0;
        });
}

template <class State>
void TeardownZel(State& state, const Document* document) {
    TeardownTree(state, *document, TreesOf(*document).store);
}

template <class State>
void TeardownNlohmann(State& state, const Document* document) {
    TeardownTree(state, *document, TreesOf(*document).nlohmann);
}

template <class State, class Tree>
void EqualTrees(State& state, const Document& document, const Tree& tree, const Tree& other) {
    Repeated(state, document, [&] {
        bool same = tree == other;
        benchmark::DoNotOptimize(same);
        if (!same) state.SkipWithError("trees differ");
    });
}

template <class State>
void EqualZel(State& state, const Document* document) {
    EqualTrees(state, *document, TreesOf(*document).store, ParseStore(document->text));
}

template <class State>
void EqualNlohmann(State& state, const Document* document) {
    EqualTrees(state, *document, TreesOf(*document).nlohmann,
               nlohmann::json::parse(document->text));
}

}  // namespace zelbench
