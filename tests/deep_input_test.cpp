// Input at the limits: nesting far past MaxDepth, given as text and as a tree, on a thread whose
// stack is only 1 MiB, so that anything recursing once per level overflows it; and numbers just
// past the largest double.

#include <Quorvex/Core/DataStore.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>
#include <Quorvex/Core/StringOutput.h>

#include "JsonErrorInfo.h"
#include "TestStreams.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <exception>
#include <functional>
#include <string>

namespace {

using Quorvex::Core::DataStore;
using Quorvex::Core::JsonSerializer;
using Type = DataStore::Type;
using zeltest::CountingInput;
using zeltest::CountingOutput;
using zeltest::JsonErrorText;
using zeltest::Make;

constexpr std::size_t kSmallStack = 1 << 20;

// Runs `body` on a thread with a 1 MiB stack; an exception it raises is raised again here.
void OnSmallStack(const std::function<void()>& body) {
    struct Job {
        const std::function<void()>& body;
        std::exception_ptr error;
    } job{body, nullptr};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, kSmallStack), 0);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        Job& job = *static_cast<Job*>(argument);
        try {
            job.body();
        } catch (...) {
            job.error = std::current_exception();
        }
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    if (job.error) std::rethrow_exception(job.error);
}

std::string Repeat(const std::string& piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

std::string ToJson(const DataStore& store) {
    boost::intrusive_ptr<Quorvex::Core::StringOutput> output(new Quorvex::Core::StringOutput);
    JsonSerializer::Serialize(store, output);
    return output->GetString();
}

DataStore FromJson(std::string text) {
    boost::intrusive_ptr<Quorvex::Core::MemoryInput> input(
        new Quorvex::Core::MemoryInput(std::move(text)));
    return JsonSerializer::Deserialize(input);
}

TEST(DeepInput, DeepTextIsRefusedSoonAfterTheLimit) {
    struct Case {
        std::string text;
        std::size_t piece;  // bytes per level
    };
    const Case cases[] = {{std::string(5'000'000, '['), 1}, {Repeat("{\"a\":", 1'000'000), 5}};
    for (const Case& c : cases) {
        auto input = Make<CountingInput>(c.text);
        std::string error;
        OnSmallStack([&] { error = JsonErrorText([&] { JsonSerializer::Deserialize(input); }); });
        EXPECT_EQ(error, "Parse error") << c.text.substr(0, 10);
        // The opening of level 1025 is refused, with one byte of look-ahead read.
        EXPECT_LE(input->reads, JsonSerializer::MaxDepth * c.piece + 2) << c.text.substr(0, 10);
        EXPECT_EQ(input->GetRefCount(), 1);
    }
}

TEST(DeepInput, DeepTreeIsRefusedBeforeAnyByteAndDestroyed) {
    OnSmallStack([] {
        for (const Type kind : {Type::Array, Type::Object}) {
            DataStore root;
            DataStore* innermost = &root;
            for (int level = 1; level < 1'000'000; ++level) {
                innermost = kind == Type::Array ? &innermost->Push(DataStore())
                                                : &innermost->Insert("a", DataStore());
            }
            innermost->Push(DataStore(1));
            auto output = Make<CountingOutput>();
            EXPECT_EQ(JsonErrorText([&] { JsonSerializer::Serialize(root, output); }),
                      "Nesting too deep");
            EXPECT_EQ(output->writes, 0u);
            EXPECT_EQ(output->GetRefCount(), 1);
        }  // each tree is destroyed here, on the small stack
    });
}

// A scalar inside the deepest container does not count as a level of its own; a null does, as it
// becomes an empty object.
TEST(DeepInput, DocumentAtTheLimitWithScalarsInsideRoundTrips) {
    const int depth = JsonSerializer::MaxDepth;
    const std::string arrays = std::string(depth, '[') + "1" + std::string(depth, ']');
    const std::string objects =
        Repeat("{\"a\":", depth - 1) + "{\"s\":\"x\",\"t\":true}" + std::string(depth - 1, '}');
    const std::string nullBelow =
        std::string(depth - 1, '[') + "null" + std::string(depth - 1, ']');
    std::string arraysAgain, objectsAgain, nullBelowAgain;
    bool equal = false;
    OnSmallStack([&] {
        const DataStore tree = FromJson(arrays);
        arraysAgain = ToJson(tree);
        equal = FromJson(arraysAgain) == tree;
        objectsAgain = ToJson(FromJson(objects));
        nullBelowAgain = ToJson(FromJson(nullBelow));
    });
    EXPECT_EQ(arraysAgain, arrays);
    EXPECT_TRUE(equal);
    EXPECT_EQ(objectsAgain, objects);
    EXPECT_EQ(nullBelowAgain, std::string(depth - 1, '[') + "{}" + std::string(depth - 1, ']'));

    for (const std::string& text :
         {std::string(depth, '[') + "null" + std::string(depth, ']'),
          Repeat("{\"a\":", depth - 1) + "{\"z\":null}" + std::string(depth - 1, '}')}) {
        EXPECT_EQ(JsonErrorText([&] { FromJson(text); }), "Parse error");
    }
}

// Numbers whose exponent is in range but which round past the largest double: read as infinity
// they would make a tree that cannot be written back.
TEST(NumberLimits, NumbersRoundingToInfinityAreRefused) {
    for (const char* text : {"[1.7976931348623159e308]", "{\"a\":-1.8e308}"}) {
        EXPECT_EQ(JsonErrorText([&] { FromJson(text); }), "Parse error") << text;
    }
    EXPECT_EQ(ToJson(FromJson("[1.7976931348623158e308]")), "[1.7976931348623157e308]");
}

// A zero with a large exponent once read as an arbitrary double (0e200 as 2^189).
TEST(NumberLimits, ZerosAndUnderflowsReadAsSignedZero) {
    const struct {
        const char* text;
        double value;
    } cases[] = {{"[0e200]", 0.0},    {"[-0e300]", -0.0}, {"[0.00e300]", 0.0},
                 {"[0e-308]", 0.0},   {"[0.0e308]", 0.0}, {"[1e-400]", 0.0},
                 {"[-1e-400]", -0.0}, {"[0e22]", 0.0},    {"[5e-324]", 5e-324}};
    for (const auto& c : cases) {
        const DataStore tree = FromJson(c.text);
        ASSERT_EQ(tree[0].GetType(), Type::Double) << c.text;
        const double got = tree[0].ToDouble();
        EXPECT_EQ(got, c.value) << c.text;
        EXPECT_EQ(std::signbit(got), std::signbit(c.value)) << c.text;
    }
}

}  // namespace
