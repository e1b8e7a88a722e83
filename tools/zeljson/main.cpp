// zeljson: formats, checks and compares JSON documents the way ZelDataStore reads and writes them.

#include <Quorvex/Core/FileInput.h>
#include <Quorvex/Core/FileOutput.h>
#include <Quorvex/Core/IOException.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>

#include <glog/logging.h>
#include <boost/exception/get_error_info.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Quorvex::DescriptionInfo;
using Quorvex::Core::DataStore;
using Quorvex::Core::FileInput;
using Quorvex::Core::FileOutput;
using Quorvex::Core::IOException;
using Quorvex::Core::JsonException;
using Quorvex::Core::JsonSerializer;
using Quorvex::Core::MemoryInput;

constexpr int kSuccess = 0;
constexpr int kRefused = 1;  // a document refused (fmt, check) or two documents unequal (eq)
constexpr int kTrouble = 2;  // usage error, unreadable input, failed output

constexpr char kUsage[] =
    "usage: zeljson [-v] fmt FILE         print the document in canonical compact form\n"
    "       zeljson [-v] check FILE...    exit 0 if every document is accepted, else 1\n"
    "       zeljson [-v] eq A B           exit 0 if the documents are equal, else 1\n"
    "       zeljson --help | --version\n"
    "\n"
    "FILE '-' reads standard input. A refused document is reported on standard error as\n"
    "'FILE: <reason>'; a syntax error adds '(line L, column C)', the column counted in bytes.\n"
    "eq compares by value: member order and spelling of numbers do not matter, 1 and 1.0\n"
    "differ, doubles within a relative 2^-52 are equal. It prints nothing.\n"
    "\n"
    "  -v         log each JSON operation to standard error (glog, verbosity 30)\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 success, 1 refused or unequal, 2 usage error, unreadable input (also a\n"
    "refused document given to eq) or failed output.\n";

void Complain(const std::string& text) {
    std::fprintf(stderr, "zeljson: %s\n", text.c_str());
}

int UsageError(const std::string& text) {
    Complain(text);
    std::fputs("Try 'zeljson --help'.\n", stderr);
    return kTrouble;
}

std::string Describe(const Quorvex::Exception& error) {
    if (const std::string* text = boost::get_error_info<DescriptionInfo>(error)) return *text;
    if (const std::string* text = boost::get_error_info<JsonException::ParseErrorInfo>(error))
        return *text;
    return "unexpected error";
}

// Reads all of standard input.
std::string ReadStandardInput() {
    std::string bytes;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got == 0) return bytes;
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("-: read failed: ") + std::strerror(errno));
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

// The whole input named `name` ("-" for standard input). Files go through FileInput, whose
// errors name the path and the OS error. Throws IOException or std::runtime_error.
std::string ReadInput(const std::string& name) {
    if (name == "-") return ReadStandardInput();
    FileInput file(name);
    std::string bytes(static_cast<std::size_t>(file.GetSize()), '\0');
    file.Read(bytes.data(), bytes.size());
    return bytes;
}

// " (line L, column C)" of the byte at `offset`, both counted from 1, the column in bytes.
std::string Where(const std::string& bytes, std::size_t offset) {
    offset = std::min(offset, bytes.size());
    const auto begin = bytes.begin();
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(begin, begin + offset, '\n'));
    const std::size_t lineStart = offset == 0 ? std::string::npos : bytes.rfind('\n', offset - 1);
    const std::size_t column = lineStart == std::string::npos ? offset + 1 : offset - lineStart;
    return " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

enum class Outcome { Accepted, Refused, Unreadable };

// Reads and parses the input `name` into `document`. Prints why on standard error otherwise.
Outcome Load(const std::string& name, DataStore& document) {
    std::string bytes;
    try {
        bytes = ReadInput(name);
    } catch (const IOException& error) {
        Complain(Describe(error));
        return Outcome::Unreadable;
    } catch (const std::runtime_error& error) {
        Complain(error.what());
        return Outcome::Unreadable;
    }

    // The reader stops one byte past the offending one. A trailing zero byte, which the reader
    // takes as the end of the input anyway, makes that hold for an error at the end as well.
    std::string text = bytes;
    text.push_back('\0');
    const boost::intrusive_ptr<MemoryInput> input(new MemoryInput(std::move(text)));
    try {
        document = JsonSerializer::Deserialize(input);
        return Outcome::Accepted;
    } catch (const JsonException& error) {
        std::string reason = Describe(error);
        if (reason == "Parse error") reason += Where(bytes, input->GetPosition() - 1);
        std::fprintf(stderr, "%s: %s\n", name.c_str(), reason.c_str());
        return Outcome::Refused;
    }
}

void Print(FileOutput& out, const std::string& text) {
    out.Write(text.data(), text.size());
}

int Format(const std::vector<std::string>& files, const boost::intrusive_ptr<FileOutput>& out) {
    if (files.empty()) return UsageError("fmt: missing FILE");
    if (files.size() > 1)
        return UsageError("fmt: expects one FILE, got " + std::to_string(files.size()));
    DataStore document;
    switch (Load(files[0], document)) {
        case Outcome::Accepted:
            break;
        case Outcome::Refused:
            return kRefused;
        case Outcome::Unreadable:
            return kTrouble;
    }
    JsonSerializer::Serialize(document, out);
    Print(*out, "\n");
    return kSuccess;
}

int Check(const std::vector<std::string>& files) {
    if (files.empty()) return UsageError("check: missing FILE");
    int status = kSuccess;
    for (const std::string& file : files) {
        DataStore document;
        switch (Load(file, document)) {
            case Outcome::Accepted:
                break;
            case Outcome::Refused:
                status = std::max(status, kRefused);
                break;
            case Outcome::Unreadable:
                status = kTrouble;
                break;
        }
    }
    return status;
}

int Equal(const std::vector<std::string>& files) {
    if (files.size() != 2)
        return UsageError("eq: expects two FILEs, got " + std::to_string(files.size()));
    DataStore first;
    DataStore second;
    // Both are loaded so that both get reported; 1 is kept for "unequal".
    const bool loaded = (Load(files[0], first) == Outcome::Accepted) &
                        (Load(files[1], second) == Outcome::Accepted);
    if (!loaded) return kTrouble;
    return first == second ? kSuccess : kRefused;
}

int Run(int argc, char** argv, const boost::intrusive_ptr<FileOutput>& out) {
    std::vector<std::string> operands;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options || arg == "-" || arg.empty() || arg[0] != '-') {
            operands.push_back(arg);
        } else if (arg == "--") {
            options = false;
        } else if (arg == "-v") {
            FLAGS_v = 30;
        } else if (arg == "--help" || arg == "-h") {
            Print(*out, kUsage);
            return kSuccess;
        } else if (arg == "--version") {
            Print(*out, "zeljson " ZELJSON_VERSION "\n");
            return kSuccess;
        } else {
            return UsageError("unknown option '" + arg + "'");
        }
    }
    if (operands.empty()) return UsageError("missing command (fmt, check or eq)");
    const std::string command = operands.front();
    operands.erase(operands.begin());
    if (command == "fmt") return Format(operands, out);
    if (command == "check") return Check(operands);
    if (command == "eq") return Equal(operands);
    return UsageError("unknown command '" + command + "' (fmt, check or eq)");
}

}  // namespace

int main(int argc, char** argv) {
    FLAGS_logtostderr = true;  // never log files
    google::InitGoogleLogging("zeljson");
    try {
        const boost::intrusive_ptr<FileOutput> out(
            new FileOutput(STDOUT_FILENO, "standard output"));
        int status = Run(argc, argv, out);
        // Output that did not arrive is a failure, whatever the command decided.
        out->Close();
        return status;
    } catch (const Quorvex::Exception& error) {
        Complain(Describe(error));
    } catch (const std::bad_alloc&) {
        Complain("out of memory");
    } catch (const std::exception& error) {
        Complain(error.what());
    }
    return kTrouble;
}
