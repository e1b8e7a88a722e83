#pragma once

#include <Quorvex/Core/CoreException.h>

#include <string>

namespace Quorvex::Core {

/// Raised for JSON that cannot be read or a tree that cannot be written. The reason travels as
/// ParseErrorInfo ("Parse error", "Root object has unsupported type", ...), with a CallStackInfo.
class ZELIO_EXPORT JsonException : public virtual CoreException {
public:
    /// Tag of the JSON error text.
    struct TagParseError;
    /// Error information: the JSON error text.
    using ParseErrorInfo = boost::error_info<TagParseError, std::string>;

    JsonException() = default;
    JsonException(const JsonException&) = default;
    JsonException(JsonException&&) = default;
    JsonException& operator=(const JsonException&) = default;
    JsonException& operator=(JsonException&&) = default;
    ~JsonException() override;
};

}  // namespace Quorvex::Core
