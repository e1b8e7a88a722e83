// zeljson: formats, checks and compares JSON documents the way ZelDataStore reads and writes them.

#include <Quorvex/Core/FileInput.h>
#include <Quorvex/Core/FileOutput.h>
#include <Quorvex/Core/IOException.h>
#include <Quorvex/Core/JsonSerializer.h>

#include <glog/logging.h>
#include <boost/exception/get_error_info.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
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

// Standard input, read in chunks as the reader asks for bytes, so a pipe is parsed as it arrives.
class StandardInputSource {
public:
    bool Next(char& c) {
        if (next_ == end_ && !Refill()) return false;
        c = *next_++;
        return true;
    }

private:
    bool Refill() {
        while (!ended_) {
            const ssize_t got = ::read(STDIN_FILENO, buffer_.data(), buffer_.size());
            if (got > 0) {
                next_ = buffer_.data();
                end_ = next_ + got;
                return true;
            }
            if (got == 0)
                ended_ = true;
            else if (errno != EINTR)
                throw std::system_error(errno, std::generic_category(), "-: read failed");
        }
        return false;
    }

    std::vector<char> buffer_ = std::vector<char>(64 * 1024);
    const char* next_ = nullptr;
    const char* end_ = nullptr;
    bool ended_ = false;
};

// A file through FileInput, whose errors name the path and the OS error.
class FileSource {
public:
    explicit FileSource(const std::string& path) : file_(path) {}
    bool Next(char& c) {
        if (file_.GetPosition() == file_.GetSize()) return false;
        file_.Read(&c, 1);
        return true;
    }

private:
    FileInput file_;
};

// Hands the bytes of `Source` to the reader, then one zero byte, and remembers the line and
// column of the last byte handed out. The reader stops one byte past the offending one, so after
// a parse error that byte is the offending one; the zero byte, which the reader takes as the end
// of the input anyway, makes this hold for an error at the end too. The size it reports is only
// ever one byte ahead, which is all the reader asks.
template <class Source>
class LocatingInput final : public Quorvex::Core::IDataInput {
public:
    explicit LocatingInput(const std::string& name) : source_(name) {}
    LocatingInput() = default;

    void Read(void* data, std::size_t size) override {
        char* out = static_cast<char*>(data);
        for (std::size_t i = 0; i < size; ++i) out[i] = Next();
    }
    std::uint64_t GetPosition() const override { return position_; }
    std::uint64_t GetSize() const override { return ended_ ? position_ : position_ + 1; }

    // " (line L, column C)" of the last byte handed out, both from 1, the column in bytes.
    std::string Where() const {
        return " (line " + std::to_string(line_) + ", column " + std::to_string(column_) + ")";
    }

private:
    char Next() {
        if (ended_) throw std::logic_error("read past the end of the input");
        char c;
        if (!source_.Next(c)) {
            c = '\0';
            ended_ = true;
        }
        ++position_;
        line_ = nextLine_;
        column_ = nextColumn_;
        if (c == '\n') {
            ++nextLine_;
            nextColumn_ = 1;
        } else {
            ++nextColumn_;
        }
        return c;
    }

    Source source_;
    std::uint64_t position_ = 0;
    bool ended_ = false;
    std::uint64_t line_ = 1, column_ = 1;
    std::uint64_t nextLine_ = 1, nextColumn_ = 1;
};

enum class Outcome { Accepted, Refused, Unreadable };

template <class Source, class... Args>
Outcome Parse(const std::string& name, DataStore& document, const Args&... args) {
    boost::intrusive_ptr<LocatingInput<Source>> input;
    try {
        input.reset(new LocatingInput<Source>(args...));
        document = JsonSerializer::Deserialize(input);
        return Outcome::Accepted;
    } catch (const JsonException& error) {
        std::string reason = Describe(error);
        if (reason == "Parse error") reason += input->Where();
        std::fprintf(stderr, "%s: %s\n", name.c_str(), reason.c_str());
        return Outcome::Refused;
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
    if (name == "-") return Parse<StandardInputSource>(name, document);
    return Parse<FileSource>(name, document, name);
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
