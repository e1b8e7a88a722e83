#pragma once

#include "Documents.h"

#include <vector>

namespace zelbench {

// Convert/twitter/<FromStore or hand-written>: a described struct read from the twitter tree in
// one call, against the same members read one by one with the typed reads.
void RegisterConversions(const std::vector<Document>& documents);

// Whether the conversions run on `document` (twitter only). For twitter it first parses the tree
// they read, once, and checks that both readings give equal values (std::runtime_error if not).
bool PrepareConversions(const Document& document);

// The timed loops of the two readings, on a document PrepareConversions took; State is
// benchmark::State or a paired round's RoundState (instantiated for both).
template <class State>
void ConvertFromStore(State& state, const Document* document);
template <class State>
void ConvertHandWritten(State& state, const Document* document);

}  // namespace zelbench
