// Reading, writing, copying and comparing documents with ZelDataStore and with the libraries a
// user would pick instead, in one run. Names are <Operation>/<document>/<library>; bench/report
// turns them into ratios per document.

#include "ByteStreams.h"
#include "CallerStreams.h"
#include "Documents.h"
#include "HeapCounter.h"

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
using zelbench::Document;

constexpr unsigned kRapidFlags = rapidjson::kParseFullPrecisionFlag;

// The parsed forms of one document, built once, outside the timed loops.
struct Trees {
    DataStore store;
    nlohmann::json nlohmann;
    boost::json::value boost;
    rapidjson::Document rapid;
};

std::vector<Document>& Documents() {
    static std::vector<Document> documents;
    return documents;
}

DataStore ParseStore(const std::string& text) {
    return JsonSerializer::Deserialize(boost::intrusive_ptr<IDataInput>(new MemoryInput(text)));
}

const Trees& TreesOf(const Document& document) {
    static std::vector<std::pair<const Document*, std::unique_ptr<Trees>>> cache;
    for (const auto& entry : cache)
        if (entry.first == &document) return *entry.second;
    auto trees = std::make_unique<Trees>();
    trees->store = ParseStore(document.text);
    trees->nlohmann = nlohmann::json::parse(document.text);
    trees->boost = boost::json::parse(document.text);
    trees->rapid.Parse<kRapidFlags>(document.text.data(), document.text.size());
    if (trees->rapid.HasParseError())
        throw std::runtime_error("RapidJSON refused " + document.name);
    cache.emplace_back(&document, std::move(trees));
    return *cache.back().second;
}

// A fresh input stream per iteration, made while the clock is stopped: the stream owns a copy.
template <class Stream = MemoryInput>
boost::intrusive_ptr<Stream> FreshInput(benchmark::State& state, const std::string& text) {
    state.PauseTiming();
    boost::intrusive_ptr<Stream> input(new Stream(text));
    state.ResumeTiming();
    return input;
}

void Throughput(benchmark::State& state, const Document& document) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(document.text.size()));
}

// ---- Reading: parse the whole text into the library's tree, then destroy the tree.

void ReadZel(benchmark::State& state, const Document* document) {
    for (auto _ : state) {
        boost::intrusive_ptr<IDataInput> input = FreshInput(state, document->text);
        DataStore tree = JsonSerializer::Deserialize(input);
        benchmark::DoNotOptimize(tree);
    }
    Throughput(state, *document);
}

void ReadNlohmann(benchmark::State& state, const Document* document) {
    for (auto _ : state) {
        nlohmann::json tree = nlohmann::json::parse(document->text);
        benchmark::DoNotOptimize(tree);
    }
    Throughput(state, *document);
}

void ReadBoost(benchmark::State& state, const Document* document) {
    for (auto _ : state) {
        boost::json::value tree = boost::json::parse(document->text);
        benchmark::DoNotOptimize(tree);
    }
    Throughput(state, *document);
}

// The caller's own stream, which the library reaches through the interface only.
void ReadZelOwnStream(benchmark::State& state, const Document* document) {
    for (auto _ : state) {
        boost::intrusive_ptr<IDataInput> input =
            FreshInput<zelbench::CallerInput>(state, document->text);
        DataStore tree = JsonSerializer::Deserialize(input);
        benchmark::DoNotOptimize(tree);
    }
    Throughput(state, *document);
}

// The caller's own buffered stream, whose window the library reads itself.
void ReadZelOwnBuffered(benchmark::State& state, const Document* document) {
    for (auto _ : state) {
        boost::intrusive_ptr<IDataInput> input =
            FreshInput<zelbench::CallerBufferedInput>(state, document->text);
        DataStore tree = JsonSerializer::Deserialize(input);
        benchmark::DoNotOptimize(tree);
    }
    Throughput(state, *document);
}

// RapidJSON alone, into its own tree, through the calls the library makes on `Source`.
template <class Stream, class Source>
void ReadRapid(benchmark::State& state, const Document* document) {
    for (auto _ : state) {
        boost::intrusive_ptr<Stream> input = FreshInput<Stream>(state, document->text);
        zelbench::ByteInput<Source> adapter(*input);
        rapidjson::Document tree;
        tree.ParseStream<kRapidFlags>(adapter);
        if (tree.HasParseError()) state.SkipWithError("RapidJSON parse error");
        benchmark::DoNotOptimize(tree);
    }
    Throughput(state, *document);
}

// ---- Writing: the whole tree as compact text into a new string.

void WriteZel(benchmark::State& state, const Document* document) {
    const DataStore& tree = TreesOf(*document).store;
    for (auto _ : state) {
        boost::intrusive_ptr<StringOutput> output(new StringOutput);
        JsonSerializer::Serialize(tree, output);
        benchmark::DoNotOptimize(output->GetString().data());
    }
    Throughput(state, *document);
}

void WriteNlohmann(benchmark::State& state, const Document* document) {
    const nlohmann::json& tree = TreesOf(*document).nlohmann;
    for (auto _ : state) {
        std::string text = tree.dump();
        benchmark::DoNotOptimize(text.data());
    }
    Throughput(state, *document);
}

void WriteBoost(benchmark::State& state, const Document* document) {
    const boost::json::value& tree = TreesOf(*document).boost;
    for (auto _ : state) {
        std::string text = boost::json::serialize(tree);
        benchmark::DoNotOptimize(text.data());
    }
    Throughput(state, *document);
}

void WriteZelOwnStream(benchmark::State& state, const Document* document) {
    const DataStore& tree = TreesOf(*document).store;
    for (auto _ : state) {
        boost::intrusive_ptr<zelbench::CallerOutput> output(new zelbench::CallerOutput);
        JsonSerializer::Serialize(tree, output);
        benchmark::DoNotOptimize(output->Text().data());
    }
    Throughput(state, *document);
}

void WriteZelOwnBuffered(benchmark::State& state, const Document* document) {
    const DataStore& tree = TreesOf(*document).store;
    for (auto _ : state) {
        boost::intrusive_ptr<zelbench::CallerBufferedOutput> output(
            new zelbench::CallerBufferedOutput);
        JsonSerializer::Serialize(tree, output);
        benchmark::DoNotOptimize(output->Text().data());
    }
    Throughput(state, *document);
}

// RapidJSON's writer alone, through the calls the library makes on `Sink`.
template <class Stream, class Sink>
void WriteRapid(benchmark::State& state, const Document* document) {
    const rapidjson::Document& tree = TreesOf(*document).rapid;
    for (auto _ : state) {
        boost::intrusive_ptr<Stream> output(new Stream);
        zelbench::ByteOutput<Sink> adapter(*output);
        rapidjson::Writer<zelbench::ByteOutput<Sink>> writer(adapter);
        tree.Accept(writer);
        benchmark::DoNotOptimize(output.get());
    }
    Throughput(state, *document);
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
    for (auto _ : state) {
        boost::intrusive_ptr<StringOutput> output(new StringOutput);
        JsonSerializer::Serialize(tree, output, 4);
        benchmark::DoNotOptimize(output->GetString().data());
    }
    Throughput(state, *document);
}

void WriteIndentedNlohmann(benchmark::State& state, const Document* document) {
    const nlohmann::json& tree = TreesOf(*document).nlohmann;
    for (auto _ : state) {
        std::string text = tree.dump(4);
        benchmark::DoNotOptimize(text.data());
    }
    Throughput(state, *document);
}

void ToJsonZel(benchmark::State& state, const Document* document) {
    const DataStore& tree = TreesOf(*document).store;
    for (auto _ : state) {
        std::string text = JsonSerializer::ToJson(tree);
        benchmark::DoNotOptimize(text.data());
    }
    Throughput(state, *document);
}

void FromJsonZel(benchmark::State& state, const Document* document) {
    for (auto _ : state) {
        DataStore tree = JsonSerializer::FromJson(document->text);
        benchmark::DoNotOptimize(tree);
    }
    Throughput(state, *document);
}

// ---- Copying and comparing whole trees (two separately parsed trees, so nothing is shared).

void CopyZel(benchmark::State& state, const Document* document) {
    const DataStore& tree = TreesOf(*document).store;
    for (auto _ : state) {
        DataStore copy(tree);
        benchmark::DoNotOptimize(copy);
    }
    Throughput(state, *document);
}

void CopyNlohmann(benchmark::State& state, const Document* document) {
    const nlohmann::json& tree = TreesOf(*document).nlohmann;
    for (auto _ : state) {
        nlohmann::json copy(tree);
        benchmark::DoNotOptimize(copy);
    }
    Throughput(state, *document);
}

void EqualZel(benchmark::State& state, const Document* document) {
    const DataStore& tree = TreesOf(*document).store;
    const DataStore other = ParseStore(document->text);
    for (auto _ : state) {
        bool same = tree == other;
        benchmark::DoNotOptimize(same);
        if (!same) state.SkipWithError("trees differ");
    }
    Throughput(state, *document);
}

void EqualNlohmann(benchmark::State& state, const Document* document) {
    const nlohmann::json& tree = TreesOf(*document).nlohmann;
    const nlohmann::json other = nlohmann::json::parse(document->text);
    for (auto _ : state) {
        bool same = tree == other;
        benchmark::DoNotOptimize(same);
        if (!same) state.SkipWithError("trees differ");
    }
    Throughput(state, *document);
}

// ---- Peak heap of one parse, the text itself not counted. Reported as counters.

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
    MeasureHeap(state, [&] { return boost::json::parse(document->text); });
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

using DocumentBench = void (*)(benchmark::State&, const Document*);

void Register(const char* operation, const char* library, DocumentBench bench, bool once = false) {
    for (const Document& document : Documents()) {
        const std::string name = std::string(operation) + "/" + document.name + "/" + library;
        auto* registered = benchmark::RegisterBenchmark(name.c_str(), bench, &document);
        registered->Unit(benchmark::kMillisecond);
        if (once) registered->Iterations(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Documents() = zelbench::LoadDocuments();

    Register("Read", "ZelDataStore", ReadZel);
    Register("Read", "nlohmann", ReadNlohmann);
    Register("Read", "Boost.JSON", ReadBoost);
    Register("Read", "RapidJSON-streams", ReadRapid<MemoryInput, MemoryInput>);
    Register("Read", "ZelDataStore-own-stream", ReadZelOwnStream);
    Register("Read", "ZelDataStore-own-buffered", ReadZelOwnBuffered);
    Register("Read", "RapidJSON-own-stream", ReadRapid<zelbench::CallerInput, IDataInput>);
    Register("Write", "ZelDataStore", WriteZel);
    Register("Write", "nlohmann", WriteNlohmann);
    Register("Write", "Boost.JSON", WriteBoost);
    Register("Write", "RapidJSON-streams", WriteRapid<StringOutput, StringOutput>);
    Register("Write", "ZelDataStore-own-stream", WriteZelOwnStream);
    Register("Write", "ZelDataStore-own-buffered", WriteZelOwnBuffered);
    Register("Write", "RapidJSON-own-stream",
             WriteRapid<zelbench::CallerOutput, Quorvex::Core::IWritable>);
    Register("WriteIndented", "ZelDataStore", WriteIndentedZel);
    Register("WriteIndented", "nlohmann", WriteIndentedNlohmann);
    Register("ToJson", "ZelDataStore", ToJsonZel);
    Register("FromJson", "ZelDataStore", FromJsonZel);
    Register("Copy", "ZelDataStore", CopyZel);
    Register("Copy", "nlohmann", CopyNlohmann);
    Register("Equal", "ZelDataStore", EqualZel);
    Register("Equal", "nlohmann", EqualNlohmann);
    Register("Heap", "ZelDataStore", HeapZel, true);
    Register("HeapFromJson", "ZelDataStore", HeapFromJsonZel, true);
    Register("Heap", "nlohmann", HeapNlohmann, true);
    Register("Heap", "Boost.JSON", HeapBoost, true);
    for (std::size_t megabytes : {4, 8, 16, 32, 64, 100}) {
        const std::string size = "WriteScale/" + std::to_string(megabytes) + "/";
        for (auto [library, bench] : {std::pair{"ZelDataStore", ScaleZel<false>},
                                      std::pair{"ZelDataStore-Reserve", ScaleZel<true>},
                                      std::pair{"nlohmann", ScaleNlohmann}})
            benchmark::RegisterBenchmark((size + library).c_str(), bench, megabytes)
                ->Unit(benchmark::kMillisecond);
    }
    // The first call stack capture loads debug information; warm up so that it is not timed.
    for (auto [name, bench] : {std::pair{"Raise/TypeViolation", RaiseTypeViolation},
                               std::pair{"Raise/runtime_error", RaiseRuntimeError},
                               std::pair{"Raise/GetCallStack", CaptureCallStack}})
        benchmark::RegisterBenchmark(name, bench)
            ->Unit(benchmark::kMicrosecond)
            ->MinWarmUpTime(0.2)
            ->MinTime(0.5);

    std::string names;
    for (const Document& document : Documents())
        names += (names.empty() ? "" : ",") + document.name;
    benchmark::AddCustomContext("documents", names);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
