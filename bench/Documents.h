#pragma once

// The JSON texts the benchmarks run on.

#include <string>
#include <vector>

namespace zelbench {

struct Document {
    std::string name;  // short name used in benchmark names: canada, citm_catalog, ...
    std::string text;
    std::size_t repeat = 1;  // operations per benchmark iteration: many for a small document
};

// canada, citm_catalog and twitter from the data folder (the ZEL_DATA_DIR environment variable,
// else the folder configured at build time), then strings, ints, wide, deep and small, which
// make_documents.py wrote at build time (the ZEL_BENCH_GENERATED environment variable overrides
// their folder).
// Prints a line on standard error for every document that is absent.
std::vector<Document> LoadDocuments();

// A deterministic document of about `bytes` bytes that mixes what real documents hold: objects
// of records with short keys, integers, doubles, strings with escapes and non-ASCII bytes, and
// nested arrays. For series of sizes.
std::string GenerateDocument(std::size_t bytes);

// JSON Lines of about `bytes` bytes: the records of GenerateDocument, one a line.
std::string GenerateLines(std::size_t bytes);

}  // namespace zelbench
