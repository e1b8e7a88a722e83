#pragma once

#include <Quorvex/Core/CoreException.h>

#include <cstdint>
#include <string>

// JsonException belongs to ZelIO, the foundation library, beside CoreException, and not to
// ZelDataStore, which raises it: the family's libraries share this one JSON error type, so that
// callers catch it by a foundation header. <Quorvex/Core/JsonSerializer.h> brings it in.

namespace Quorvex::Core {

/// Raised for JSON that cannot be read or a tree that cannot be written. The reason travels as
/// ParseErrorInfo ("Parse error", "Root object has unsupported type", ...), with a CallStackInfo.
class ZELIO_EXPORT JsonException : public virtual CoreException {
public:
    /// Tag of the JSON error text.
    struct TagParseError;
    /// Error information: the JSON error text.
    using ParseErrorInfo = boost::error_info<TagParseError, std::string>;

    /// @name Where and why a text was refused
    /// Set by the reader on a syntax error and on its own refusals (nesting, number range, value
    /// size); absent on write errors and on "Root object has unsupported type".
    /// @{
    /// Tag of the offending byte's offset, counted from where the input stood when reading began.
    struct TagErrorOffset;
    /// Tag of the offending byte's line, from 1; lines end with '\n'.
    struct TagErrorLine;
    /// Tag of the offending byte's column, from 1, counted in bytes.
    struct TagErrorColumn;
    /// Tag of a short English reason ("missing a comma or ']' after an array element", ...).
    struct TagErrorReason;
    using ErrorOffsetInfo = boost::error_info<TagErrorOffset, std::uint64_t>;
    using ErrorLineInfo = boost::error_info<TagErrorLine, std::uint64_t>;
    using ErrorColumnInfo = boost::error_info<TagErrorColumn, std::uint64_t>;
    using ErrorReasonInfo = boost::error_info<TagErrorReason, std::string>;
    /// @}

    JsonException() = default;
    JsonException(const JsonException&) = default;
    JsonException(JsonException&&) = default;
    JsonException& operator=(const JsonException&) = default;
    JsonException& operator=(JsonException&&) = default;
    ~JsonException() override;
};

}  // namespace Quorvex::Core
