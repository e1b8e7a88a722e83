// zeljson: formats, checks and compares JSON documents the way ZelDataStore reads and writes them.

#include "Commands.h"
#include "Report.h"

#include <Quorvex/Core/FileOutput.h>
#include <Quorvex/Core/JsonSerializer.h>

#include <glog/logging.h>

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

using Quorvex::Core::FileOutput;
using Quorvex::Core::JsonSerializer;
using zeljson::Check;
using zeljson::Complain;
using zeljson::Describe;
using zeljson::Equal;
using zeljson::Format;
using zeljson::Get;
using zeljson::kSuccess;
using zeljson::kTrouble;
using zeljson::Print;
using zeljson::UsageError;
using zeljson::Where;

namespace {

// The range 0 to 32 is spelled out in this text, while IndentOf checks against
// JsonSerializer::MaxIndent, so a change to that limit has to be made here as well.
constexpr char kUsage[] =
    "usage: zeljson [-v] fmt [--indent N | --lines] [FILE]\n"
    "                                     print the document in canonical form: compact, or\n"
    "                                     indented by N spaces a level (0 to 32)\n"
    "       zeljson [-v] check [--lines] FILE...\n"
    "                                     exit 0 if every document is accepted, else 1\n"
    "       zeljson [-v] eq A B           exit 0 if the documents are equal, else 1\n"
    "       zeljson [-v] get [--lines] POINTER [FILE]\n"
    "                                     print the value at a JSON pointer (RFC 6901) in\n"
    "                                     compact form, exit 1 if there is none\n"
    "       zeljson [-v] where POINTER [FILE]\n"
    "                                     print FILE:LINE:COLUMN of the first byte of the value\n"
    "                                     at a JSON pointer, exit 1 if there is none\n"
    "       zeljson --help | --version\n"
    "\n"
    "FILE '-', or no FILE for fmt and get, reads standard input; pipes, FIFOs and devices are read "
    "the\n"
    "same way. A refused document is reported on standard error as\n"
    "'FILE:LINE:COLUMN: Parse error: REASON' (line and column from 1, the column in bytes), or\n"
    "'FILE: REASON' where the refusal has no place, such as a root that is neither an object nor\n"
    "an array. A zero byte with more input after it is refused.\n"
    "eq compares by value: member order and spelling of numbers do not matter, 1 and 1.0\n"
    "differ, doubles within a relative 2^-52 are equal. It prints nothing.\n"
    "\n"
    "  --lines    for check, fmt and get: read each input as a sequence of documents (JSON\n"
    "             Lines; any whitespace or none between them, RFC 7464 separators too). fmt and\n"
    "             get print one compact line a document; a refused document is reported, with\n"
    "             FILE:LINE: where it has no place, and reading goes on with the next line;\n"
    "             exit 1 if any was refused or, for get, had no value\n"
    "  -v         log each JSON operation to standard error (glog, verbosity 30)\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 success, 1 refused, unequal or no value, 2 usage error (a malformed\n"
    "pointer too), unreadable input (also a refused document given to eq or get), failed\n"
    "output or out of memory.\n";

// The N of --indent N: a decimal from 0 to JsonSerializer::MaxIndent.
std::optional<unsigned> IndentOf(const std::string& text) {
    // The digit test turns away signs and blanks, which std::stoul would accept, and the
    // two-character cap keeps std::stoul from overflowing. So "-1" and "100" stop here, "07"
    // passes as 7, and "99" goes on to the comparison with MaxIndent.
    if (text.empty() || text.size() > 2 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const unsigned indent = static_cast<unsigned>(std::stoul(text));
    if (indent > JsonSerializer::MaxIndent) return std::nullopt;
    return indent;
}

// Sorts the arguments into options and operands first and picks the command afterwards, so options
// may stand before or after the command's name. For "fmt a.json --indent 4" the operands are fmt
// and a.json; fmt is then taken off the front and Format gets a.json with an indent of 4. A usage
// error returns before any command runs.
int Run(int argc, char** argv, const boost::intrusive_ptr<FileOutput>& out) {
    std::vector<std::string> operands;
    std::optional<unsigned> indent;
    bool lines = false;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" counts as an operand because it names standard input. After "--" everything
        // does, which lets a file name begin with a dash.
        if (!options || arg == "-" || arg.empty() || arg[0] != '-') {
            operands.push_back(arg);
        } else if (arg == "--") {
            options = false;
        } else if (arg == "--indent" || arg.rfind("--indent=", 0) == 0) {
            // Without this test the ++i below would reach argv[argc], a null pointer that can't be
            // made into a string.
            if (arg == "--indent" && i + 1 == argc) return UsageError("--indent: missing N");
            // The separate form takes the next argument whatever it looks like, so "--indent
            // --lines" is refused with '--lines' as the bad value. In the joined form, 9 is the
            // length of "--indent=", and nothing after the sign gives an empty string, which
            // IndentOf refuses.
            const std::string value = arg == "--indent" ? argv[++i] : arg.substr(9);
            indent = IndentOf(value);
            if (!indent)
                return UsageError("--indent: expects N from 0 to " +
                                  std::to_string(JsonSerializer::MaxIndent) + ", got '" + value +
                                  "'");
        } else if (arg == "--lines") {
            lines = true;
        } else if (arg == "-v") {
            FLAGS_v = 30;
        } else if (arg == "--help" || arg == "-h" || arg == "--version") {
            // argc counts the program's name too, so 2 means this option stands alone; even "-v
            // --help" is a usage error.
            if (argc != 2) return UsageError(arg + " takes no other arguments");
            // ZELJSON_VERSION has to be a string literal, since it is joined to its neighbours at
            // compile time.
            Print(*out, arg == "--version" ? "zeljson " ZELJSON_VERSION "\n" : kUsage);
            return kSuccess;
        } else {
            return UsageError("unknown option '" + arg + "'");
        }
    }
    if (operands.empty()) return UsageError("missing command (fmt, check, eq, get or where)");
    const std::string command = operands.front();
    operands.erase(operands.begin());
    // fmt leaves before the two checks below because it takes both options; the commands after
    // them can then ignore the indent.
    if (command == "fmt") return Format(operands, indent, lines, out);
    // Tests whether an indent was given, not its value, so "--indent 0" is refused here too.
    if (indent) return UsageError("--indent: only fmt indents");
    if (lines && command != "check" && command != "get")
        return UsageError("--lines: only check, fmt and get read sequences of documents");
    if (command == "check") return Check(operands, lines);
    if (command == "eq") return Equal(operands);
    if (command == "get") return Get(operands, lines, out);
    if (command == "where") return Where(operands, out);
    return UsageError("unknown command '" + command + "' (fmt, check, eq, get or where)");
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
        // Reached only if Close didn't throw. An exception from it drops the status, so a command
        // that returned 0 still ends with kTrouble.
        return status;
    } catch (const Quorvex::Exception& error) {
        // Library errors go through Describe because their what() holds only a default text.
        Complain(Describe(error));
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so its handler has to stand before the
        // general one to be chosen.
        Complain("out of memory");
    } catch (const std::exception& error) {
        Complain(error.what());
    }
    // All three handlers end up here after printing their message.
    return kTrouble;
}
