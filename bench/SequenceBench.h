#pragma once

#include "Documents.h"

#include <vector>

namespace zelbench {

// Sequence/<document>/<Next or Deserialize>[-own-stream]: copies of a document one after another
// on one stream through JsonSequenceReader::Next, against Deserialize on each copy's own stream.
// Lines/records/<JsonSequenceReader, getline+FromJson or nlohmann>[-memory]: a JSON Lines file of
// the small records GenerateLines makes (ZEL_BENCH_LINES_MB, default 100, at run time), read
// through the reader against std::getline and FromJson, or nlohmann::json::parse, per line.
void RegisterSequences(const std::vector<Document>& documents);

}  // namespace zelbench
