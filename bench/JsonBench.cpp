// Reading, writing, copying and comparing documents with ZelDataStore and with the libraries a
// user would pick instead, in one run. Names are <Operation>/<document>/<library>; bench/report
// turns them into ratios per document.

#include "ByteStreams.h"
#include "CallerStreams.h"
#include "ConvertBench.h"
#include "Documents.h"
#include "HeapCounter.h"
#include "Operations.h"
#include "PairedBench.h"
#include "SequenceBench.h"
#include "ThreadBench.h"

#include <Quorvex/CallStack.h>
#include <Quorvex/Core/DataStore.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>
#include <Quorvex/Core/StringOutput.h>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/writer.h>
#include <boost/json.hpp>
#include <nlohmann/json.hpp>

#ifdef ZEL_BENCH_SIMDJSON
#include <simdjson.h>
#endif

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Quorvex::Core::DataStore;
using Quorvex::Core::IDataInput;
using Quorvex::Core::IDataOutput;
using Quorvex::Core::JsonSerializer;
using Quorvex::Core::MemoryInput;
using Quorvex::Core::StringOutput;
using namespace zelbench;

std::vector<Document>& Documents() {
    static std::vector<Document> documents;
    return documents;
}

// ---- Reading, by the peers and through a caller's streams.

void ReadBoost(benchmark::State& state, const Document* document) {
    Batched(state, *document, kNothing, [document](int) { return ParseBoost(document->text); });
}

// RapidJSON's own DOM from the text in memory, its usual use.
void ReadRapidDom(benchmark::State& state, const Document* document) {
    Batched(state, *document, kNothing, [&state, document](int) {
        auto tree = std::make_unique<rapidjson::Document>();
        tree->Parse<kRapidFlags>(document->text.data(), document->text.size());
        if (tree->HasParseError()) state.SkipWithError("RapidJSON parse error");
        return tree;
    });
}

#ifdef ZEL_BENCH_SIMDJSON
// simdjson's DOM, its parser reused across reads as its documentation advises: a bound on reading
// speed more than a peer, since its tree is a tape inside the parser, not a tree of values.
void ReadSimdjson(benchmark::State& state, const Document* document) {
    const simdjson::padded_string text(document->text);
    simdjson::dom::parser parser;
    Batched(state, *document, kNothing, [&](int) {
        simdjson::dom::element root;
        if (parser.parse(text).get(root) != simdjson::SUCCESS)
            state.SkipWithError("simdjson parse error");
        return root.type();
    });
}
#endif

// The caller's own stream, which the library reaches through the interface only.
void ReadZelOwnStream(benchmark::State& state, const Document* document) {
    Batched(state, *document, FreshInput<zelbench::CallerInput>(document->text),
            [](auto& input) { return JsonSerializer::Deserialize(input); });
}

// The caller's own buffered stream, whose window the library reads itself.
void ReadZelOwnBuffered(benchmark::State& state, const Document* document) {
    Batched(state, *document, FreshInput<zelbench::CallerBufferedInput>(document->text),
            [](auto& input) { return JsonSerializer::Deserialize(input); });
}

// RapidJSON alone, into its own tree, through the calls the library makes on `Source`.
template <class Stream, class Source>
void ReadRapid(benchmark::State& state, const Document* document) {
    Batched(state, *document, FreshInput<Stream>(document->text), [&state](auto& input) {
        zelbench::ByteInput<Source> adapter(*input);
        auto tree = std::make_unique<rapidjson::Document>();
        tree->ParseStream<kRapidFlags>(adapter);
        if (tree->HasParseError()) state.SkipWithError("RapidJSON parse error");
        return tree;
    });
}

// ---- Writing, by the peers and through a caller's streams.

void WriteBoost(benchmark::State& state, const Document* document) {
    const boost::json::value& tree = TreesOf(*document).boost;
    Repeated(state, *document, [&] {
        std::string text = boost::json::serialize(tree);
        benchmark::DoNotOptimize(text.data());
    });
}

void WriteZelOwnStream(benchmark::State& state, const Document* document) {
    const DataStore& tree = TreesOf(*document).store;
    Repeated(state, *document, [&] {
        boost::intrusive_ptr<zelbench::CallerOutput> output(new zelbench::CallerOutput);
        JsonSerializer::Serialize(tree, output);
        benchmark::DoNotOptimize(output->Text().data());
    });
}

void WriteZelOwnBuffered(benchmark::State& state, const Document* document) {
    const DataStore& tree = TreesOf(*document).store;
    Repeated(state, *document, [&] {
        boost::intrusive_ptr<zelbench::CallerBufferedOutput> output(
            new zelbench::CallerBufferedOutput);
        JsonSerializer::Serialize(tree, output);
        benchmark::DoNotOptimize(output->Text().data());
    });
}

// RapidJSON's writer alone, through the calls the library makes on `Sink`.
template <class Stream, class Sink>
void WriteRapid(benchmark::State& state, const Document* document) {
    const rapidjson::Document& tree = TreesOf(*document).rapid;
    Repeated(state, *document, [&] {
        boost::intrusive_ptr<Stream> output(new Stream);
        zelbench::ByteOutput<Sink> adapter(*output);
        rapidjson::Writer<zelbench::ByteOutput<Sink>> writer(adapter);
        tree.Accept(writer);
        benchmark::DoNotOptimize(output.get());
    });
}

// ---- Writing a mixed document of growing size: the cost per byte should not grow with it.

struct ScaleTrees {
    std::size_t megabytes = 0;
    std::size_t bytes = 0;
    DataStore store;
    nlohmann::json nlohmann;
};

// Only one size is kept at a time; the benchmarks of a size run one after another.
const ScaleTrees& ScaleTreesOf(std::size_t megabytes) {
    static ScaleTrees trees;
    if (trees.megabytes != megabytes) {
        trees = ScaleTrees{};
        const std::string text = zelbench::GenerateDocument(megabytes * 1000 * 1000);
        trees.megabytes = megabytes;
        trees.bytes = text.size();
        trees.store = ParseStore(text);
        trees.nlohmann = nlohmann::json::parse(text);
    }
    return trees;
}

template <bool reserve>
void ScaleZel(benchmark::State& state, std::size_t megabytes) {
    const ScaleTrees& trees = ScaleTreesOf(megabytes);
    for (auto _ : state) {
        boost::intrusive_ptr<StringOutput> output(new StringOutput);
        if (reserve) output->Reserve(trees.bytes);
        JsonSerializer::Serialize(trees.store, output);
        benchmark::DoNotOptimize(output->GetString().data());
    }
    state.counters["bytes"] = static_cast<double>(trees.bytes);
}

void ScaleNlohmann(benchmark::State& state, std::size_t megabytes) {
    const ScaleTrees& trees = ScaleTreesOf(megabytes);
    for (auto _ : state) {
        std::string text = trees.nlohmann.dump();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(trees.bytes);
}

// ---- Indented text (4 spaces), and the one-call text forms, which include what the stream
// calls leave to the caller: copying the text into a MemoryInput, out of a StringOutput.

void WriteIndentedZel(benchmark::State& state, const Document* document) {
    const DataStore& tree = TreesOf(*document).store;
    Repeated(state, *document, [&] {
        boost::intrusive_ptr<StringOutput> output(new StringOutput);
        JsonSerializer::Serialize(tree, output, 4);
        benchmark::DoNotOptimize(output->GetString().data());
    });
}

void WriteIndentedNlohmann(benchmark::State& state, const Document* document) {
    const nlohmann::json& tree = TreesOf(*document).nlohmann;
    Repeated(state, *document, [&] {
        std::string text = tree.dump(4);
        benchmark::DoNotOptimize(text.data());
    });
}

void ToJsonZel(benchmark::State& state, const Document* document) {
    const DataStore& tree = TreesOf(*document).store;
    Repeated(state, *document, [&] {
        std::string text = JsonSerializer::ToJson(tree);
        benchmark::DoNotOptimize(text.data());
    });
}

void FromJsonZel(benchmark::State& state, const Document* document) {
    Batched(state, *document, kNothing,
            [document](int) { return JsonSerializer::FromJson(document->text); });
}

// ---- Peak heap of one parse, the text itself not counted, and of one write of a tree that exists
// already, the text counted. Reported as counters.

template <class Parse>
void MeasureHeap(benchmark::State& state, Parse parse) {
    for (auto _ : state) {
        zelbench::HeapScope scope;
        auto tree = parse();
        const long long treeBytes = scope.LiveBytes();
        const zelbench::HeapUse use = scope.Finish();
        benchmark::DoNotOptimize(tree);
        state.counters["peak_bytes"] = static_cast<double>(use.peakBytes);
        state.counters["tree_bytes"] = static_cast<double>(treeBytes);
        state.counters["allocations"] = static_cast<double>(use.allocations);
    }
}

void HeapZel(benchmark::State& state, const Document* document) {
    boost::intrusive_ptr<IDataInput> input(new MemoryInput(document->text));
    MeasureHeap(state, [&] { return JsonSerializer::Deserialize(input); });
}

// The text the caller holds, read by the one-call form.
void HeapFromJsonZel(benchmark::State& state, const Document* document) {
    MeasureHeap(state, [&] { return JsonSerializer::FromJson(document->text); });
}

void HeapNlohmann(benchmark::State& state, const Document* document) {
    MeasureHeap(state, [&] { return nlohmann::json::parse(document->text); });
}

void HeapBoost(benchmark::State& state, const Document* document) {
    MeasureHeap(state, [&] { return ParseBoost(document->text); });
}

// Serialize into a StringOutput that is kept: the stream's storage at its largest.
void HeapWriteZel(benchmark::State& state, const Document* document) {
    const DataStore& tree = TreesOf(*document).store;
    MeasureHeap(state, [&] {
        boost::intrusive_ptr<StringOutput> output(new StringOutput);
        JsonSerializer::Serialize(tree, output);
        return output;
    });
}

void HeapToJsonZel(benchmark::State& state, const Document* document) {
    const DataStore& tree = TreesOf(*document).store;
    MeasureHeap(state, [&] { return JsonSerializer::ToJson(tree); });
}

void HeapWriteNlohmann(benchmark::State& state, const Document* document) {
    const nlohmann::json& tree = TreesOf(*document).nlohmann;
    MeasureHeap(state, [&] { return tree.dump(); });
}

// ---- The error path: a type violation (with its call stack) against a bare C++ exception.

void RaiseTypeViolation(benchmark::State& state) {
    const DataStore number(1LL);
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(number.ToBool());
        } catch (const Quorvex::Core::DataStoreReadTypeViolation& violation) {
            benchmark::DoNotOptimize(&violation);
        }
    }
}

void RaiseRuntimeError(benchmark::State& state) {
    for (auto _ : state) {
        try {
            throw std::runtime_error("Read type violation");
        } catch (const std::runtime_error& error) {
            benchmark::DoNotOptimize(&error);
        }
    }
}

void CaptureCallStack(benchmark::State& state) {
    for (auto _ : state) {
        std::string stack = Quorvex::GetCallStack();
        benchmark::DoNotOptimize(stack.data());
    }
}

// Every benchmark starts from a heap with nothing cached in the allocator's free lists: what one
// benchmark frees (a million-member tree, say) would otherwise slow the next, whichever library
// that is (nlohmann's read of deep ran 17 times as slow after the wide benchmarks).
void FreshHeap(const benchmark::State&) {
    malloc_trim(0);
}

using DocumentBench = void (*)(benchmark::State&, const Document*);

void Register(const char* operation, const char* library, DocumentBench bench, bool once = false) {
    for (const Document& document : Documents()) {
        const std::string name = std::string(operation) + "/" + document.name + "/" + library;
        auto* registered = benchmark::RegisterBenchmark(name.c_str(), bench, &document);
        registered->Setup(FreshHeap);
        registered->Unit(benchmark::kMillisecond);
        if (once) registered->Iterations(1);
        // Large documents take seconds an iteration, much of it with the clock stopped.
        if (!once && document.text.size() > 16 * 1000 * 1000) registered->Iterations(2);
    }
}

// As Register, for a benchmark that starts from TreesOf(document).
void RegisterOnTrees(const char* operation, const char* library, DocumentBench bench,
                     bool once = false) {
    for (const Document& document : Documents())
        NeedTrees(document, std::string(operation) + "/" + document.name + "/" + library);
    Register(operation, library, bench, once);
}

// Every benchmark but the paired ones.
void RegisterUnpaired() {
    Register("Read", "ZelDataStore", ReadZel);
    Register("Read", "nlohmann", ReadNlohmann);
    Register("Read", "Boost.JSON", ReadBoost);
    Register("Read", "RapidJSON-streams", ReadRapid<MemoryInput, MemoryInput>);
    Register("Read", "ZelDataStore-own-stream", ReadZelOwnStream);
    Register("Read", "ZelDataStore-own-buffered", ReadZelOwnBuffered);
    Register("Read", "RapidJSON-own-stream", ReadRapid<zelbench::CallerInput, IDataInput>);
    Register("Read", "RapidJSON-DOM", ReadRapidDom);
#ifdef ZEL_BENCH_SIMDJSON
    Register("Read", "simdjson", ReadSimdjson);
#endif
    RegisterOnTrees("Write", "ZelDataStore", WriteZel);
    RegisterOnTrees("Write", "nlohmann", WriteNlohmann);
    RegisterOnTrees("Write", "Boost.JSON", WriteBoost);
    RegisterOnTrees("Write", "RapidJSON-streams", WriteRapid<StringOutput, StringOutput>);
    RegisterOnTrees("Write", "ZelDataStore-own-stream", WriteZelOwnStream);
    RegisterOnTrees("Write", "ZelDataStore-own-buffered", WriteZelOwnBuffered);
    RegisterOnTrees("Write", "RapidJSON-own-stream",
                    WriteRapid<zelbench::CallerOutput, Quorvex::Core::IWritable>);
    RegisterOnTrees("WriteIndented", "ZelDataStore", WriteIndentedZel);
    RegisterOnTrees("WriteIndented", "nlohmann", WriteIndentedNlohmann);
    RegisterOnTrees("ToJson", "ZelDataStore", ToJsonZel);
    Register("FromJson", "ZelDataStore", FromJsonZel);
    RegisterOnTrees("Copy", "ZelDataStore", CopyZel);
    RegisterOnTrees("Copy", "nlohmann", CopyNlohmann);
    RegisterOnTrees("Teardown", "ZelDataStore", TeardownZel);
    RegisterOnTrees("Teardown", "nlohmann", TeardownNlohmann);
    RegisterOnTrees("Equal", "ZelDataStore", EqualZel);
    RegisterOnTrees("Equal", "nlohmann", EqualNlohmann);
    Register("Heap", "ZelDataStore", HeapZel, true);
    Register("HeapFromJson", "ZelDataStore", HeapFromJsonZel, true);
    Register("Heap", "nlohmann", HeapNlohmann, true);
    Register("Heap", "Boost.JSON", HeapBoost, true);
    RegisterOnTrees("HeapWrite", "ZelDataStore", HeapWriteZel, true);
    RegisterOnTrees("HeapToJson", "ZelDataStore", HeapToJsonZel, true);
    RegisterOnTrees("HeapWrite", "nlohmann", HeapWriteNlohmann, true);
    zelbench::RegisterConversions(Documents());
    zelbench::RegisterSequences(Documents());
    for (std::size_t megabytes : {4, 8, 16, 32, 64, 100}) {
        const std::string size = "WriteScale/" + std::to_string(megabytes) + "/";
        for (auto [library, bench] : {std::pair{"ZelDataStore", ScaleZel<false>},
                                      std::pair{"ZelDataStore-Reserve", ScaleZel<true>},
                                      std::pair{"nlohmann", ScaleNlohmann}})
            benchmark::RegisterBenchmark((size + library).c_str(), bench, megabytes)
                ->Setup(FreshHeap)
                ->Unit(benchmark::kMillisecond);
    }
    zelbench::RegisterThreads();
    // The first call stack capture loads debug information; warm up so that it is not timed.
    for (auto [name, bench] : {std::pair{"Raise/TypeViolation", RaiseTypeViolation},
                               std::pair{"Raise/runtime_error", RaiseRuntimeError},
                               std::pair{"Raise/GetCallStack", CaptureCallStack}})
        benchmark::RegisterBenchmark(name, bench)
            ->Unit(benchmark::kMicrosecond)
            ->MinWarmUpTime(0.2)
            ->MinTime(0.5);
}

}  // namespace

int main(int argc, char** argv) {
    Documents() = zelbench::LoadDocuments();
    // bench/report runs the paired benchmarks in a process of their own: ZEL_BENCH_PAIRED=only
    // registers them alone, =none all the others.
    const char* setting = std::getenv("ZEL_BENCH_PAIRED");
    const std::string paired = setting ? setting : "";
    if (paired != "only") RegisterUnpaired();
    if (paired != "none") zelbench::RegisterPaired(Documents());

    std::string names;
    for (const Document& document : Documents())
        names += (names.empty() ? "" : ",") + document.name;
    benchmark::AddCustomContext("documents", names);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BuildTrees();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
