#include "Input.h"

#include <Quorvex/Core/BufferedInput.h>
#include <Quorvex/Core/FileInput.h>
#include <Quorvex/Core/IOException.h>
#include <Quorvex/Core/JsonSequenceReader.h>
#include <Quorvex/Core/JsonSerializer.h>

#include <boost/exception/get_error_info.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zeljson {

using Quorvex::Core::DataStore;
using Quorvex::Core::FileInput;
using Quorvex::Core::IOException;
using Quorvex::Core::JsonException;
using Quorvex::Core::JsonSequenceReader;
using Quorvex::Core::JsonSerializer;

namespace {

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
// is parsed as it arrives; the chunk is the buffered window, which the reader takes directly. Its
// size is unknown until the source runs dry: until then it reports the largest size, and then it
// hands out one zero byte, which the reader takes as the end.
class StreamInput final : public Quorvex::Core::BufferedInput {
public:
    // Reads `descriptor`, which it closes if `owned`; `name` names it in messages.
    StreamInput(int descriptor, std::string name, bool owned)
        : descriptor_(descriptor), owned_(owned), name_(std::move(name)) {
        SetWindow(buffer_.get(), buffer_.get());
    }
    ~StreamInput() override {
        if (owned_) ::close(descriptor_);
    }

    // Opens `path`, waiting for a writer if it is a FIFO.
    static boost::intrusive_ptr<StreamInput> Open(const std::string& path) {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            throw std::system_error(errno, std::generic_category(), path + ": cannot open");
        return new StreamInput(descriptor, path, true);
    }

    std::uint64_t GetPosition() const override {
        return start_ + static_cast<std::uint64_t>(Next() - buffer_.get());
    }
    std::uint64_t GetSize() const override { return size_; }

    // Once the reader has stopped: where the zero byte it stopped at stands, if input follows it.
    friend std::optional<Location> ZeroBeforeEnd(StreamInput& input) { return input.ZeroBefore(); }

private:
    static constexpr std::size_t kBufferSize = 64 * 1024;

    // Where the last byte handed out stands.
    Location Last() const {
        LineCounter lines = lines_;
        if (Next() != buffer_.get()) lines.Add(buffer_.get(), Next() - 1 - buffer_.get());
        return lines.Next();
    }

    std::optional<Location> ZeroBefore() {
        if (ended_ || Next() == buffer_.get() || Next()[-1] != '\0') return std::nullopt;
        const Location zero = Last();
        if (Next() == End()) Refill();
        if (ended_) return std::nullopt;
        return zero;
    }

    void Underflow(void* data, std::size_t size) override {
        char* out = static_cast<char*>(data);
        for (;;) {
            const std::size_t chunk = std::min(size, static_cast<std::size_t>(End() - Next()));
            std::memcpy(out, Next(), chunk);
            Advance(Next() + chunk);
            out += chunk;
            size -= chunk;
            if (size == 0) return;
            if (ended_) throw std::runtime_error(name_ + ": read past the end of the input");
            Refill();
        }
    }

    void Refill() {
        char* const begin = buffer_.get();
        lines_.Add(begin, End() - begin);
        start_ += static_cast<std::uint64_t>(End() - begin);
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
        SetWindow(begin, begin + got);
    }

    int descriptor_;
    bool owned_;
    std::string name_;
    std::unique_ptr<char[]> buffer_{new char[kBufferSize]};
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

}  // namespace

Outcome Load(const std::string& name, DataStore& document) {
    return Open(name, [&](const auto& input) { return Parse(name, input, document); });
}

Outcome LoadLines(const std::string& name, const EachDocument& each) {
    return Open(name, [&](const auto& input) { return ParseLines(name, input, each); });
}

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

std::optional<Location> ZeroBeforeEnd(const std::string& text) {
    const std::size_t zero = text.find('\0');
    if (zero == std::string::npos || zero + 1 >= text.size()) return std::nullopt;
    LineCounter lines;
    lines.Add(text.data(), zero);
    return lines.Next();
}

}  // namespace zeljson
