#pragma once

// The pieces of a \u escape, which both the reader and Locate's name matching decode.

namespace Quorvex::Core::detail {

// The value of the hex digit `c`; false for a byte that is none.
[[gnu::always_inline]] inline bool HexDigit(char c, unsigned& digit) {
    if (c >= '0' && c <= '9')
        digit = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F')
        digit = static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
        digit = static_cast<unsigned>(c - 'a' + 10);
    else
        return false;
    return true;
}

// The four hex digits at `at`; false when one is none.
[[gnu::always_inline]] inline bool Hex4At(const char* at, unsigned& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned digit;
        if (!HexDigit(at[i], digit)) return false;
        value = value << 4 | digit;
    }
    return true;
}

// Writes the UTF-8 of `codepoint` (at most 0x10FFFF) at `out`; returns the end.
[[gnu::always_inline]] inline char* PutUtf8(char* out, unsigned codepoint) {
    if (codepoint <= 0x7F) {
        *out++ = static_cast<char>(codepoint);
    } else if (codepoint <= 0x7FF) {
        *out++ = static_cast<char>(0xC0 | (codepoint >> 6));
        *out++ = static_cast<char>(0x80 | (codepoint & 0x3F));
    } else if (codepoint <= 0xFFFF) {
        *out++ = static_cast<char>(0xE0 | (codepoint >> 12));
        *out++ = static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codepoint & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (codepoint >> 18));
        *out++ = static_cast<char>(0x80 | ((codepoint >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codepoint & 0x3F));
    }
    return out;
}

}  // namespace Quorvex::Core::detail
