#pragma once

// Reading what a JsonException carries, and running a call that is expected to raise one.

#include <Quorvex/Core/JsonException.h>

#include "ThrowColumn.h"

#include <boost/exception/get_error_info.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zeltest {

// What a raised JsonException carried; `raised` is false when the call returned normally.
struct JsonError {
    bool raised = false;
    std::optional<std::string> parseError;
    std::optional<std::string> callStack;
    std::optional<std::string> description;
    // Where and why a text was refused.
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> errorLine;
    std::optional<std::uint64_t> errorColumn;
    std::optional<std::string> reason;
    std::string function;
    std::string file;
    int line = -1;
    int column = -1;
};

inline JsonError CaptureJsonError(const std::function<void()>& call) {
    JsonError result;
    try {
        call();
    } catch (const Quorvex::Core::JsonException& error) {
        using Quorvex::Core::JsonException;
        result.raised = true;
        if (auto* text = boost::get_error_info<Quorvex::Core::JsonException::ParseErrorInfo>(error))
            result.parseError = *text;
        if (auto* stack = boost::get_error_info<Quorvex::CallStackInfo>(error))
            result.callStack = *stack;
        if (auto* text = boost::get_error_info<Quorvex::DescriptionInfo>(error))
            result.description = *text;
        if (auto* offset = boost::get_error_info<JsonException::ErrorOffsetInfo>(error))
            result.offset = *offset;
        if (auto* line = boost::get_error_info<JsonException::ErrorLineInfo>(error))
            result.errorLine = *line;
        if (auto* column = boost::get_error_info<JsonException::ErrorColumnInfo>(error))
            result.errorColumn = *column;
        if (auto* reason = boost::get_error_info<JsonException::ErrorReasonInfo>(error))
            result.reason = *reason;
        if (auto* function = boost::get_error_info<boost::throw_function>(error))
            result.function = *function;
        if (auto* file = boost::get_error_info<boost::throw_file>(error)) result.file = *file;
        if (auto* line = boost::get_error_info<boost::throw_line>(error)) result.line = *line;
        if (auto* column = boost::get_error_info<boost::throw_column>(error))
            result.column = *column;
    }
    return result;
}

// The TagParseError text of the JsonException that `call` raises; "" when it returns normally.
inline std::string JsonErrorText(const std::function<void()>& call) {
    const JsonError error = CaptureJsonError(call);
    if (!error.raised) return "";
    return error.parseError.value_or("<JsonException without TagParseError>");
}

}  // namespace zeltest
