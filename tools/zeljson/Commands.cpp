#include "Commands.h"

#include "Input.h"
#include "Report.h"

#include <Quorvex/Core/JsonException.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/StringOutput.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace zeljson {

using Quorvex::Core::DataStore;
using Quorvex::Core::FileOutput;
using Quorvex::Core::JsonException;
using Quorvex::Core::JsonSerializer;
using Quorvex::Core::StringOutput;

namespace {

int StatusOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::Accepted:
            return kSuccess;
        case Outcome::Refused:
            return kRefused;
        default:
            return kTrouble;
    }
}

// Hands a document that the process holds until it ends to the system, which takes the memory
// back at once: freeing a large tree node by node is up to a fifth of a run. Reachable from here,
// so leak checkers do not count it.
void KeepUntilExit(DataStore& document) {
    static auto* const kept = new std::vector<DataStore>();
    kept->push_back(std::move(document));  // on bad_alloc the document stays, and is freed
}

// `value` in compact form, then a line feed; a scalar as it would be written as an element.
void PrintValue(const DataStore& value, const boost::intrusive_ptr<FileOutput>& out) {
    if (value.GetType() == DataStore::Type::Object || value.GetType() == DataStore::Type::Array) {
        JsonSerializer::Serialize(value, out);
    } else {
        DataStore element(DataStore::Type::Array);
        element.Push(DataStore(value));
        const boost::intrusive_ptr<StringOutput> text(new StringOutput);
        JsonSerializer::Serialize(element, text);
        const std::string& written = text->GetString();
        out->Write(written.data() + 1, written.size() - 2);
    }
    Print(*out, "\n");
}

// The usage error of `command`, which takes a POINTER and at most one FILE, if the operands have
// one: `check` refuses a malformed pointer before anything is read, by std::invalid_argument
// whose text starts with `prefix`.
template <class CheckPointer>
std::optional<int> PointerUsageError(const std::string& command,
                                     const std::vector<std::string>& operands,
                                     const std::string& prefix, const CheckPointer& check) {
    if (operands.empty()) return UsageError(command + ": missing POINTER");
    if (operands.size() > 2)
        return UsageError(command + ": expects a POINTER and one FILE, got " +
                          std::to_string(operands.size() - 1) + " FILEs");
    try {
        check(operands[0]);
    } catch (const std::invalid_argument& error) {
        std::string text = error.what();
        if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
        return UsageError(command + ": " + text);
    }
    return std::nullopt;
}

// A second read of standard input would find it drained.
bool NamesStandardInputTwice(const std::vector<std::string>& files) {
    return std::count(files.begin(), files.end(), "-") > 1;
}

}  // namespace

void Print(FileOutput& out, const std::string& text) {
    out.Write(text.data(), text.size());
}

int Format(const std::vector<std::string>& files, std::optional<unsigned> indent, bool lines,
           const boost::intrusive_ptr<FileOutput>& out) {
    if (files.size() > 1)
        return UsageError("fmt: expects one FILE, got " + std::to_string(files.size()));
    if (lines) {
        if (indent) return UsageError("--indent: not with --lines, which prints a line a document");
        return StatusOf(LoadLines(files.empty() ? "-" : files[0],
                                  [&](const DataStore& document, std::uint64_t) {
                                      JsonSerializer::Serialize(document, out);
                                      Print(*out, "\n");
                                      return true;
                                  }));
    }
    DataStore document;
    switch (Load(files.empty() ? "-" : files[0], document)) {
        case Outcome::Accepted:
            break;
        case Outcome::Refused:
            return kRefused;
        case Outcome::Unreadable:
            return kTrouble;
    }
    if (indent)
        JsonSerializer::Serialize(document, out, *indent);
    else
        JsonSerializer::Serialize(document, out);
    Print(*out, "\n");
    KeepUntilExit(document);
    return kSuccess;
}

int Get(const std::vector<std::string>& operands, bool lines,
        const boost::intrusive_ptr<FileOutput>& out) {
    if (const std::optional<int> status = PointerUsageError(
            "get", operands,
            "DataStore: ", [](const std::string& pointer) { DataStore().FindPointer(pointer); }))
        return *status;
    const std::string& pointer = operands[0];
    const std::string file = operands.size() == 2 ? operands[1] : "-";
    if (lines) {
        return StatusOf(LoadLines(file, [&](const DataStore& document, std::uint64_t line) {
            if (const DataStore* value = document.FindPointer(pointer)) {
                PrintValue(*value, out);
                return true;
            }
            std::fprintf(stderr, "%s:%llu: no value at '%s'\n", file.c_str(),
                         static_cast<unsigned long long>(line), pointer.c_str());
            return false;
        }));
    }
    DataStore document;
    // 1 is kept for "nothing there".
    if (Load(file, document) != Outcome::Accepted) return kTrouble;
    const DataStore* value = document.FindPointer(pointer);
    if (!value) {
        std::fprintf(stderr, "%s: no value at '%s'\n", file.c_str(), pointer.c_str());
        return kRefused;
    }
    PrintValue(*value, out);
    KeepUntilExit(document);
    return kSuccess;
}

int Where(const std::vector<std::string>& operands, const boost::intrusive_ptr<FileOutput>& out) {
    if (const std::optional<int> status = PointerUsageError(
            "where", operands, "JsonSerializer: ", [](const std::string& pointer) {
                JsonSerializer::Locate("", pointer);
            }))
        return *status;
    const std::string& pointer = operands[0];
    const std::string file = operands.size() == 2 ? operands[1] : "-";
    const std::optional<std::string> text = ReadAll(file);
    if (!text) return kTrouble;
    // Refused as the other commands refuse; 1 is kept for "nothing there".
    if (const std::optional<Location> zero = ZeroBeforeEnd(*text)) {
        RefuseAt(file, *zero, kZeroByte);
        return kTrouble;
    }
    try {
        JsonSerializer::FromJson(*text);
    } catch (const JsonException& error) {
        Refuse(file, error);
        return kTrouble;
    }
    const std::optional<Quorvex::Core::TextPosition> at = JsonSerializer::Locate(*text, pointer);
    if (!at) {
        std::fprintf(stderr, "%s: no value at '%s'\n", file.c_str(), pointer.c_str());
        return kRefused;
    }
    Print(*out, file + ":" + std::to_string(at->line) + ":" + std::to_string(at->column) + "\n");
    return kSuccess;
}

int Check(const std::vector<std::string>& files, bool lines) {
    if (files.empty()) return UsageError("check: missing FILE");
    if (NamesStandardInputTwice(files))
        return UsageError("check: standard input ('-') can be read only once");
    int status = kSuccess;
    for (const std::string& file : files) {
        DataStore document;
        const Outcome outcome =
            lines ? LoadLines(file, [](const DataStore&, std::uint64_t) { return true; })
                  : Load(file, document);
        switch (outcome) {
            case Outcome::Accepted:
                break;
            case Outcome::Refused:
                status = std::max(status, kRefused);
                break;
            case Outcome::Unreadable:
                status = kTrouble;
                break;
        }
        if (&file == &files.back()) KeepUntilExit(document);  // the others go before the next
    }
    return status;
}

int Equal(const std::vector<std::string>& files) {
    if (files.size() != 2)
        return UsageError("eq: expects two FILEs, got " + std::to_string(files.size()));
    if (NamesStandardInputTwice(files))
        return UsageError("eq: standard input ('-') can be read only once");
    DataStore first;
    DataStore second;
    // Both are loaded so that both get reported; 1 is kept for "unequal".
    const bool loaded = (Load(files[0], first) == Outcome::Accepted) &
                        (Load(files[1], second) == Outcome::Accepted);
    if (!loaded) return kTrouble;
    const bool equal = first == second;
    KeepUntilExit(first);
    KeepUntilExit(second);
    return equal ? kSuccess : kRefused;
}

}  // namespace zeljson
