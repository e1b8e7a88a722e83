// Documents one after another: JsonSequenceReader against the per-document calls a caller would
// make without it. Every variant keeps the trees it reads until the clock is stopped, or reuses
// one tree per line, the same way on both sides.

#include "SequenceBench.h"

#include "CallerStreams.h"
#include "RoundState.h"

#include <Quorvex/Core/DataStore.h>
#include <Quorvex/Core/FileInput.h>
#include <Quorvex/Core/JsonSequenceReader.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using Quorvex::Core::DataStore;
using Quorvex::Core::FileInput;
using Quorvex::Core::IDataInput;
using Quorvex::Core::JsonSequenceReader;
using Quorvex::Core::JsonSerializer;
using Quorvex::Core::MemoryInput;
using zelbench::Document;

// Copies of a document an iteration: enough that a small one is not all call overhead; of a
// large one, enough to cross from document to document within a stream's buffer and past it,
// and few enough that a paired round (one iteration a side) stays near its share of a second.
std::size_t CopiesOf(const Document& document) {
    return document.text.size() < 100 * 1000 ? 1000 : 4;
}

template <class Stream, class State>
void ReadWithNext(State& state, const Document* document) {
    const std::size_t copies = CopiesOf(*document);
    std::string text;
    for (std::size_t i = 0; i < copies; ++i) text += document->text + '\n';
    std::vector<DataStore> trees(copies);
    for (auto _ : state) {
        state.PauseTiming();
        trees.assign(copies, DataStore());
        boost::intrusive_ptr<IDataInput> input(new Stream(text));
        JsonSequenceReader reader(input);
        state.ResumeTiming();
        for (DataStore& tree : trees)
            if (!reader.Next(tree)) state.SkipWithError("the sequence ended early");
        benchmark::DoNotOptimize(trees.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <class Stream, class State>
void ReadWithDeserialize(State& state, const Document* document) {
    const std::size_t copies = CopiesOf(*document);
    std::vector<DataStore> trees(copies);
    std::vector<boost::intrusive_ptr<IDataInput>> inputs(copies);
    for (auto _ : state) {
        state.PauseTiming();
        trees.assign(copies, DataStore());
        for (auto& input : inputs) input.reset(new Stream(document->text + '\n'));
        state.ResumeTiming();
        for (std::size_t i = 0; i < copies; ++i) trees[i] = JsonSerializer::Deserialize(inputs[i]);
        benchmark::DoNotOptimize(trees.data());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * copies * (document->text.size() + 1)));
}

struct LinesFile {
    std::string text;
    std::string path;
    std::size_t lines = 0;
};

// Made on first use, once; the file is removed at exit.
const LinesFile& Lines() {
    static const LinesFile file = [] {
        const char* megabytes = std::getenv("ZEL_BENCH_LINES_MB");
        LinesFile made;
        made.text = zelbench::GenerateLines(
            (megabytes ? std::strtoul(megabytes, nullptr, 10) : 100) * 1000000);
        for (char c : made.text) made.lines += c == '\n';
        made.path = "/tmp/zeljson_bench_lines_" + std::to_string(::getpid()) + ".jsonl";
        std::ofstream(made.path, std::ios::binary) << made.text;
        std::atexit([] { std::remove(Lines().path.c_str()); });
        return made;
    }();
    return file;
}

void Finish(benchmark::State& state, std::size_t lines, std::size_t read) {
    if (read != lines) state.SkipWithError("not every line was read");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Lines().text.size()));
    state.counters["lines"] = static_cast<double>(lines);
}

template <bool fromFile>
void LinesWithReader(benchmark::State& state) {
    const LinesFile& file = Lines();
    std::size_t read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        boost::intrusive_ptr<IDataInput> input;
        if (fromFile)
            input.reset(new FileInput(file.path));
        else
            input.reset(new MemoryInput(file.text));
        state.ResumeTiming();
        JsonSequenceReader reader(input);
        DataStore record;
        for (read = 0; reader.Next(record); ++read) benchmark::DoNotOptimize(record);
    }
    Finish(state, file.lines, read);
}

// One tree kept from line to line on each side, as a caller's loop would.
void ParseWithFromJson(const std::string& line) {
    static DataStore record;
    record = JsonSerializer::FromJson(line);
    benchmark::DoNotOptimize(record);
}

void ParseWithNlohmann(const std::string& line) {
    static nlohmann::json record;
    record = nlohmann::json::parse(line);
    benchmark::DoNotOptimize(record);
}

// std::getline, then `parse` on each line.
template <bool fromFile, void (*parse)(const std::string&)>
void LinesWithGetline(benchmark::State& state) {
    const LinesFile& file = Lines();
    std::size_t read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ifstream disk;
        std::istringstream memory;
        if (fromFile)
            disk.open(file.path, std::ios::binary);
        else
            memory.str(file.text);
        std::istream& in = fromFile ? static_cast<std::istream&>(disk) : memory;
        state.ResumeTiming();
        std::string line;
        for (read = 0; std::getline(in, line); ++read) parse(line);
    }
    Finish(state, file.lines, read);
}

}  // namespace

namespace zelbench {

bool IsSequence(const Document& document) {
    return document.name != "wide" && document.name != "deep";  // not a sequence's
}

template <class State, bool ownStream>
void SequenceNext(State& state, const Document* document) {
    ReadWithNext<std::conditional_t<ownStream, CallerInput, MemoryInput>>(state, document);
}

template <class State, bool ownStream>
void SequenceDeserialize(State& state, const Document* document) {
    ReadWithDeserialize<std::conditional_t<ownStream, CallerInput, MemoryInput>>(state, document);
}

template void SequenceNext<benchmark::State, false>(benchmark::State&, const Document*);
template void SequenceNext<benchmark::State, true>(benchmark::State&, const Document*);
template void SequenceNext<RoundState, false>(RoundState&, const Document*);
template void SequenceNext<RoundState, true>(RoundState&, const Document*);
template void SequenceDeserialize<benchmark::State, false>(benchmark::State&, const Document*);
template void SequenceDeserialize<benchmark::State, true>(benchmark::State&, const Document*);
template void SequenceDeserialize<RoundState, false>(RoundState&, const Document*);
template void SequenceDeserialize<RoundState, true>(RoundState&, const Document*);

void RegisterSequences(const std::vector<Document>& documents) {
    using Bench = void (*)(benchmark::State&, const Document*);
    for (const Document& document : documents) {
        if (!IsSequence(document)) continue;
        for (auto [library, bench] :
             {std::pair<const char*, Bench>{"Next", SequenceNext<benchmark::State, false>},
              std::pair<const char*, Bench>{"Deserialize",
                                            SequenceDeserialize<benchmark::State, false>},
              std::pair<const char*, Bench>{"Next-own-stream",
                                            SequenceNext<benchmark::State, true>},
              std::pair<const char*, Bench>{"Deserialize-own-stream",
                                            SequenceDeserialize<benchmark::State, true>}})
            benchmark::RegisterBenchmark(("Sequence/" + document.name + "/" + library).c_str(),
                                         bench, &document)
                ->Unit(benchmark::kMillisecond);
    }
    for (auto [library, bench] :
         {std::pair{"JsonSequenceReader", LinesWithReader<true>},
          std::pair{"getline+FromJson", LinesWithGetline<true, ParseWithFromJson>},
          std::pair{"nlohmann", LinesWithGetline<true, ParseWithNlohmann>},
          std::pair{"JsonSequenceReader-memory", LinesWithReader<false>},
          std::pair{"getline+FromJson-memory", LinesWithGetline<false, ParseWithFromJson>},
          std::pair{"nlohmann-memory", LinesWithGetline<false, ParseWithNlohmann>}})
        benchmark::RegisterBenchmark((std::string("Lines/records/") + library).c_str(), bench)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
}

}  // namespace zelbench
