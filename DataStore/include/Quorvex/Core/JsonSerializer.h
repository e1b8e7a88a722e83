#pragma once

#include <Quorvex/Core/DataStore.h>
#include <Quorvex/Core/IDataInput.h>
#include <Quorvex/Core/IDataOutput.h>
#include <Quorvex/Core/JsonException.h>
#include <Quorvex/Core/ZelDataStoreExport.h>

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Quorvex::Core {

/// Where a byte stands in a JSON text: `offset` from the text's first byte (from 0); `line` and
/// `column` from 1, the column in bytes, lines ended by '\n', as the reader's refusals count.
struct TextPosition {
    std::uint64_t offset;
    std::uint64_t line;
    std::uint64_t column;
};

/// Writes DataStore trees as JSON and reads them back, one byte per stream call, or as one string.
///
/// Errors are JsonException with JsonException::ParseErrorInfo set to one of "Parse error",
/// "Root object has unsupported type", "Unsupported double value", "Nesting too deep" or
/// "Value too large", plus a CallStackInfo. Exceptions of the streams and std::bad_alloc pass
/// through unchanged. At glog verbosity 30 every call logs one line as it starts and one as it
/// ends.
class ZELDATASTORE_EXPORT JsonSerializer {
public:
    /// The deepest nesting of objects and arrays that is read or written; the root is level 1.
    static constexpr int MaxDepth = 1024;
    /// The widest indent the indented forms accept: deep enough for any layout, and it turns a
    /// negative number passed by mistake into an error rather than gigabytes of spaces.
    static constexpr unsigned MaxIndent = 32;

    /// Writes `store` to `output` as compact JSON: members in ascending key order, no whitespace,
    /// strings byte for byte with RapidJSON's escapes (a zero byte as \u0000), doubles in
    /// RapidJSON's Grisu2 digits, which read back as the same double but are not always the
    /// shortest that do (1e23 as 9.999999999999999e22). Calls output->Write once per byte and
    /// nothing else.
    ///
    /// Throws JsonException, before any byte is written, when the root is neither an object nor an
    /// array, a double is NaN or infinite, nesting exceeds MaxDepth, a string or key exceeds 2^32-2
    /// bytes (the most Deserialize reads back) or a container 2^32-1 entries; std::invalid_argument
    /// for a null `output`. An exception from Write leaves the bytes before it written. Into a
    /// StringOutput the tree is checked as it is written instead: on any exception the string is
    /// cut back to what it held (keeping the room it grew, so a reference from GetString taken
    /// before the call may no longer hold). Linear in the size of the tree.
    static void Serialize(const DataStore& store, const boost::intrusive_ptr<IDataOutput>& output);

    /// Writes `store` as the same document laid out as RapidJSON's PrettyWriter does: one member
    /// or element per line, each nesting level indented by `indent` more spaces (0: none),
    /// `"key": value`, empty containers as {} and [], no line feed at the end. Refuses what the
    /// compact form refuses, the same way, and also an `indent` above MaxIndent
    /// (std::invalid_argument), all before any byte is written (into a StringOutput, as the compact
    /// form does). One Write per byte.
    static void Serialize(const DataStore& store, const boost::intrusive_ptr<IDataOutput>& output,
                          unsigned indent);

    /// Reads one JSON text from `input` (at most input->GetSize() bytes from where it stands, or up
    /// to a zero byte) and returns it as a tree. Standard JSON only: no comments, trailing commas,
    /// NaN or byte order mark; only whitespace after the root. Strings are not checked as UTF-8.
    /// null becomes an empty object; of repeated member names the later value wins (null excepted,
    /// objects merge). Integers from 2^63 to 2^64-1 keep their bits (negative).
    ///
    /// Throws JsonException "Parse error" for any syntax error, nesting deeper than MaxDepth, a
    /// null inside a container at MaxDepth (it would become an object one level deeper) or a number
    /// beyond the range of a double; "Value too large" for a string, name or number text of 2^32-1
    /// bytes or more, before storing it. Both carry the offending byte's ErrorOffsetInfo (from
    /// where the input stood), ErrorLineInfo and ErrorColumnInfo (from 1, in bytes, lines ended by
    /// '\n') and an English ErrorReasonInfo. The offending byte is the first that no JSON text
    /// continues with; for a number out of range, a value too large or that null, its first byte;
    /// for nesting, the bracket that opens level MaxDepth + 1. The stream is left just past the
    /// byte the reader stopped at, or at the end of the input: the offending byte, except for
    /// nesting and that null (the byte after the bracket or the null), a number out of range (the
    /// byte after the exponent digit that passes the reader's limit, the integer digit at which
    /// the digits before it reach DBL_MAX / 10, else the byte after the number) and a value too
    /// large (past its first 2^32 - 1 bytes, at most the byte after it).
    /// "Root object has unsupported type" (with no position, the whole text read) when the root
    /// is not an object or array; std::invalid_argument for a null `input`. Linear in the input
    /// size.
    static DataStore Deserialize(const boost::intrusive_ptr<IDataInput>& input);

    /// @name One-call text forms
    /// Serialize into a StringOutput or Deserialize from a MemoryInput, with every refusal, error
    /// information and log line of those calls.
    /// @{
    /// The compact text of `store`.
    static std::string ToJson(const DataStore& store);
    /// The indented text of `store`; std::invalid_argument for an `indent` above MaxIndent.
    static std::string ToJson(const DataStore& store, unsigned indent);
    /// The tree of the JSON text `text`, read where it lies, without a copy; a zero byte in it
    /// ends the input, as in a stream.
    static DataStore FromJson(std::string_view text);
    /// As above, up to the first zero byte; std::invalid_argument for null, before anything is
    /// read or logged.
    static DataStore FromJson(const char* text);
    /// @}

    /// Where in `text` the value that `pointer` (RFC 6901, as DataStore::FindPointer takes it)
    /// names in FromJson(text) begins: its first byte. A repeated name resolves as the reader
    /// does (the later value wins; a merged object stands where it began). Scans the text on
    /// demand: after reading it with FromJson's rules, so that an answer always names a value of
    /// the tree that FromJson gives. std::nullopt when the pointer leads nowhere or FromJson
    /// refuses the text; std::invalid_argument for a malformed pointer, whatever the text.
    /// Logs as FromJson does; linear in the size of the text.
    static std::optional<TextPosition> Locate(std::string_view text, std::string_view pointer);

    /// The class has no state; assignment does nothing.
    JsonSerializer& operator=(const JsonSerializer&);
    JsonSerializer& operator=(JsonSerializer&&) noexcept;
};

}  // namespace Quorvex::Core
