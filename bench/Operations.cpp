/*
 * Parses documents into the trees that timed operations start from, and builds them ahead of the
 * runs. NeedTrees records a document under a benchmark's name; BuildTrees later walks those
 * records and calls TreesOf for the names the filter selects. TreesOf caches by document, so later
 * callers get the same trees.
 */
#include "Operations.h"

#include <benchmark/benchmark.h>

#include <regex.h>

#include <stdexcept>

namespace zelbench {

namespace {

// The names of the benchmarks that start from TreesOf, by document.
std::vector<std::pair<const Document*, std::string>>& TreeBenchmarks() {
    static std::vector<std::pair<const Document*, std::string>> names;
    return names;
}

// Whether the run's --benchmark_filter selects `name`, as Google Benchmark reads it: a regular
// expression searched for in the name, negated by a leading '-'; empty or "all" selects all.
bool Selected(const std::string& name) {
    std::string filter = benchmark::GetBenchmarkFilter();
    if (filter.empty() || filter == "all") return true;
    const bool negated = filter[0] == '-';
    if (negated) filter.erase(0, 1);
    regex_t pattern;
    // A pattern that fails to compile selects every name, so trees are built early rather than on
    // first use.
    if (regcomp(&pattern, filter.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return true;
    const bool found = regexec(&pattern, name.c_str(), 0, nullptr, 0) == 0;
    regfree(&pattern);
    // With "-Read", the pattern is "Read": "Paired/Read/x" matches, found equals negated, and the
    // name is left out.
    return found != negated;
}

}  // namespace

boost::json::value ParseBoost(const std::string& text) {
    boost::json::parse_options options;
    options.max_depth = 2048;
    return boost::json::parse(text, {}, options);
}

Quorvex::Core::DataStore ParseStore(const std::string& text) {
    return Quorvex::Core::JsonSerializer::Deserialize(
        boost::intrusive_ptr<Quorvex::Core::IDataInput>(new Quorvex::Core::MemoryInput(text)));
}

const Trees& TreesOf(const Document& document) {
    // Keyed by address, so a Document must stay in place; unique_ptr keeps returned references
    // valid when the vector grows.
    static std::vector<std::pair<const Document*, std::unique_ptr<Trees>>> cache;
    for (const auto& entry : cache)
        if (entry.first == &document) return *entry.second;
    auto trees = std::make_unique<Trees>();
    trees->store = ParseStore(document.text);
    trees->nlohmann = nlohmann::json::parse(document.text);
    trees->boost = ParseBoost(document.text);
    trees->rapid.Parse<kRapidFlags>(document.text.data(), document.text.size());
    if (trees->rapid.HasParseError())
        throw std::runtime_error("RapidJSON refused " + document.name);
    // Reached only once all four parses succeed, so a throw caches nothing.
    cache.emplace_back(&document, std::move(trees));
    return *cache.back().second;
}

void NeedTrees(const Document& document, std::string name) {
    TreeBenchmarks().emplace_back(&document, std::move(name));
}

void BuildTrees() {
    for (const auto& [document, name] : TreeBenchmarks())
        if (Selected(name)) TreesOf(*document);
}

}  // namespace zelbench
