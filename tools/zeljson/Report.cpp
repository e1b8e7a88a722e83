/*
 * Turns errors into single lines on standard error, so standard output stays free for what the
 * commands print. Refuse gets its wording from Describe, adds the place and reason the error
 * carries, and passes refusals with a place on to RefuseAt. Complain serves messages that name the
 * tool instead of a place in a document.
 */
#include "Report.h"

#include <boost/exception/get_error_info.hpp>

#include <cstdio>

namespace zeljson {

using Quorvex::DescriptionInfo;
using Quorvex::Core::JsonException;

void Complain(const std::string& text) {
    std::fprintf(stderr, "zeljson: %s\n", text.c_str());
}

int UsageError(const std::string& text) {
    Complain(text);
    std::fputs("Try 'zeljson --help'.\n", stderr);
    return kTrouble;
}

std::string Describe(const Quorvex::Exception& error) {
    // get_error_info gives null when the error carries no such item, so the general description is
    // tried first and the parser's text second.
    if (const std::string* text = boost::get_error_info<DescriptionInfo>(error)) return *text;
    if (const std::string* text = boost::get_error_info<JsonException::ParseErrorInfo>(error))
        return *text;
    return "unexpected error";
}

void RefuseAt(const std::string& name, Location at, const std::string& text) {
    std::fprintf(stderr, "%s:%llu:%llu: %s\n", name.c_str(),
                 static_cast<unsigned long long>(at.line),
                 static_cast<unsigned long long>(at.column), text.c_str());
}

// What the reader says when one document is followed by more text, a second document perhaps.
constexpr char kMoreText[] = "more text after the root value";

void Refuse(const std::string& name, const JsonException& error, std::uint64_t documentLine) {
    const std::string text = Describe(error);
    const std::uint64_t* line = boost::get_error_info<JsonException::ErrorLineInfo>(error);
    const std::uint64_t* column = boost::get_error_info<JsonException::ErrorColumnInfo>(error);
    const std::string* reason = boost::get_error_info<JsonException::ErrorReasonInfo>(error);
    // Both halves of the place are needed; with one missing, the document's line is used if it
    // isn't 0, which stands for no sequence since lines count from 1.
    if (line && column) {
        std::string why = reason ? text + ": " + *reason : text;
        if (reason && *reason == kMoreText) why += " (--lines reads one document after another)";
        RefuseAt(name, {*line, *column}, why);
    } else if (documentLine != 0) {
        std::fprintf(stderr, "%s:%llu: %s\n", name.c_str(),
                     static_cast<unsigned long long>(documentLine), text.c_str());
    } else {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), text.c_str());
    }
}

}  // namespace zeljson
