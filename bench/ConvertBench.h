#pragma once

#include "Documents.h"

#include <vector>

namespace zelbench {

// Convert/twitter/<FromStore or hand-written>: a described struct read from the twitter tree in
// one call, against the same members read one by one with the typed reads.
void RegisterConversions(const std::vector<Document>& documents);

}  // namespace zelbench
