// The serializer talks to the library's own final stream classes without virtual dispatch and to
// every other stream through its interface. Both paths must make the same calls with the same
// effect: same bytes out, same tree in, and the input left at the same place after a failure.

#include "TestStreams.h"

#include <Quorvex/Core/FileInput.h>
#include <Quorvex/Core/FileOutput.h>
#include <Quorvex/Core/IOException.h>
#include <Quorvex/Core/JsonException.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>
#include <Quorvex/Core/StringOutput.h>

#include <gtest/gtest.h>
#include <boost/exception/get_error_info.hpp>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Quorvex::Core;
using zeltest::ChunkedInput;
using zeltest::ChunkedOutput;
using zeltest::CountingInput;
using zeltest::CountingOutput;
using zeltest::Make;

// Accepted documents, each already in the form Serialize writes.
const char* const kDocuments[] = {
    "{}",
    "[]",
    R"({"a":[1,-2,3.5,"x\n\"y\\",true,false,{}],"b":{"c":-9223372036854775808}})",
    "[[[[[[[[[[1.0,2e-7,1e21]]]]]]]]]]",
    "[\"\\u0000\\u001F\xc3\xa9\xff\"]",
};

// Refused inputs, with the number of bytes the reader consumes before it stops.
struct Refused {
    std::string text;
    std::uint64_t consumed;
};
const Refused kRefused[] = {{"", 0},
                            {"  ", 2},
                            {"[1,]", 4},
                            {"{\"a\" 1}", 6},
                            {"[1] x", 5},
                            {"{} {}", 4},
                            {"5", 1},
                            {"[-x]", 3},
                            {"[1.]", 4},
                            {"[1e+]", 5},
                            {"[1e400]", 7},
                            {"[0.0e310]", 9},
                            {"[10e308]", 8},
                            {"[1.5e3x]", 7},
                            // refused once its running value passes DBL_MAX / 10
                            {"[2" + std::string(308, '0') + "]", 310}};

std::string TempPath(const char* name) {
    return ::testing::TempDir() + name + std::to_string(::getpid());
}

std::string Slurp(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

TEST(StreamPaths, DirectAndVirtualStreamsReadAndWriteTheSame) {
    const std::string path = TempPath("stream_paths");
    for (const char* text : kDocuments) {
        SCOPED_TRACE(text);
        auto counting = Make<CountingInput>(text);
        const DataStore expected = JsonSerializer::Deserialize(counting);
        auto memory = Make<MemoryInput>(text);
        EXPECT_EQ(JsonSerializer::Deserialize(memory), expected);
        EXPECT_EQ(memory->GetPosition(), counting->GetPosition());
        {
            std::ofstream(path, std::ios::binary) << text;
            auto file = Make<FileInput>(path);
            EXPECT_EQ(JsonSerializer::Deserialize(file), expected);
            EXPECT_EQ(file->GetPosition(), counting->GetPosition());
        }

        auto countingOut = Make<CountingOutput>();
        JsonSerializer::Serialize(expected, countingOut);
        EXPECT_EQ(countingOut->text, text);
        auto stringOut = Make<StringOutput>();
        JsonSerializer::Serialize(expected, stringOut);
        EXPECT_EQ(stringOut->GetString(), text);
        {
            auto fileOut = Make<FileOutput>(path);
            JsonSerializer::Serialize(expected, fileOut);
            fileOut->Close();
        }
        EXPECT_EQ(Slurp(path), text);
    }
    std::remove(path.c_str());
}

TEST(StreamPaths, RefusedInputStopsAtTheSameByte) {
    for (const Refused& refused : kRefused) {
        SCOPED_TRACE(refused.text);
        auto counting = Make<CountingInput>(refused.text);
        EXPECT_THROW(JsonSerializer::Deserialize(counting), JsonException);
        EXPECT_EQ(counting->GetPosition(), refused.consumed);
        auto memory = Make<MemoryInput>(refused.text);
        EXPECT_THROW(JsonSerializer::Deserialize(memory), JsonException);
        EXPECT_EQ(memory->GetPosition(), refused.consumed);
    }
}

// The final classes' write pointer is kept outside them during a run of bytes: every byte must
// land once, in order, across a full file buffer, a string's growth, a nested container and
// text already in the stream.
TEST(StreamPaths, LongWritesCrossEveryBufferEdgeIntact) {
    DataStore tree(DataStore::Type::Array);
    long long integer = 1;
    for (int row = 0; row < 4000; ++row) {
        DataStore cells(DataStore::Type::Array);
        cells.Push(DataStore(integer));
        cells.Push(DataStore(-integer - row));
        cells.Push(DataStore(row / 7.0));
        cells.Push(DataStore(std::string("r\n\x01") + std::to_string(row)));
        DataStore nested;
        nested.Insert("k" + std::to_string(row % 13), DataStore(row % 2 == 0));
        cells.Push(std::move(nested));
        tree.Push(std::move(cells));
        integer = integer > 1'000'000'000'000'000'000LL ? 1 : integer * 3 + row;
    }
    auto counting = Make<CountingOutput>();
    JsonSerializer::Serialize(tree, counting);
    const std::string& text = counting->text;
    ASSERT_GT(text.size(), 3u * 64 * 1024);

    auto twice = Make<StringOutput>();
    JsonSerializer::Serialize(tree, twice);
    EXPECT_EQ(twice->GetString(), text);
    JsonSerializer::Serialize(tree, twice);
    EXPECT_EQ(twice->GetString(), text + text);
    // Room that ends inside a number, then growth from there.
    auto reserved = Make<StringOutput>();
    reserved->Reserve(4099);
    JsonSerializer::Serialize(tree, reserved);
    EXPECT_EQ(reserved->GetString(), text);

    const std::string path = TempPath("long_writes");
    {
        auto file = Make<FileOutput>(path);
        file->Write("x", 1);  // the buffer's edges fall at other bytes of the text
        JsonSerializer::Serialize(tree, file);
        file->Close();
    }
    EXPECT_EQ(Slurp(path), "x" + text);
    std::remove(path.c_str());
}

// The direct path takes bytes from a copy of the stream's fields; where that copy ends (a file's
// buffer, the size asked at the start, a stream that does not stand at its start) it must hand
// over to the stream exactly as the one-byte calls would.
TEST(StreamPaths, DirectStreamsHandOverAtTheirEdges) {
    std::string big = "[";
    for (int i = 0; i < 40000; ++i) big += "\"abcdef\",\n";
    big += "1]";  // several of FileInput's buffers, a line break in each
    const std::string path = TempPath("stream_edges");
    std::ofstream(path, std::ios::binary) << big;
    {
        auto counting = Make<CountingInput>(big);
        const DataStore expected = JsonSerializer::Deserialize(counting);
        auto file = Make<FileInput>(path);
        EXPECT_EQ(JsonSerializer::Deserialize(file), expected);
        EXPECT_EQ(file->GetPosition(), big.size());
    }
    {
        // Bytes written after opening lie past GetSize: the reader stops at the size it was told.
        auto file = Make<FileInput>(path);
        std::ofstream(path, std::ios::binary | std::ios::app) << " x";
        JsonSerializer::Deserialize(file);
        EXPECT_EQ(file->GetPosition(), big.size());
    }
    {
        // Refused on its last line: the error names it and the stream stands past the byte.
        std::ofstream(path, std::ios::binary) << big << " x";
        auto file = Make<FileInput>(path);
        try {
            JsonSerializer::Deserialize(file);
            ADD_FAILURE() << "accepted";
        } catch (const JsonException& error) {
            EXPECT_EQ(*boost::get_error_info<JsonException::ErrorLineInfo>(error), 40001u);
        }
        EXPECT_EQ(file->GetPosition(), big.size() + 2);
    }
    std::remove(path.c_str());

    // A stream that has been read from: GetSize bytes from where it stands, which run past its
    // end, so the stream's own Read refuses the first missing byte and stays where it was.
    auto memory = Make<MemoryInput>("[1] [2, 3]");
    char skipped[4];
    memory->Read(skipped, 4);
    EXPECT_THROW(JsonSerializer::Deserialize(memory), IOException);
    EXPECT_EQ(memory->GetPosition(), 10u);
}

// What a read gives: the tree's text, or the refusal's offset; and where the stream stands.
struct Outcome {
    std::string tree;
    std::uint64_t offset = 0;
    std::uint64_t position = 0;
    bool operator==(const Outcome& other) const {
        return tree == other.tree && offset == other.offset && position == other.position;
    }
};

template <class Input>
Outcome ReadThrough(const boost::intrusive_ptr<Input>& input) {
    Outcome outcome;
    try {
        outcome.tree = JsonSerializer::ToJson(JsonSerializer::Deserialize(input));
    } catch (const JsonException& error) {
        const auto* offset = boost::get_error_info<JsonException::ErrorOffsetInfo>(error);
        if (offset != nullptr)
            outcome.offset = *offset;
        else
            outcome.tree = "<refused, no place>";  // a scalar root
    }
    outcome.position = input->GetPosition();
    return outcome;
}

// The direct path takes the plain bytes of a string several at a time: each byte that ends a
// run (the closing quote, an escape, a control character), and bytes above 0x7F that do not,
// at every place within and across such a step, and the end of the input.
TEST(StreamPaths, StringBytesReadTheSameWhereverTheyFall) {
    const char* const kBreaks[] = {"\"", "\\n", "\\u00e9", "\x1f", "\x01", "\xc3\xa9", "\x7f"};
    for (const char* brk : kBreaks) {
        for (std::size_t before = 0; before < 20; ++before) {
            const std::string text =
                "[\"" + std::string(before, 'a') + brk + std::string(before % 9, 'b') + "\",1]";
            SCOPED_TRACE(text);
            const Outcome expected = ReadThrough(Make<CountingInput>(text));
            EXPECT_EQ(ReadThrough(Make<MemoryInput>(text)), expected);
        }
    }
    // And the end of the input, which no step may pass.
    for (std::size_t length = 0; length < 20; ++length) {
        const std::string text = "[\"" + std::string(length, 'a');
        SCOPED_TRACE(text);
        EXPECT_EQ(ReadThrough(Make<MemoryInput>(text)), ReadThrough(Make<CountingInput>(text)));
    }
}

// The direct path also copies sixteen plain bytes a step and decodes escapes where they lie in
// the window, leaving to the one-byte steps an escape near the window's end and anything it
// refuses. Each kind of escape, refused ones too, at every place within a step, across a
// window's edge, and in a text long enough to grow the reader's buffer, reads as byte by byte.
TEST(StreamPaths, EscapesReadTheSameWhereverTheyFall) {
    const char* const kPieces[] = {
        "", "\\n", "\\\"", "\\\\", "\\/", "\\u0041", "\\u007f", "\\u0080", "\\u07ff", "\\u0800",
        "\\uffff", "\\u00e9", "\\u4e2d", "\\ud83d\\ude80", "\\udc00", "\\u0000", "\xc3\xa9",
        // refused, or a pair broken at each of its bytes
        "\\x", "\\u12g4", "\\ud83d", "\\ud83dx", "\\ud83d\\n", "\\ud83d\\u0041", "\\ud83d\\ue000",
        "\\ud83d\\udbff", "\\ud83d\\udc0g", "\x01"};
    for (const char* piece : kPieces) {
        for (std::size_t before = 0; before < 36; ++before) {
            for (std::size_t after : {std::size_t{3}, std::size_t{300}}) {
                const std::string text = "[\"" + std::string(before, 'a') + piece +
                                         std::string(after, 'b') + piece + "c\",\"d" + piece +
                                         "\"]";
                SCOPED_TRACE(text);
                const Outcome expected = ReadThrough(Make<CountingInput>(text));
                EXPECT_EQ(ReadThrough(Make<MemoryInput>(text)), expected);
                for (std::size_t window : {7, 16, 33})
                    EXPECT_EQ(ReadThrough(Make<ChunkedInput>(text, window)), expected) << window;
            }
            // The input ending right after the escape: no step may pass its end.
            const std::string cut =
                "[\"" + std::string(before, 'a') + piece + std::string(before % 12, 'b') + piece;
            SCOPED_TRACE(cut);
            EXPECT_EQ(ReadThrough(Make<MemoryInput>(cut)), ReadThrough(Make<CountingInput>(cut)));
        }
    }
}

// Inside the window the direct path takes a short integer part, a literal and a string's opening
// quote in one step each, and leaves the window's last byte to the one-byte steps. Each such
// token, malformed and out-of-range ones too, at every place against a window's edge and cut
// off by the input's end, reads as byte by byte: the same tree, refusal, reason and position.
TEST(StreamPaths, ShortTokensReadTheSameWhereverTheyFall) {
    const char* const kTokens[] = {"0",
                                   "-0",
                                   "7",
                                   "-7",
                                   "01",
                                   "-01",
                                   "-",
                                   "-x",
                                   "1.",
                                   "1.5",
                                   "-0.25e3",
                                   "12e-2",
                                   "3E+1",
                                   "12345678",
                                   "-123456789",
                                   "1234567890123456",
                                   "12345678901234567",
                                   "99999999,",
                                   "1234567\xc3\xa9",  // a byte above 0x89 ends the digits too
                                   "999999999999999999",
                                   "1234567890123456789",
                                   "12345678901234567890",
                                   "18446744073709551615",
                                   "18446744073709551616",
                                   "-9223372036854775808",
                                   "-9223372036854775809",
                                   "-9999999999999999999",
                                   "true",
                                   "false",
                                   "null",
                                   "tru",
                                   "fals",
                                   "nul",
                                   "trUe",
                                   "nulx",
                                   "falsey",
                                   "\"\"",
                                   "\"id\"",
                                   "\"a\\n\"",
                                   "\"x"};
    // The outcome, and the refusal's reason from a second read of the same bytes.
    const auto read = [](const auto& make) {
        std::string reason;
        try {
            JsonSerializer::Deserialize(make());
        } catch (const JsonException& error) {
            reason = error.what();
        }
        return std::pair{ReadThrough(make()), reason};
    };
    for (const char* token : kTokens) {
        for (std::size_t before = 0; before < 24; ++before) {
            const std::string pad(before, ' ');
            for (const std::string& text : {"[" + pad + token + "]", "[" + pad + token,
                                            "{\"k\":" + pad + token + ",\"m\":1}"}) {
                SCOPED_TRACE(text);
                const auto expected = read([&] { return Make<CountingInput>(text); });
                EXPECT_EQ(read([&] { return Make<MemoryInput>(text); }), expected);
                for (std::size_t window : {1, 2, 3, 5, 8, 13, 21})
                    EXPECT_EQ(read([&] { return Make<ChunkedInput>(text, window); }), expected)
                        << window;
            }
        }
    }
}

// The direct path looks at several bytes at a time, never past the window's end: a text that
// ends where readable memory ends, read in place, reads as a copy of it does, with numbers of
// every length (eight digits a step), strings and literals last or cut off there.
TEST(StreamPaths, TextEndingWhereMemoryEndsReadsAsACopy) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* const pages =
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    char* const end = static_cast<char*>(pages) + page;
    ASSERT_EQ(mprotect(end, page, PROT_NONE), 0);
    const auto read = [](std::string_view text) {
        try {
            return JsonSerializer::ToJson(JsonSerializer::FromJson(text));
        } catch (const JsonException& error) {
            return std::string("refused: ") + error.what();
        }
    };
    const std::string digits = "12345678901234567890";
    for (std::size_t length = 1; length <= digits.size(); ++length) {
        const std::string number = digits.substr(0, length);
        for (const std::string& text :
             {"[" + number + "]", "[" + number, "[-" + number + ".5]", "{\"k\":" + number + "}",
              "[\"" + number + "\"]", "[\"" + number, "[" + number + ",true]",
              "[" + number + ",nul"}) {
            SCOPED_TRACE(text);
            char* const at = end - text.size();
            std::memcpy(at, text.data(), text.size());
            EXPECT_EQ(read(std::string_view(at, text.size())), read(text));
        }
    }
    munmap(pages, 2 * page);
}

// A caller's own buffered classes take the library's direct path: the same trees, bytes,
// refusals and stream positions with the window's edge at every place, and one GetSize per
// window rather than one per byte.
TEST(StreamPaths, CallersBufferedStreamsReadAndWriteTheSame) {
    std::vector<std::string> texts(std::begin(kDocuments), std::end(kDocuments));
    for (const Refused& refused : kRefused) texts.push_back(refused.text);
    texts.push_back("[\n  \"" + std::string(30, 'a') + "\\n\",\n  {\"k\": -12.5e-3},\n  x]");
    for (std::size_t window : {1, 2, 3, 7, 8, 9, 64}) {
        // A string's closing quote first in a window, plain bytes after it.
        texts.push_back("[\"" + std::string(window < 2 ? 0 : window - 2, 'a') + "\",\"" +
                        std::string(20, 'b') + "\"]");
        for (const std::string& text : texts) {
            SCOPED_TRACE(std::to_string(window) + ": " + text);
            const Outcome expected = ReadThrough(Make<CountingInput>(text));
            auto chunked = Make<ChunkedInput>(text, window);
            EXPECT_EQ(ReadThrough(chunked), expected);
            EXPECT_LE(chunked->sizeQueries, text.size() / window + 3);  // and the start, the end
        }
    }
    for (std::size_t window : {1, 2, 7, 64}) {
        for (const char* text : kDocuments) {
            SCOPED_TRACE(std::to_string(window) + ": " + text);
            const DataStore tree = JsonSerializer::FromJson(text);
            for (unsigned indent : {0u, 3u}) {
                auto counting = Make<CountingOutput>();
                auto chunked = Make<ChunkedOutput>(window);
                if (indent == 0) {
                    JsonSerializer::Serialize(tree, counting);
                    JsonSerializer::Serialize(tree, chunked);
                } else {
                    JsonSerializer::Serialize(tree, counting, indent);
                    JsonSerializer::Serialize(tree, chunked, indent);
                }
                EXPECT_EQ(chunked->Text(), counting->text);
                EXPECT_LE(chunked->overflows, counting->text.size() / window + 1);
            }
        }
    }
}

// The system makes some files up as they are read (/proc, /sys) and reports their size as 0:
// FileInput reads them whole all the same. A thread's name is such a file, and can hold JSON.
TEST(StreamPaths, FileOfUnknownSizeIsReadWhole) {
    const std::string path = "/proc/thread-self/comm";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || info.st_size != 0)
        GTEST_SKIP() << path << " is missing or reports a size";
    char saved[16] = {};
    ASSERT_EQ(::pthread_getname_np(::pthread_self(), saved, sizeof saved), 0);
    ASSERT_EQ(::pthread_setname_np(::pthread_self(), "{\"a\":[1,2]}"), 0);
    std::string text;
    std::uint64_t size = 0, position = 0;
    try {
        auto file = Make<FileInput>(path);
        size = file->GetSize();
        text = JsonSerializer::ToJson(JsonSerializer::Deserialize(file));
        position = file->GetPosition();
    } catch (...) {
        ::pthread_setname_np(::pthread_self(), saved);
        throw;
    }
    ::pthread_setname_np(::pthread_self(), saved);
    EXPECT_EQ(text, "{\"a\":[1,2]}");
    EXPECT_EQ(size, 12u);  // and the line feed
    EXPECT_EQ(position, 12u);
}

TEST(StreamPaths, DirectStreamsKeepTheirReferenceCount) {
    auto memory = Make<MemoryInput>("[1]");
    JsonSerializer::Deserialize(memory);
    EXPECT_EQ(memory->GetRefCount(), 1);
    auto output = Make<StringOutput>();
    JsonSerializer::Serialize(DataStore(), output);
    EXPECT_EQ(output->GetRefCount(), 1);
}

}  // namespace
