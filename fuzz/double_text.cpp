// The writer's double text against RapidJSON's dtoa on arbitrary doubles: every 8 bytes of the
// input are one double's bits, and the whole input, read as decimal text, is one more (the short
// decimals whose text ends above the binary point).

#include "write/DoubleText.h"

#include <rapidjson/internal/dtoa.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Compare(double value) {
    if (!std::isfinite(value)) return;
    char expected[32];
    const char* expectedEnd = rapidjson::internal::dtoa(value, expected, 324);
    char actual[Quorvex::Core::detail::kDoubleTextRoom];
    const char* actualEnd = Quorvex::Core::detail::DoubleText(value, actual);
    const auto length = static_cast<std::size_t>(expectedEnd - expected);
    if (static_cast<std::size_t>(actualEnd - actual) == length &&
        std::memcmp(actual, expected, length) == 0)
        return;
    std::fprintf(stderr, "double_text: %a: expected %.*s, wrote %.*s\n", value,
                 static_cast<int>(length), expected, static_cast<int>(actualEnd - actual),
                 actual);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::size_t at = 0; at + sizeof(double) <= size; at += sizeof(double)) {
        double value;
        std::memcpy(&value, data + at, sizeof value);
        Compare(value);
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    Compare(std::strtod(text.c_str(), nullptr));
    return 0;
}
