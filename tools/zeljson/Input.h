// zeljson's inputs: regular files, standard input, pipes and devices, parsed as one document or
// as a sequence of documents, refusals reported on standard error.

#pragma once

#include "Report.h"

#include <Quorvex/Core/DataStore.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zeljson {

enum class Outcome { Accepted, Refused, Unreadable };

// What --lines does with each accepted document and the line it starts on; false when it finds
// fault with it.
using EachDocument =
    std::function<bool(const Quorvex::Core::DataStore& document, std::uint64_t line)>;

// Reads and parses the input `name` ("-" for standard input) into `document`. Prints why on
// standard error otherwise.
Outcome Load(const std::string& name, Quorvex::Core::DataStore& document);

// Reads the input `name` as a sequence of documents (--lines), handing each accepted one to
// `each`. Refused when any document was refused or found at fault.
Outcome LoadLines(const std::string& name, const EachDocument& each);

// All bytes of `name` ("-" for standard input); nothing, having said why, when it cannot be read.
std::optional<std::string> ReadAll(const std::string& name);

// Where the first zero byte of `text` stands if more of `text` follows it: the reader would take
// it for the end.
std::optional<Location> ZeroBeforeEnd(const std::string& text);

}  // namespace zeljson
