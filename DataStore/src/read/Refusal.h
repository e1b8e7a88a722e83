#pragma once

#include "TextPosition.h"

#include <rapidjson/error/error.h>

#include <cstdint>

namespace Quorvex::Core {
namespace {

constexpr const char* kParseError = "Parse error";
constexpr const char* kTooLarge = "Value too large";
constexpr const char* kTooLargeReason = "value of 4294967295 bytes or more";
constexpr const char* kRangeReason = "number out of range";

// Why and where the reader refused a text. `error` is the ParseErrorInfo text, null while the
// text is accepted.
struct Refusal {
    const char* error = nullptr;
    const char* reason = nullptr;
    std::uint64_t offset = 0;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    // The reader's place in the input is lost (a number text too long): no read can follow.
    bool placeLost = false;
};

// The reason and offending byte of a syntax error, the first byte that no JSON text continues
// with. The reader stands there, except after a number that it reports at its first byte;
// `atEnd` when it stands at the end of the input.
Refusal SyntaxError(const rapidjson::ParseResult& result, const InputPosition& input, bool atEnd) {
    const std::uint64_t here = input.Tell();
    const char* reason = "syntax error";
    std::uint64_t offset = here;
    switch (result.Code()) {
        case rapidjson::kParseErrorDocumentRootNotSingular:
            reason = "more text after the root value";
            break;
        case rapidjson::kParseErrorValueInvalid:
            reason = "invalid value";
            break;
        case rapidjson::kParseErrorObjectMissName:
            reason = "missing a name for an object member";
            break;
        case rapidjson::kParseErrorObjectMissColon:
            reason = "missing a colon after an object member's name";
            break;
        case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
            reason = "missing a comma or '}' after an object member";
            break;
        case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
            reason = "missing a comma or ']' after an array element";
            break;
        case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
            reason = "invalid hex digit in a \\u escape";
            break;
        case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
            // Reported at the high half's backslash; the reader stands at a hex digit of the
            // escape after it, or before that escape's \u is complete.
            reason = here - result.Offset() >= 8
                         ? "\\u escape after a high surrogate is no low surrogate"
                         : "high surrogate without a low surrogate escape after it";
            break;
        case rapidjson::kParseErrorStringEscapeInvalid:
            // Reported at the backslash, or at an unescaped control character itself.
            reason = result.Offset() == here ? "unescaped control character in a string"
                                             : "invalid escape in a string";
            break;
        case rapidjson::kParseErrorNumberTooBig:
            reason = kRangeReason;
            offset = result.Offset();  // the number's first byte
            break;
        case rapidjson::kParseErrorNumberMissFraction:
            reason = "missing digits after a decimal point";
            break;
        case rapidjson::kParseErrorNumberMissExponent:
            reason = "missing digits in an exponent";
            break;
        default:  // an empty text, a string without its closing quote: at the end
            break;
    }
    if (atEnd && offset == here) reason = "unexpected end of input";
    return {kParseError, reason, offset};
}

}  // namespace
}  // namespace Quorvex::Core
