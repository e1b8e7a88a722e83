// zeljson's exit statuses and its messages on standard error: usage errors, library errors and
// refused documents.

#pragma once

#include <Quorvex/Core/JsonException.h>

#include <cstdint>
#include <string>

namespace zeljson {

constexpr int kSuccess = 0;
constexpr int kRefused = 1;  // a document refused (fmt, check) or two documents unequal (eq)
constexpr int kTrouble = 2;  // usage error, unreadable input, failed output

// Prints `text` on standard error after the tool's name.
void Complain(const std::string& text);

// Complains of `text`, points to --help, and returns kTrouble.
int UsageError(const std::string& text);

// What a library error says, for a message. what() is the standard library's default text for
// every library exception: the details travel as error information, the description here, and
// for a refused text its place and reason (see Refuse).
std::string Describe(const Quorvex::Exception& error);

struct Location {
    std::uint64_t line;
    std::uint64_t column;  // in bytes
};

// Prints NAME:LINE:COLUMN: TEXT on standard error.
void RefuseAt(const std::string& name, Location at, const std::string& text);

// Reports `error` as FILE:LINE:COLUMN: TEXT: REASON where the reader tells the place, as
// FILE:DOCUMENTLINE: TEXT for a document of a sequence, which starts there, and as FILE: TEXT
// otherwise.
void Refuse(const std::string& name, const Quorvex::Core::JsonException& error,
            std::uint64_t documentLine = 0);

// The reader takes a zero byte as the end of the input, which a checker must not.
constexpr char kZeroByte[] = "Parse error: zero byte before the end of the input";

}  // namespace zeljson
