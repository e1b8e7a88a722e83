// zeljson: formats, checks and compares JSON documents the way ZelDataStore reads and writes them.

#include <Quorvex/Core/FileInput.h>
#include <Quorvex/Core/FileOutput.h>
#include <Quorvex/Core/IOException.h>
#include <Quorvex/Core/JsonSequenceReader.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/StringOutput.h>

#include <glog/logging.h>
#include <boost/exception/get_error_info.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Quorvex::DescriptionInfo;
using Quorvex::Core::DataStore;
using Quorvex::Core::FileInput;
using Quorvex::Core::FileOutput;
using Quorvex::Core::IOException;
using Quorvex::Core::JsonException;
using Quorvex::Core::JsonSequenceReader;
using Quorvex::Core::JsonSerializer;
using Quorvex::Core::StringOutput;

constexpr int kSuccess = 0;
constexpr int kRefused = 1;  // a document refused (fmt, check) or two documents unequal (eq)
constexpr int kTrouble = 2;  // usage error, unreadable input, failed output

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

void Complain(const std::string& text) {
    std::fprintf(stderr, "zeljson: %s\n", text.c_str());
}

int UsageError(const std::string& text) {
    Complain(text);
    std::fputs("Try 'zeljson --help'.\n", stderr);
    return kTrouble;
}

// What a library error says, for a message. what() is the standard library's default text for
// every library exception: the details travel as error information, the description here, and
// for a refused text its place and reason (see Refuse).
std::string Describe(const Quorvex::Exception& error) {
    if (const std::string* text = boost::get_error_info<DescriptionInfo>(error)) return *text;
    if (const std::string* text = boost::get_error_info<JsonException::ParseErrorInfo>(error))
        return *text;
    return "unexpected error";
}

struct Location {
    std::uint64_t line;
    std::uint64_t column;  // in bytes
};

// Counts the lines of bytes handed over in order, so that a byte's line and column can still be
// told once the bytes before it are gone.
class LineCounter {
public:
    void Add(const char* data, std::size_t size) {
        lines_ += static_cast<std::uint64_t>(std::count(data, data + size, '\n'));
        if (const void* last = ::memrchr(data, '\n', size))
            lineStart_ =
                seen_ + static_cast<std::uint64_t>(static_cast<const char*>(last) - data) + 1;
        seen_ += size;
    }
    // Where the byte after those added so far stands.
    Location Next() const { return {lines_ + 1, seen_ - lineStart_ + 1}; }

private:
    std::uint64_t lines_ = 0;
    std::uint64_t lineStart_ = 0;  // offset of the byte after the last line feed
    std::uint64_t seen_ = 0;
};

// Standard input, a pipe or a device, read in chunks as the reader asks for bytes, so that a pipe
// is parsed as it arrives. Its size is unknown until the source runs dry: until then it reports
// the largest size, and then it hands out one zero byte, which the reader takes as the end.
class StreamInput final : public Quorvex::Core::IDataInput {
public:
    // Reads `descriptor`, which it closes if `owned`; `name` names it in messages.
    StreamInput(int descriptor, std::string name, bool owned)
        : descriptor_(descriptor), owned_(owned), name_(std::move(name)) {}
    ~StreamInput() override {
        if (owned_) ::close(descriptor_);
    }
    StreamInput(const StreamInput&) = delete;
    StreamInput& operator=(const StreamInput&) = delete;

    // Opens `path`, waiting for a writer if it is a FIFO.
    static boost::intrusive_ptr<StreamInput> Open(const std::string& path) {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            throw std::system_error(errno, std::generic_category(), path + ": cannot open");
        return new StreamInput(descriptor, path, true);
    }

    void Read(void* data, std::size_t size) override {
        if (size == 1 && next_ != end_) {
            *static_cast<char*>(data) = *next_++;
            return;
        }
        ReadSlow(data, size);
    }
    std::uint64_t GetPosition() const override {
        return start_ + static_cast<std::uint64_t>(next_ - buffer_.get());
    }
    std::uint64_t GetSize() const override { return size_; }

    // Once the reader has stopped: where the zero byte it stopped at stands, if input follows it.
    friend std::optional<Location> ZeroBeforeEnd(StreamInput& input) { return input.ZeroBefore(); }

private:
    static constexpr std::size_t kBufferSize = 64 * 1024;

    // Where the last byte handed out stands.
    Location Last() const {
        LineCounter lines = lines_;
        if (next_ != buffer_.get()) lines.Add(buffer_.get(), next_ - 1 - buffer_.get());
        return lines.Next();
    }

    std::optional<Location> ZeroBefore() {
        if (ended_ || next_ == buffer_.get() || next_[-1] != '\0') return std::nullopt;
        const Location zero = Last();
        if (next_ == end_) Refill();
        if (ended_) return std::nullopt;
        return zero;
    }

    void ReadSlow(void* data, std::size_t size) {
        char* out = static_cast<char*>(data);
        while (size != 0) {
            if (next_ == end_) {
                if (ended_) throw std::runtime_error(name_ + ": read past the end of the input");
                Refill();
            }
            const std::size_t chunk = std::min(size, static_cast<std::size_t>(end_ - next_));
            std::memcpy(out, next_, chunk);
            next_ += chunk;
            out += chunk;
            size -= chunk;
        }
    }

    void Refill() {
        char* const begin = buffer_.get();
        lines_.Add(begin, end_ - begin);
        start_ += static_cast<std::uint64_t>(end_ - begin);
        ssize_t got;
        do {
            got = ::read(descriptor_, begin, kBufferSize);
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            throw std::system_error(errno, std::generic_category(), name_ + ": read failed");
        if (got == 0) {
            *begin = '\0';
            got = 1;
            ended_ = true;
            size_ = start_ + 1;
        }
        next_ = begin;
        end_ = begin + got;
    }

    int descriptor_;
    bool owned_;
    std::string name_;
    std::unique_ptr<char[]> buffer_{new char[kBufferSize]};
    const char* next_ = buffer_.get();
    const char* end_ = buffer_.get();
    std::uint64_t start_ = 0;  // offset of the buffer's first byte
    std::uint64_t size_ = std::numeric_limits<std::uint64_t>::max();
    bool ended_ = false;  // the source ran dry and the closing zero byte is in the buffer
    LineCounter lines_;   // of the bytes before the buffer, counted a buffer at a time
};

// Once the reader has stopped: where the zero byte it stopped at stands, if input follows it.
// Only a zero byte stops the reader short of the end without an error, and the reader takes
// no byte past it; the bytes before are counted again, which happens only for a refusal.
std::optional<Location> ZeroBeforeEnd(FileInput& file) {
    const std::uint64_t stop = file.GetPosition();
    if (stop == 0 || stop == file.GetSize()) return std::nullopt;
    FileInput again(file.GetPath());
    LineCounter lines;
    std::vector<char> buffer(64 * 1024);
    for (std::uint64_t left = stop - 1; left != 0;) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        again.Read(buffer.data(), chunk);
        lines.Add(buffer.data(), chunk);
        left -= chunk;
    }
    char last;
    again.Read(&last, 1);
    if (last != '\0') return std::nullopt;
    return lines.Next();
}

enum class Outcome { Accepted, Refused, Unreadable };

void RefuseAt(const std::string& name, Location at, const std::string& text) {
    std::fprintf(stderr, "%s:%llu:%llu: %s\n", name.c_str(),
                 static_cast<unsigned long long>(at.line),
                 static_cast<unsigned long long>(at.column), text.c_str());
}

// What the reader says when one document is followed by more text, a second document perhaps.
constexpr char kMoreText[] = "more text after the root value";

// Reports `error` as FILE:LINE:COLUMN: TEXT: REASON where the reader tells the place, as
// FILE:DOCUMENTLINE: TEXT for a document of a sequence, which starts there, and as FILE: TEXT
// otherwise.
void Refuse(const std::string& name, const JsonException& error, std::uint64_t documentLine = 0) {
    const std::string text = Describe(error);
    const std::uint64_t* line = boost::get_error_info<JsonException::ErrorLineInfo>(error);
    const std::uint64_t* column = boost::get_error_info<JsonException::ErrorColumnInfo>(error);
    const std::string* reason = boost::get_error_info<JsonException::ErrorReasonInfo>(error);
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

// The reader takes a zero byte as the end of the input, which a checker must not.
constexpr char kZeroByte[] = "Parse error: zero byte before the end of the input";

template <class Input>
Outcome Parse(const std::string& name, const boost::intrusive_ptr<Input>& input,
              DataStore& document) {
    try {
        document = JsonSerializer::Deserialize(input);
    } catch (const JsonException& error) {
        if (const std::optional<Location> zero = ZeroBeforeEnd(*input)) {
            RefuseAt(name, *zero, kZeroByte);
            return Outcome::Refused;
        }
        Refuse(name, error);
        return Outcome::Refused;
    }
    if (const std::optional<Location> zero = ZeroBeforeEnd(*input)) {
        RefuseAt(name, *zero, kZeroByte);
        return Outcome::Refused;
    }
    return Outcome::Accepted;
}

// What --lines does with each accepted document and the line it starts on; false when it finds
// fault with it.
using EachDocument = std::function<bool(const DataStore& document, std::uint64_t line)>;

// Reads the documents of `input` one after another, hands each accepted one to `each`, and
// reports every refused one and goes on with the next line.
template <class Input>
Outcome ParseLines(const std::string& name, const boost::intrusive_ptr<Input>& input,
                   const EachDocument& each) {
    JsonSequenceReader reader(input);
    Outcome outcome = Outcome::Accepted;
    for (DataStore document;;) {
        try {
            if (!reader.Next(document)) break;
        } catch (const JsonException& error) {
            // A zero byte reads as the end of the input, so only a refusal there can be one.
            const std::string* reason =
                boost::get_error_info<JsonException::ErrorReasonInfo>(error);
            if (reason && *reason == "unexpected end of input") {
                if (const std::optional<Location> zero = ZeroBeforeEnd(*input)) {
                    RefuseAt(name, *zero, kZeroByte);
                    return Outcome::Refused;
                }
            }
            Refuse(name, error, reader.Line());
            outcome = Outcome::Refused;
            reader.SkipLine();
            continue;
        }
        if (!each(document, reader.Line())) outcome = Outcome::Refused;
    }
    if (const std::optional<Location> zero = ZeroBeforeEnd(*input)) {
        RefuseAt(name, *zero, kZeroByte);
        return Outcome::Refused;
    }
    return outcome;
}

// Opens the input `name` ("-" for standard input) as the stream that reads it best and hands it
// to `parse`. Prints why on standard error when it cannot be read.
template <class ParseInput>
Outcome Open(const std::string& name, const ParseInput& parse) {
    try {
        if (name == "-")
            return parse(
                boost::intrusive_ptr<StreamInput>(new StreamInput(STDIN_FILENO, name, false)));
        struct stat info {};
        // Regular files through FileInput, which the reader reaches by its inlined path, and
        // which names what is wrong with a path that cannot be read.
        if (::stat(name.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
            return parse(boost::intrusive_ptr<FileInput>(new FileInput(name)));
        return parse(StreamInput::Open(name));
    } catch (const IOException& error) {
        Complain(Describe(error));
    } catch (const std::system_error& error) {
        Complain(error.what());
    }
    return Outcome::Unreadable;
}

// Reads and parses the input `name` ("-" for standard input) into `document`. Prints why on
// standard error otherwise.
Outcome Load(const std::string& name, DataStore& document) {
    return Open(name, [&](const auto& input) { return Parse(name, input, document); });
}

// Reads the input `name` as a sequence of documents (--lines), handing each accepted one to
// `each`. Refused when any document was refused or found at fault.
Outcome LoadLines(const std::string& name, const EachDocument& each) {
    return Open(name, [&](const auto& input) { return ParseLines(name, input, each); });
}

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

void Print(FileOutput& out, const std::string& text) {
    out.Write(text.data(), text.size());
}

// `indent` is empty for the compact form.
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

// The N of --indent N: a decimal from 0 to JsonSerializer::MaxIndent.
std::optional<unsigned> IndentOf(const std::string& text) {
    if (text.empty() || text.size() > 2 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const unsigned indent = static_cast<unsigned>(std::stoul(text));
    if (indent > JsonSerializer::MaxIndent) return std::nullopt;
    return indent;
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

int Get(const std::vector<std::string>& operands, bool lines,
        const boost::intrusive_ptr<FileOutput>& out) {
    if (operands.empty()) return UsageError("get: missing POINTER");
    if (operands.size() > 2)
        return UsageError("get: expects a POINTER and one FILE, got " +
                          std::to_string(operands.size() - 1) + " FILEs");
    const std::string& pointer = operands[0];
    try {
        DataStore().FindPointer(pointer);  // refuses a malformed pointer before reading anything
    } catch (const std::invalid_argument& error) {
        std::string text = error.what();
        const std::string prefix = "DataStore: ";
        if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
        return UsageError("get: " + text);
    }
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

// All bytes of `name` ("-" for standard input); nothing, having said why, when it cannot be read.
std::optional<std::string> ReadAll(const std::string& name) {
    const int descriptor = name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        Complain(name + ": cannot open: " + std::strerror(errno));
        return std::nullopt;
    }
    std::string text;
    std::vector<char> buffer(64 * 1024);
    ssize_t got;
    while ((got = ::read(descriptor, buffer.data(), buffer.size())) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            Complain(name + ": cannot read: " + std::strerror(errno));
            if (descriptor != STDIN_FILENO) ::close(descriptor);
            return std::nullopt;
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    if (descriptor != STDIN_FILENO) ::close(descriptor);
    return text;
}

// Where the value at a pointer begins in the text, as FILE:LINE:COLUMN on standard output.
int Where(const std::vector<std::string>& operands, const boost::intrusive_ptr<FileOutput>& out) {
    if (operands.empty()) return UsageError("where: missing POINTER");
    if (operands.size() > 2)
        return UsageError("where: expects a POINTER and one FILE, got " +
                          std::to_string(operands.size() - 1) + " FILEs");
    const std::string& pointer = operands[0];
    try {
        JsonSerializer::Locate("", pointer);  // refuses a malformed pointer before reading anything
    } catch (const std::invalid_argument& error) {
        std::string text = error.what();
        const std::string prefix = "JsonSerializer: ";
        if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
        return UsageError("where: " + text);
    }
    const std::string file = operands.size() == 2 ? operands[1] : "-";
    const std::optional<std::string> text = ReadAll(file);
    if (!text) return kTrouble;
    // Refused as the other commands refuse; 1 is kept for "nothing there".
    const std::size_t zero = text->find('\0');
    if (zero != std::string::npos && zero + 1 < text->size()) {
        LineCounter lines;
        lines.Add(text->data(), zero);
        RefuseAt(file, lines.Next(), "Parse error: zero byte before the end of the input");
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

// A second read of standard input would find it drained.
bool NamesStandardInputTwice(const std::vector<std::string>& files) {
    return std::count(files.begin(), files.end(), "-") > 1;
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

int Run(int argc, char** argv, const boost::intrusive_ptr<FileOutput>& out) {
    std::vector<std::string> operands;
    std::optional<unsigned> indent;
    bool lines = false;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options || arg == "-" || arg.empty() || arg[0] != '-') {
            operands.push_back(arg);
        } else if (arg == "--") {
            options = false;
        } else if (arg == "--indent" || arg.rfind("--indent=", 0) == 0) {
            if (arg == "--indent" && i + 1 == argc) return UsageError("--indent: missing N");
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
            if (argc != 2) return UsageError(arg + " takes no other arguments");
            Print(*out, arg == "--version" ? "zeljson " ZELJSON_VERSION "\n" : kUsage);
            return kSuccess;
        } else {
            return UsageError("unknown option '" + arg + "'");
        }
    }
    if (operands.empty()) return UsageError("missing command (fmt, check, eq, get or where)");
    const std::string command = operands.front();
    operands.erase(operands.begin());
    if (command == "fmt") return Format(operands, indent, lines, out);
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
