// JsonSequenceReader: documents one after another, whatever separates them, each read and refused
// as Deserialize reads a text, with places counted from the start of the stream, through the
// library's own streams and a caller's alike.

#include "JsonErrorInfo.h"
#include "TestStreams.h"

#include <Quorvex/Core/FileInput.h>
#include <Quorvex/Core/JsonSequenceReader.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Quorvex::Core;
using zeltest::CaptureJsonError;
using zeltest::CountingInput;
using zeltest::JsonError;
using zeltest::Make;

// What one call of Next should do: return a document, refuse one, or find the end.
struct Step {
    enum Kind { Document, Refused, End } kind = End;
    std::string json;             // Document: the tree, as JSON text
    std::uint64_t line = 0;       // Line() afterwards
    const char* error = nullptr;  // Refused: ParseErrorInfo
    std::optional<std::uint64_t> offset, errorLine, errorColumn;  // Refused: where
    bool skipLine = false;                                        // Refused: SkipLine after it
};

Step Doc(std::string json, std::uint64_t line) {
    Step step;
    step.kind = Step::Document;
    step.json = std::move(json);
    step.line = line;
    return step;
}
// A syntax error at `offset`, on line `errorLine` and column `errorColumn`.
Step Bad(std::uint64_t line, std::uint64_t offset, std::uint64_t errorLine,
         std::uint64_t errorColumn, bool skipLine = true) {
    Step step;
    step.kind = Step::Refused;
    step.line = line;
    step.error = "Parse error";
    step.offset = offset;
    step.errorLine = errorLine;
    step.errorColumn = errorColumn;
    step.skipLine = skipLine;
    return step;
}
Step NotContainer(std::uint64_t line, bool skipLine) {
    Step step;
    step.kind = Step::Refused;
    step.line = line;
    step.error = "Root object has unsupported type";
    step.skipLine = skipLine;
    return step;
}
Step End(std::uint64_t line) {
    Step step;
    step.kind = Step::End;
    step.line = line;
    return step;
}

struct Sequence {
    const char* name;
    std::string input;
    std::vector<Step> steps;
    std::uint64_t consumed;  // bytes the reader reads, all of them unless a zero byte ends it
};

const std::vector<Sequence>& Sequences() {
    static const std::vector<Sequence> sequences = {
        {"empty input", "", {End(0)}, 0},
        {"whitespace only", " \n\t\r\n ", {End(0)}, 6},
        {"one document", R"({"a":1})", {Doc(R"({"a":1})", 1), End(1)}, 7},
        {"no separator", "[1][2]{}", {Doc("[1]", 1), Doc("[2]", 1), Doc("{}", 1), End(1)}, 8},
        {"JSON Lines",
         "{\"a\":1}\n{\"a\":2}\n[]\n",
         {Doc(R"({"a":1})", 1), Doc(R"({"a":2})", 2), Doc("[]", 3), End(3)},
         19},
        {"CRLF lines", "[1]\r\n[2]\r\n", {Doc("[1]", 1), Doc("[2]", 2), End(2)}, 10},
        {"record separators",
         "\x1E{\"a\":1}\n\x1E\x1E[2]\n\x1E",
         {Doc(R"({"a":1})", 1), Doc("[2]", 2), End(2)},
         16},
        {"trailing whitespace", "[1]  \n\n \t", {Doc("[1]", 1), End(1)}, 9},
        {"a document over several lines",
         "[1,\n 2]\n\n[3]",
         {Doc("[1,2]", 1), Doc("[3]", 4), End(4)},
         12},
        {"refused second document",
         "{\"a\":1}\n{\"a\" 2}\n",
         {Doc(R"({"a":1})", 1), Bad(2, 13, 2, 6), End(2)},
         16},
        {"SkipLine over a bad middle line",
         "[1]\n[2,,]\n[3]\n",
         {Doc("[1]", 1), Bad(2, 7, 2, 4), Doc("[3]", 3), End(3)},
         14},
        {"a bad line with a string cut by its line feed",
         "[1]\n[\"ab\n[3]\n",
         {Doc("[1]", 1), Bad(2, 8, 2, 5), Doc("[3]", 3), End(3)},
         13},
        {"a refusal stays until SkipLine",
         "[1 2]\n[3]",
         {Bad(1, 3, 1, 4, false), Bad(1, 3, 1, 4), Doc("[3]", 2), End(2)},
         9},
        {"a document cut off at the end",
         "[1]\n{\"a\":",
         {Doc("[1]", 1), Bad(2, 9, 2, 6), End(2)},
         9},
        {"a scalar root is refused, the next document read",
         "[1] 2 [3]\n\"s\"\n[4]",
         {Doc("[1]", 1), NotContainer(1, false), Doc("[3]", 1), NotContainer(2, true),
          Doc("[4]", 3), End(3)},
         17},
        {"a zero byte ends the input", std::string("[1]\n\0[2]", 8), {Doc("[1]", 1), End(1)}, 5},
        {"null is an empty object inside",
         R"({"a":null}[null])",
         {Doc(R"({"a":{}})", 1), Doc("[{}]", 1), End(1)},
         16},
    };
    return sequences;
}

// Runs the steps of `sequence` on `reader`.
void Expect(const Sequence& sequence, JsonSequenceReader& reader) {
    DataStore out(std::string("before"));
    DataStore last = out;
    for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
        const Step& step = sequence.steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i);
        bool more = false;
        const JsonError error = CaptureJsonError([&] { more = reader.Next(out); });
        EXPECT_EQ(reader.Line(), step.line);
        switch (step.kind) {
            case Step::Document:
                ASSERT_FALSE(error.raised)
                    << error.parseError.value_or("") << ": " << error.reason.value_or("");
                EXPECT_TRUE(more);
                EXPECT_EQ(out, JsonSerializer::FromJson(step.json));
                last = out;
                break;
            case Step::Refused:
                ASSERT_TRUE(error.raised);
                EXPECT_EQ(error.parseError, std::string(step.error));
                EXPECT_EQ(error.offset, step.offset);
                EXPECT_EQ(error.errorLine, step.errorLine);
                EXPECT_EQ(error.errorColumn, step.errorColumn);
                EXPECT_EQ(error.function, "Next");
                EXPECT_EQ(out, last);  // left as it was
                if (step.skipLine) reader.SkipLine();
                break;
            case Step::End:
                ASSERT_FALSE(error.raised) << error.reason.value_or("");
                EXPECT_FALSE(more);
                EXPECT_FALSE(reader.Next(out));  // and stays there
                EXPECT_EQ(out, last);
                break;
        }
    }
}

std::string TempFile(const std::string& bytes) {
    static int count = 0;
    const std::string path = ::testing::TempDir() + "sequence" + std::to_string(::getpid()) + "-" +
                             std::to_string(++count);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(JsonSequence, EverySequenceThroughTheLibrarysStreams) {
    for (const Sequence& sequence : Sequences()) {
        SCOPED_TRACE(sequence.name);
        {
            SCOPED_TRACE("MemoryInput");
            JsonSequenceReader reader(Make<MemoryInput>(sequence.input));
            Expect(sequence, reader);
        }
        SCOPED_TRACE("FileInput");
        const std::string path = TempFile(sequence.input);
        {
            JsonSequenceReader reader(Make<FileInput>(path));
            Expect(sequence, reader);
        }
        std::remove(path.c_str());
    }
}

TEST(JsonSequence, EverySequenceThroughACallersStreamOneCallPairPerByte) {
    for (const Sequence& sequence : Sequences()) {
        SCOPED_TRACE(sequence.name);
        const auto input = Make<CountingInput>(sequence.input);
        {
            JsonSequenceReader reader(input);
            EXPECT_EQ(input->sizeQueries + input->reads, 0u);  // nothing read before Next
            Expect(sequence, reader);
            EXPECT_EQ(input->GetRefCount(), 2);
        }
        EXPECT_EQ(input->GetRefCount(), 1);
        // One Read of one byte for each byte read, and one GetSize before each, plus the one that
        // finds the end.
        const bool toTheEnd = sequence.consumed == sequence.input.size();
        EXPECT_EQ(input->reads, sequence.consumed);
        EXPECT_EQ(input->bytesRead, sequence.consumed);
        EXPECT_EQ(input->sizeQueries - 1, sequence.consumed - (toTheEnd ? 0 : 1));
    }
}

// A refused document carries what Deserialize gives for it alone, moved by where it starts.
TEST(JsonSequence, RefusalsAreDeserializesCountedFromTheStreamStart) {
    const std::string prefix = "[0]\n{\"a\": [1,\n 2]}\n";  // 19 bytes, three lines
    const std::string texts[] = {
        "[1,]",
        "{\"a\" 1}",
        "[-x]",
        "[1e400]",
        "[\"a\\q\"]",
        "[1,\n  x]",
        "[\"\\ud800\"]",
        std::string(1025, '['),
        std::string(1024, '[') + "null",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 20));
        const JsonError alone = CaptureJsonError([&] { JsonSerializer::FromJson(text); });
        ASSERT_TRUE(alone.raised && alone.offset && alone.errorLine && alone.errorColumn);

        JsonSequenceReader reader(Make<MemoryInput>(prefix + text + "\n[9]"));
        DataStore out;
        ASSERT_TRUE(reader.Next(out));
        ASSERT_TRUE(reader.Next(out));
        const JsonError error = CaptureJsonError([&] { reader.Next(out); });
        EXPECT_EQ(reader.Line(), 4u);
        EXPECT_EQ(error.parseError, alone.parseError);
        EXPECT_EQ(error.reason, alone.reason);
        EXPECT_EQ(*error.offset, *alone.offset + prefix.size());
        EXPECT_EQ(*error.errorLine, *alone.errorLine + 3);
        EXPECT_EQ(error.errorColumn, alone.errorColumn);
        EXPECT_EQ(error.file, "JsonSerializer.cpp");
        EXPECT_TRUE(error.callStack.has_value());
        reader.SkipLine();
        if (text.find('\n') == std::string::npos) {  // the next line is [9]
            ASSERT_TRUE(reader.Next(out));
            EXPECT_EQ(out, JsonSerializer::FromJson("[9]"));
        }
    }
}

TEST(JsonSequence, AStreamFailurePassesThroughAndEndsTheSequence) {
    const auto input = Make<CountingInput>("[1]\n[2]\n[3]\n");
    input->FailAtByte(5);  // inside [2]
    {
        JsonSequenceReader reader(input);
        DataStore out;
        ASSERT_TRUE(reader.Next(out));
        EXPECT_THROW(reader.Next(out), zeltest::StreamFailure);
        EXPECT_EQ(out, JsonSerializer::FromJson("[1]"));
        // Its place in the stream is unknown now: nothing more is read.
        const std::size_t reads = input->reads;
        EXPECT_FALSE(reader.Next(out));
        reader.SkipLine();
        EXPECT_FALSE(reader.Next(out));
        EXPECT_EQ(input->reads, reads);
    }
    EXPECT_EQ(input->GetRefCount(), 1);
}

TEST(JsonSequence, NullStreamIsRefusedAndAMovedReaderGoesOn) {
    EXPECT_THROW(JsonSequenceReader{boost::intrusive_ptr<IDataInput>()}, std::invalid_argument);

    JsonSequenceReader first(Make<MemoryInput>("[1]\n[2]"));
    DataStore out;
    ASSERT_TRUE(first.Next(out));
    JsonSequenceReader second(std::move(first));
    ASSERT_TRUE(second.Next(out));
    EXPECT_EQ(out, JsonSerializer::FromJson("[2]"));
    EXPECT_EQ(second.Line(), 2u);
    EXPECT_FALSE(second.Next(out));
    EXPECT_FALSE(first.Next(out));  // NOLINT: moved from, as the header says
    EXPECT_EQ(first.Line(), 0u);
}

}  // namespace

namespace {

// Records whose shapes change from one to the next, so that a store reused by Next meets every
// way the previous trees' pieces can differ from what the next one needs.
const char* const kChangingRecords[] = {
    R"({"id":1,"name":"a name longer than the small-string buffer","tags":["x","y"],"p":{"k":1}})",
    R"({"id":2,"name":"b","tags":["x","y","z","a tag long enough to need its own block"],"p":{"k":2,"l":[1,2,3]},"more":true})",
    R"({"id":3})",
    R"({"p":"a string where an object was","tags":{"now":"an object"},"id":[]})",
    R"([{"a":1},{"b":[[],[1],[1,2]]},"s",1.5,null,{}])",
    R"([1])",
    R"({"a":{"x":1,"y":[1,2]},"a":{"y":3,"z":"s"},"a":null,"b":"t","b":{"c":1}})",
    R"({"b":1,"a":2,"c":{"z":1,"y":2,"x":3},"":""})",
    R"({"id":4,"name":"","tags":[],"p":{}})",
    R"({})",
    R"({"a":[1],"b":[2,"s"],"c":[[3]],"d":"t","e":{"f":[4]}})",
    R"({"a":[1],"b":[2,"s"],"c":[[3]],"d":"t","e":{"f":[4]}})",
    R"({"a":null,"b":null,"c":null,"d":null,"e":null,"f":null,"g":[null,null]})",  // empty objects
    R"({"id":5,"name":"a name longer than the small-string buffer","tags":["x"],"p":{"k":5}})",
};

std::string ChangingLines() {
    std::string text;
    for (const char* record : kChangingRecords) text += std::string(record) + "\n";
    return text;
}

// One store reused through the whole sequence gets the trees that fresh stores and FromJson give.
TEST(JsonSequence, AReusedStoreGetsTheTreesAFreshOneGets) {
    const std::string text = ChangingLines() + ChangingLines();  // the second pass reuses all
    JsonSequenceReader reused(Make<MemoryInput>(text));
    JsonSequenceReader fresh(Make<MemoryInput>(text));
    DataStore out;
    for (std::size_t i = 0; i < 2 * std::size(kChangingRecords); ++i) {
        const char* record = kChangingRecords[i % std::size(kChangingRecords)];
        SCOPED_TRACE(record);
        ASSERT_TRUE(reused.Next(out));
        DataStore alone;
        ASSERT_TRUE(fresh.Next(alone));
        EXPECT_EQ(out, alone);
        EXPECT_EQ(out, JsonSerializer::FromJson(record));
        EXPECT_EQ(JsonSerializer::ToJson(out), JsonSerializer::ToJson(alone));
    }
    EXPECT_FALSE(reused.Next(out));
}

// Records with arrays large enough to keep the reader's scratch buffer, which the next record
// then grows again, read into one reused store.
TEST(JsonSequence, LargeArraysAmongReusedReads) {
    std::string array = "[";
    for (int i = 0; i < 5000; ++i) array += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    array += "]";
    const std::string records[] = {
        array, "{\"a\":" + array + ",\"b\":[1,2]}", "[1]", "{\"c\":[" + array + ",[]]}", array,
    };
    std::string text;
    for (const std::string& record : records) text += record + "\n";
    JsonSequenceReader reader(Make<MemoryInput>(text));
    DataStore out;
    for (const std::string& record : records) {
        ASSERT_TRUE(reader.Next(out));
        EXPECT_EQ(JsonSerializer::ToJson(out), record);
    }
    EXPECT_FALSE(reader.Next(out));
}

// A refusal between reused reads leaves the store as it was, and the reads after it are whole.
TEST(JsonSequence, ARefusalAmongReusedReadsLeavesTheStore) {
    std::string text = ChangingLines();
    text.insert(text.find('\n', text.find("\"id\":3")) + 1, "{\"id\":9,\"tags\":[\"x\",]}\n");
    JsonSequenceReader reader(Make<MemoryInput>(text));
    DataStore out;
    for (const char* record : kChangingRecords) {
        SCOPED_TRACE(record);
        if (!reader.Next(out)) FAIL();
        if (std::string(record) == R"({"id":3})") {
            const JsonError error = CaptureJsonError([&] { reader.Next(out); });
            EXPECT_TRUE(error.raised);
            EXPECT_EQ(out, JsonSerializer::FromJson(record));
            reader.SkipLine();
        }
        EXPECT_EQ(out, JsonSerializer::FromJson(record));
    }
}

// A store that the caller changed, or filled itself, between reads is taken apart as well.
TEST(JsonSequence, AStoreChangedBetweenReadsIsReusedSafely) {
    JsonSequenceReader reader(Make<MemoryInput>(ChangingLines()));
    DataStore out;
    ASSERT_TRUE(reader.Next(out));
    for (int i = 0; i < 50; ++i) out["added"].Push(DataStore(std::string(40, 'a')));
    DataStore deep;
    DataStore* level = &deep;
    for (int i = 0; i < 100000; ++i) level = &(*level)["d"];  // deeper than any recursion
    out["deep"] = std::move(deep);
    for (std::size_t i = 1; i < std::size(kChangingRecords); ++i) {
        ASSERT_TRUE(reader.Next(out));
        EXPECT_EQ(out, JsonSerializer::FromJson(kChangingRecords[i]));
        if (out.GetType() == DataStore::Type::Object)
            out["x"] = DataStore("changed");
        else
            out.Push(DataStore("pushed"));
    }
}

}  // namespace
