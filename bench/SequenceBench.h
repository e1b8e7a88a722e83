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

// Whether the Sequence benchmarks run on `document`: every one but wide and deep.
bool IsSequence(const Document& document);

// The timed loops of Sequence/<document>/Next and /Deserialize, with `ownStream` their
// -own-stream forms (a caller's stream class in place of MemoryInput); State is benchmark::State
// or a paired round's RoundState (instantiated for both). Next skips with an error when the
// stream ends early.
template <class State, bool ownStream>
void SequenceNext(State& state, const Document* document);
template <class State, bool ownStream>
void SequenceDeserialize(State& state, const Document* document);

}  // namespace zelbench
