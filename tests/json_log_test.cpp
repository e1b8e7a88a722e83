/*
 * Checks which log lines the JSON reader and writer send through glog, at which verbosity, and
 * that the closing line comes on success and on failure alike. A sink registered for the length of
 * each fixture test gathers the lines; a test sets the global FLAGS_v, runs an operation and
 * compares the texts gathered, clearing them before the next operation it looks at alone. The sink
 * can also note a stream's reference count as each line arrives, which shows whether the operation
 * still holds the stream. The last two tests leave logging aside and drive OperationScope directly
 * with callbacks that record their order.
 */
#include <Quorvex/Core/JsonSerializer.h>

#include "OperationScope.h"
#include "TestStreams.h"
#include "Trees.h"

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using Quorvex::Core::DataStore;
using Quorvex::Core::IDataInput;
using Quorvex::Core::IDataOutput;
using Quorvex::Core::JsonSerializer;
using zeltest::Arr;
using zeltest::Make;
using zeltest::Obj;
using Lines = std::vector<std::string>;

namespace {

struct LogLine {
    google::LogSeverity severity;
    std::string file;
    std::string text;
    long watchedRefCount;  // references to the watched stream as the line was sent
};

class CapturingSink : public google::LogSink {
public:
    using google::LogSink::send;
    // The text is copied by its length, because glog's message pointer need not end in a zero byte
    // and is not to be kept after the call.
    void send(google::LogSeverity severity, const char*, const char* baseFile, int,
              const google::LogMessageTime&, const char* message, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The count is taken here, while the line is being sent; read after the operation has
        // returned, it could not tell whether the stream was let go before the closing line or
        // after it. Without a watched stream it is -1, which no live count equals.
        lines.push_back({severity, baseFile, std::string(message, length),
                         watched ? watched->GetRefCount() : -1});
    }

    Lines Texts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        Lines texts;
        for (const LogLine& line : lines) texts.push_back(line.text);
        return texts;
    }

    // A plain pointer that owns nothing: an owning one would add a reference and change the count
    // being measured. The stream must therefore live as long as lines can still arrive.
    const Quorvex::IRefCountable* watched = nullptr;
    std::vector<LogLine> lines;

private:
    mutable std::mutex mutex_;
};

class JsonLog : public ::testing::Test {
protected:
    void SetUp() override {
        // FLAGS_v is global to the process, so a value left by one test would change what later
        // tests log.
        savedVerbosity_ = FLAGS_v;
        google::AddLogSink(&sink);
    }
    void TearDown() override {
        // glog keeps only the pointer it was given, so the sink has to be taken off before the
        // fixture destroys it.
        google::RemoveLogSink(&sink);
        FLAGS_v = savedVerbosity_;
    }

    CapturingSink sink;

private:
    int savedVerbosity_ = 0;
};

const Lines kWriting = {"Json writing...", "Json writing done"};
const Lines kReading = {"Json reading...", "Json reading done"};

TEST_F(JsonLog, NothingBelowThirty) {
    // One below the threshold: at 29 neither the opening nor the closing line may appear, at 30
    // both do.
    FLAGS_v = 29;
    JsonSerializer::ToJson(Obj({{"a", DataStore(1)}}));
    JsonSerializer::FromJson("{\"a\":1}");
    EXPECT_TRUE(sink.lines.empty());
}

TEST_F(JsonLog, TwoInfoLinesPerOperationAtThirty) {
    FLAGS_v = 30;
    // Held through the interface types, so that the call makes no temporary pointer of its own.
    const boost::intrusive_ptr<IDataOutput> output = Make<zeltest::CountingOutput>();
    sink.watched = output.get();
    JsonSerializer::Serialize(Arr({DataStore(1)}), output);
    ASSERT_EQ(sink.Texts(), kWriting);
    // The one reference left is the test's own `output`; 2 would mean that the operation still
    // held the stream when it logged its end.
    EXPECT_EQ(sink.lines.back().watchedRefCount, 1);

    sink.lines.clear();
    const boost::intrusive_ptr<IDataInput> input = Make<zeltest::CountingInput>("[1]");
    sink.watched = input.get();
    JsonSerializer::Deserialize(input);
    ASSERT_EQ(sink.Texts(), kReading);

    // Only the two reading lines are left here, since the writing ones were cleared above.
    for (const LogLine& line : sink.lines) {
        EXPECT_EQ(line.severity, google::GLOG_INFO) << line.text;
        EXPECT_EQ(line.file, "JsonSerializer.cpp") << line.text;
    }
    // The closing line comes after the operation has let go of the stream.
    EXPECT_EQ(sink.lines.back().watchedRefCount, 1);
}

TEST_F(JsonLog, ClosingLineAlsoAfterFailures) {
    FLAGS_v = 30;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::function<void()> call;
        Lines lines;
    } cases[] = {
        {"syntax error", [] { JsonSerializer::FromJson("[1,"); }, kReading},
        {"scalar root read", [] { JsonSerializer::FromJson("true"); }, kReading},
        {"scalar root written", [] { JsonSerializer::ToJson(DataStore(1)); }, kWriting},
        {"NaN written", [&] { JsonSerializer::ToJson(Arr({DataStore(nan)})); }, kWriting},
        {"too deep written", [] { JsonSerializer::ToJson(zeltest::NestedArrays(1025)); }, kWriting},
        {"null input", [] { JsonSerializer::Deserialize(nullptr); }, kReading},
        {"null output", [] { JsonSerializer::Serialize(Obj(), nullptr); }, kWriting},
        {"read fails",
         [] {
             auto input = Make<zeltest::CountingInput>("[1,2]");
             // Bytes count from 0, so "[" and "1" are read and the third read throws, in the
             // middle of the operation.
             input->FailAtByte(2);
             JsonSerializer::Deserialize(input);
         },
         kReading},
        {"write fails",
         [] {
             auto output = Make<zeltest::CountingOutput>();
             output->FailAtByte(2);
             JsonSerializer::Serialize(Obj({{"a", DataStore(1)}}), output);
         },
         kWriting},
    };
    for (const auto& c : cases) {
        sink.lines.clear();
        // Only that something is thrown matters here, as the cases raise different types; the
        // texts then show that the closing line was sent all the same.
        EXPECT_ANY_THROW(c.call()) << c.name;
        EXPECT_EQ(sink.Texts(), c.lines) << c.name;
    }
}

// The indented and one-call forms log as the stream calls they stand for, once; printing a tree
// is no JSON operation and logs nothing, so that a tree in a log line adds no lines of its own.
TEST_F(JsonLog, OtherFormsLogAsTheStreamForms) {
    FLAGS_v = 30;
    const DataStore tree = Arr({DataStore(1)});
    // The loop below calls each case bare, so those meant to be refused catch their own exception
    // inside the lambda.
    const struct {
        const char* name;
        std::function<void()> call;
        Lines lines;
    } cases[] = {
        {"indented", [&] { JsonSerializer::Serialize(tree, Make<zeltest::CountingOutput>(), 2); },
         kWriting},
        {"ToJson", [&] { JsonSerializer::ToJson(tree); }, kWriting},
        {"ToJson indented", [&] { JsonSerializer::ToJson(tree, 2); }, kWriting},
        {"FromJson", [] { JsonSerializer::FromJson("[1]"); }, kReading},
        {"FromJson refused", [] { EXPECT_ANY_THROW(JsonSerializer::FromJson("[1,")); }, kReading},
        {"ToJson refused", [] { EXPECT_ANY_THROW(JsonSerializer::ToJson(DataStore(1), 2)); },
         kWriting},
        {"indent refused", [&] { EXPECT_ANY_THROW(JsonSerializer::ToJson(tree, 1000)); }, kWriting},
        {"printed", [&] { std::ostringstream() << tree << DataStore(1); }, {}},
    };
    for (const auto& c : cases) {
        sink.lines.clear();
        c.call();
        EXPECT_EQ(sink.Texts(), c.lines) << c.name;
    }
}

// Streams of "[]" that set FLAGS_v to a new value as the operation uses them.
class RetuningInput final : public IDataInput {
public:
    explicit RetuningInput(int verbosity) : verbosity_(verbosity) {}
    void Read(void* data, std::size_t) override {
        // The first Read comes after the opening line was decided and before the closing one, so
        // the new value can affect only the latter.
        FLAGS_v = verbosity_;
        *static_cast<char*>(data) = "[]"[position_++];
    }
    std::uint64_t GetPosition() const override { return position_; }
    std::uint64_t GetSize() const override { return 2; }

private:
    int verbosity_;
    std::size_t position_ = 0;
};

class RetuningOutput final : public IDataOutput {
public:
    explicit RetuningOutput(int verbosity) : verbosity_(verbosity) {}
    // The bytes are dropped, as only the moment of the write matters.
    void Write(const void*, std::size_t) override { FLAGS_v = verbosity_; }

private:
    int verbosity_;
};

TEST_F(JsonLog, VerbosityIsTestedAtEachLine) {
    FLAGS_v = 30;
    JsonSerializer::Deserialize(Make<RetuningInput>(0));
    // Set again because the stream before has left the flag at 0.
    FLAGS_v = 30;
    JsonSerializer::Serialize(Arr(), Make<RetuningOutput>(0));
    // Going from 30 to 0 leaves just the opening lines; below, going from 0 to 30 or 31 leaves
    // just the closing ones. A verbosity tested once per operation would give both lines or
    // neither.
    EXPECT_EQ(sink.Texts(), (Lines{"Json reading...", "Json writing..."}));

    sink.lines.clear();
    FLAGS_v = 0;
    JsonSerializer::Deserialize(Make<RetuningInput>(30));
    FLAGS_v = 0;
    JsonSerializer::Serialize(Arr(), Make<RetuningOutput>(31));
    EXPECT_EQ(sink.Texts(), (Lines{"Json reading done", "Json writing done"}));
}

using Quorvex::Core::detail::OperationScope;

TEST(OperationScope, RunsEachCallbackOnceAndSkipsEmptyOnes) {
    Lines calls;
    const auto enter = [&] { calls.push_back("enter"); };
    const auto exit = [&] { calls.push_back("exit"); };
    { OperationScope scope(enter, exit); }
    // The inner braces end the scope's life before this comparison, so "exit" is already recorded.
    EXPECT_EQ(calls, (Lines{"enter", "exit"}));

    calls.clear();
    { OperationScope scope(nullptr, exit); }
    EXPECT_EQ(calls, Lines{"exit"});

    calls.clear();
    { OperationScope scope(enter, nullptr); }
    EXPECT_EQ(calls, Lines{"enter"});
}

TEST(OperationScope, ExitRunsWhileAnExceptionLeavesAndNotWhenEnterFails) {
    Lines calls;
    const auto exit = [&] { calls.push_back("exit"); };
    try {
        OperationScope scope([&] { calls.push_back("enter"); }, exit);
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
        calls.push_back("caught");
    }
    // Unwinding destroys the scope before the handler's body runs, hence "exit" stands before
    // "caught".
    EXPECT_EQ(calls, (Lines{"enter", "exit", "caught"}));

    calls.clear();
    // When the enter callback throws, the constructor does not finish, and C++ runs no destructor
    // for an object never fully built, so the exit callback stays uncalled.
    EXPECT_THROW(OperationScope([] { throw std::runtime_error("enter"); }, exit),
                 std::runtime_error);
    EXPECT_TRUE(calls.empty());
}

}  // namespace
