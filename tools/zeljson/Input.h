// zeljson's inputs: regular files, standard input, pipes and devices, parsed as one document or
// as a sequence of documents, refusals reported on standard error.

#pragma once

#include "Report.h"

#include <Quorvex/Core/DataStore.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace zeljson {

enum class Outcome { Accepted, Refused, Unreadable };

// Counts the lines of bytes handed over in order, so that a byte's line and column can still be
// told once the bytes before it are gone.
class LineCounter {
public:
    void Add(const char* data, std::size_t size) {
        lines_ += static_cast<std::uint64_t>(std::count(data, data + size, '\n'));
        if (const void* last = ::memrchr(data, '\n', size))
            lineStart_ =
                seen_ + static_cast<std::uint64_t>(static_cast<const char*>(last) - data) + 1;
        seen_ += size;
    }
    // Where the byte after those added so far stands.
    Location Next() const { return {lines_ + 1, seen_ - lineStart_ + 1}; }

private:
    std::uint64_t lines_ = 0;
    std::uint64_t lineStart_ = 0;  // offset of the byte after the last line feed
    std::uint64_t seen_ = 0;
};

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

}  // namespace zeljson
