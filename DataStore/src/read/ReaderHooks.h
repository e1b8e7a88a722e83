#pragma once

// Where the library's own code takes over from RapidJSON's reader. ORDER MATTERS: everything
// here must be seen before ReadTree (ReadTree.h) instantiates the reader. The explicit
// specializations of ParseNumber and ParseString replace the reader's own only if declared
// before its first use; StreamTraits decides whether the reader copies the adapter into
// registers; the SkipWhitespace overload is found by the reader's unqualified call.

#include "../JsonLimits.h"
#include "InputWindow.h"
#include "NumberReader.h"
#include "StackAllocator.h"
#include "StringScan.h"
#include "TreeBuilder.h"

#include <rapidjson/reader.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rapidjson {
// The adapter is a few plain fields; the reader's local copy of it lives in registers.
template <class Source>
struct StreamTraits<Quorvex::Core::DataInputAdapter<Source>> {
    enum { copyOptimization = 1 };
};
}  // namespace rapidjson

namespace Quorvex::Core {
namespace {

// The reader's flags: standard JSON, none of RapidJSON's extensions. Numbers are read by
// ReadNumber (see ParseNumber below); the numbers-as-strings flag stays only so that RapidJSON's
// own number scan, were it ever reached, would not compile for want of RawNumber. The reader
// stops after the root value: ReadDocument checks what follows it, so that one instantiation
// serves whole texts and documents in a sequence.
constexpr unsigned kStandardJsonOwnNumbers =
    rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag;

// RapidJSON skips whitespace with an unqualified call, which finds this more specialised overload.
// A line break before the point of refusal can only be whitespace (inside a string it is refused
// itself), so counting line breaks here places every error by line, at no cost per byte elsewhere.
template <class Source>
[[gnu::always_inline]] inline void SkipWhitespace(DataInputAdapter<Source>& input) {
    // Most calls meet no whitespace: those copy nothing, after one compare (every whitespace
    // byte lies at or below the space).
    const char c = input.Peek();
    if (static_cast<unsigned char>(c) > ' ') return;
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
    DataInputAdapter<Source> copy(input);  // kept in registers, as by RapidJSON's own loop
    copy.SkipWhitespace();
    input = copy;
}

// RapidJSON's number scan for our streams and handler: ReadNumber instead.
template <class Source>
rapidjson::ParseErrorCode ReadNumberAt(DataInputAdapter<Source>& input, JsonToDataStore& handler,
                                       std::size_t& offset) {
    // ReadNumber works on a copy of its own.
    const detail::NumberResult result = detail::ReadNumber(input, handler, kMaxLength);
    offset = static_cast<std::size_t>(result.offset);
    return result.code;
}

// The literal `word`, whose first byte `is` stands at, taken as RapidJSON's reader does: false
// when a byte differs, with the stream at that byte. Within the window the word is compared at
// once and taken in one step.
template <class Source, std::size_t Size>
[[gnu::always_inline]] inline bool TakeLiteral(DataInputAdapter<Source>& is,
                                               const char (&word)[Size]) {
    constexpr std::size_t length = Size - 1;
    const char* run;
    if (is.Span(run) > length && std::memcmp(run, word, length) == 0) {
        is.TakeSpan(length);
        return true;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (is.Peek() != word[i]) return false;
        is.Take();
    }
    return true;
}

// RapidJSON's ParseString for this handler: the text is taken where it lies in the input's window
// or built in one buffer kept for the whole read, by a loop with the stream in registers, never
// through the reader's stack. `is` stands at the opening quote.
template <class Source>
[[gnu::always_inline]] inline void ReadString(DataInputAdapter<Source>& is,
                                              JsonToDataStore& handler, bool isKey,
                                              rapidjson::ParseResult& result) {
    const std::uint64_t quote = is.Tell();
    detail::TextBuffer& buffer = handler.Text();
    buffer.clear();
    detail::ScannedString text;
    // The window's part touches the stream only at its ends: on the reader's own adapter, which
    // a copy would have to be written back to. The rest goes byte by byte on a copy in registers.
    if (!detail::ScanWindowAfterQuote(is, buffer, kMaxLength, text)) {
        DataInputAdapter<Source> s(is);
        text = detail::ScanRest(s, buffer, kMaxLength);
        is = s;
    }
    if (text.error == rapidjson::kParseErrorNone) {
        if (isKey ? handler.Key(text.text, text.length) : handler.String(text.text, text.length))
            return;
        result.Set(rapidjson::kParseErrorTermination, is.Tell());
    } else if (text.error == rapidjson::kParseErrorTermination) {
        handler.RefuseLength(quote);
        result.Set(rapidjson::kParseErrorTermination, is.Tell());
    } else {
        result.Set(text.error, text.offset);
    }
}

}  // namespace
}  // namespace Quorvex::Core

// The reader's number scan, replaced for the two adapters ReadTree uses; declared before
// ReadTree instantiates the reader, which then calls these instead of its own.
namespace rapidjson {
using ZelNumberReader = GenericReader<UTF8<>, UTF8<>, Quorvex::Core::StackAllocator>;

#define ZEL_PARSE_NUMBER(Source)                                                                  \
    template <>                                                                                   \
    template <>                                                                                   \
    void ZelNumberReader::ParseNumber<Quorvex::Core::kStandardJsonOwnNumbers,                     \
                                      Quorvex::Core::DataInputAdapter<Source>,                    \
                                      Quorvex::Core::JsonToDataStore>(                            \
        Quorvex::Core::DataInputAdapter<Source> & is, Quorvex::Core::JsonToDataStore & handler) { \
        std::size_t offset;                                                                       \
        const ParseErrorCode code = Quorvex::Core::ReadNumberAt(is, handler, offset);             \
        if (code != kParseErrorNone) SetParseError(code, offset);                                 \
    }
ZEL_PARSE_NUMBER(Quorvex::Core::BufferedInput)
ZEL_PARSE_NUMBER(Quorvex::Core::IDataInput)
#undef ZEL_PARSE_NUMBER

// RapidJSON's whitespace step between tokens, which g++ otherwise calls out of line: without
// comments it is SkipWhitespace alone, mostly one compare. Forced inline only when optimising:
// an unoptimised build (the sanitizers') gives each inlined copy stack slots of its own, which
// the reader's recursion multiplies by the depth.
#ifdef __OPTIMIZE__
#define ZEL_STEP_INLINE [[gnu::always_inline]] inline
#else
#define ZEL_STEP_INLINE inline
#endif
#define ZEL_SKIP_WHITESPACE(Source)                                                       \
    template <>                                                                           \
    template <>                                                                           \
    ZEL_STEP_INLINE void ZelNumberReader::SkipWhitespaceAndComments<                      \
        Quorvex::Core::kStandardJsonOwnNumbers, Quorvex::Core::DataInputAdapter<Source>>( \
        Quorvex::Core::DataInputAdapter<Source> & is) {                                   \
        Quorvex::Core::SkipWhitespace(is);                                                \
    }
ZEL_SKIP_WHITESPACE(Quorvex::Core::BufferedInput)
ZEL_SKIP_WHITESPACE(Quorvex::Core::IDataInput)
#undef ZEL_SKIP_WHITESPACE
#undef ZEL_STEP_INLINE

// RapidJSON's null, true and false, for the same two adapters: the whole word compared at once.
#define ZEL_PARSE_LITERAL(Source, Parse, word, stored)                                            \
    template <>                                                                                   \
    template <>                                                                                   \
    void ZelNumberReader::Parse<Quorvex::Core::kStandardJsonOwnNumbers,                           \
                                Quorvex::Core::DataInputAdapter<Source>,                          \
                                Quorvex::Core::JsonToDataStore>(                                  \
        Quorvex::Core::DataInputAdapter<Source> & is, Quorvex::Core::JsonToDataStore & handler) { \
        if (!Quorvex::Core::TakeLiteral(is, word))                                                \
            SetParseError(kParseErrorValueInvalid, is.Tell());                                    \
        else if (!(stored))                                                                       \
            SetParseError(kParseErrorTermination, is.Tell());                                     \
    }
#define ZEL_PARSE_LITERALS(Source)                                   \
    ZEL_PARSE_LITERAL(Source, ParseNull, "null", handler.Null())     \
    ZEL_PARSE_LITERAL(Source, ParseTrue, "true", handler.Bool(true)) \
    ZEL_PARSE_LITERAL(Source, ParseFalse, "false", handler.Bool(false))
ZEL_PARSE_LITERALS(Quorvex::Core::BufferedInput)
ZEL_PARSE_LITERALS(Quorvex::Core::IDataInput)
#undef ZEL_PARSE_LITERALS
#undef ZEL_PARSE_LITERAL

#define ZEL_READ_STRING(Source)                                                                 \
    template <>                                                                                 \
    template <>                                                                                 \
    void GenericReader<UTF8<>, UTF8<>, Quorvex::Core::StackAllocator>::ParseString<             \
        Quorvex::Core::kStandardJsonOwnNumbers, Quorvex::Core::DataInputAdapter<Source>,        \
        Quorvex::Core::JsonToDataStore>(Quorvex::Core::DataInputAdapter<Source> & is,           \
                                        Quorvex::Core::JsonToDataStore & handler, bool isKey) { \
        Quorvex::Core::ReadString(is, handler, isKey, parseResult_);                            \
    }
ZEL_READ_STRING(Quorvex::Core::BufferedInput)
ZEL_READ_STRING(Quorvex::Core::IDataInput)
#undef ZEL_READ_STRING
}  // namespace rapidjson
