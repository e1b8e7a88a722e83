#pragma once

#include <rapidjson/rapidjson.h>

#include <cstdint>
#include <limits>

// A private header of JsonSerializer.cpp, as are those under read/ and write/: their internals
// keep internal linkage, as they had when they were one file, so that the compiler inlines them
// the same way.
namespace Quorvex::Core {
namespace {

// JsonSerializer::MaxDepth, the deepest nesting read or written (JsonSerializer.cpp checks that
// the two agree): here, so that the two directions need no include of the header above them.
constexpr int kMaxDepth = 1024;

// The longest string, member name or number text read or written: RapidJSON's writer counts
// lengths in 32 bits, and the reader refuses what could not be written back.
constexpr std::uint64_t kMaxLength = std::numeric_limits<rapidjson::SizeType>::max() - 1;

}  // namespace
}  // namespace Quorvex::Core
