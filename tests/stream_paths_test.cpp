// The serializer talks to the library's own final stream classes without virtual dispatch and to
// every other stream through its interface. Both paths must make the same calls with the same
// effect: same bytes out, same tree in, and the input left at the same place after a failure.

#include "TestStreams.h"

#include <Quorvex/Core/FileInput.h>
#include <Quorvex/Core/FileOutput.h>
#include <Quorvex/Core/JsonException.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>
#include <Quorvex/Core/StringOutput.h>

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace Quorvex::Core;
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

TEST(StreamPaths, DirectStreamsKeepTheirReferenceCount) {
    auto memory = Make<MemoryInput>("[1]");
    JsonSerializer::Deserialize(memory);
    EXPECT_EQ(memory->GetRefCount(), 1);
    auto output = Make<StringOutput>();
    JsonSerializer::Serialize(DataStore(), output);
    EXPECT_EQ(output->GetRefCount(), 1);
}

}  // namespace
