// Input at the limits: nesting far past MaxDepth, given as text and as a tree, on a thread whose
// stack is only 1 MiB, so that anything recursing once per level overflows it; and strings, names
// and numbers around 2^32 bytes, which a 32-bit length cannot count. Those take several GiB and a
// minute or so each; ctest runs this binary's tests one at a time with other large ones.

#include <Quorvex/Core/DataStore.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>
#include <Quorvex/Core/StringOutput.h>

#include "JsonErrorInfo.h"
#include "SmallStack.h"
#include "TestStreams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Quorvex::Core::DataStore;
using Quorvex::Core::IDataInput;
using Quorvex::Core::IDataOutput;
using Quorvex::Core::JsonSerializer;
using Type = DataStore::Type;
using zeltest::CountingInput;
using zeltest::CountingOutput;
using zeltest::JsonErrorText;
using zeltest::Make;

using zeltest::OnSmallStack;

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
            // Into a string, written down to the limit as it is checked, then taken back.
            auto text = Make<Quorvex::Core::StringOutput>();
            EXPECT_EQ(JsonErrorText([&] { JsonSerializer::Serialize(root, text); }),
                      "Nesting too deep");
            EXPECT_EQ(text->GetString(), "");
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

// A caller's own stream: `head`, `count` copies of `fill`, then `tail`, made as they are read.
class GeneratedInput final : public IDataInput {
public:
    GeneratedInput(std::string head, std::uint64_t count, char fill, std::string tail)
        : head_(std::move(head)),
          tail_(std::move(tail)),
          count_(count),
          size_(head_.size() + count + tail_.size()),
          fill_(fill) {}

    void Read(void* data, std::size_t size) override {
        auto* bytes = static_cast<char*>(data);
        if (size == 1 && position_ - head_.size() < count_) {  // the 4 GiB in the middle
            *bytes = fill_;
            ++position_;
            return;
        }
        for (std::size_t i = 0; i < size; ++i, ++position_) {
            if (position_ < head_.size())
                bytes[i] = head_[position_];
            else if (position_ - head_.size() < count_)
                bytes[i] = fill_;
            else
                bytes[i] = tail_.at(position_ - head_.size() - count_);
        }
    }
    std::uint64_t GetPosition() const override { return position_; }
    std::uint64_t GetSize() const override { return size_; }

private:
    std::string head_, tail_;
    std::uint64_t count_;
    std::uint64_t size_;
    char fill_;
    std::uint64_t position_ = 0;
};

// Counts what is written and keeps nothing.
class ByteCounter final : public IDataOutput {
public:
    void Write(const void*, std::size_t size) override { bytes += size; }
    std::uint64_t bytes = 0;
};

// Reading byte by byte through 4 GiB needs an optimised build, and several GiB of memory that a
// sanitizer's shadow would multiply.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
#define ZEL_SMALL_MEMORY_OR_SLOW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define ZEL_SMALL_MEMORY_OR_SLOW 1
#endif
#endif
#ifdef ZEL_SMALL_MEMORY_OR_SLOW
constexpr bool kCanReadGigabytes = false;
#else
constexpr bool kCanReadGigabytes = true;
#endif

// The longest text that a 32-bit length with its terminating zero counts.
constexpr std::uint64_t kLongest = (std::uint64_t{1} << 32) - 2;

enum class Token { String, Name, Number };

struct LongToken {
    Token token;
    std::uint64_t length;  // of the string or name, or of the number's text
};

std::string Describe(const LongToken& c) {
    const char* const kinds[] = {"String", "Name", "Number"};
    const auto past = static_cast<std::int64_t>(c.length - (std::uint64_t{1} << 32));
    std::string name = kinds[static_cast<int>(c.token)] + std::string("Of2To32");
    if (past < 0) name += "Minus" + std::to_string(-past);
    if (past > 0) name += "Plus" + std::to_string(past);
    return name;
}
std::string CaseName(const ::testing::TestParamInfo<LongToken>& info) {
    return Describe(info.param);
}
// For gtest's listing, which would otherwise print the bytes, padding included.
void PrintTo(const LongToken& c, std::ostream* out) {
    *out << Describe(c);
}

boost::intrusive_ptr<GeneratedInput> Generate(const LongToken& c) {
    switch (c.token) {
        case Token::String:
            return Make<GeneratedInput>("[\"", c.length, 'a', "\"]");
        case Token::Name:
            return Make<GeneratedInput>("{\"", c.length, 'k', "\":1}");
        case Token::Number:  // 1.5000...: in range however long
            return Make<GeneratedInput>("[1.5", c.length - 3, '0', "]");
    }
    return nullptr;
}

class LongTokens : public ::testing::TestWithParam<LongToken> {};

TEST_P(LongTokens, LongestIsReadWholeAndLongerRefused) {
    if (!kCanReadGigabytes) GTEST_SKIP() << "needs an optimised build without a sanitizer";
    const LongToken c = GetParam();
    auto input = Generate(c);
    if (c.length <= kLongest) {
        const DataStore tree = JsonSerializer::Deserialize(input);
        switch (c.token) {
            case Token::String: {
                const std::string& text = tree[0].ToString();
                EXPECT_EQ(text.size(), c.length);
                EXPECT_EQ(text.front(), 'a');
                EXPECT_EQ(text.back(), 'a');
                // What was read is written back: the limits agree.
                auto output = Make<ByteCounter>();
                JsonSerializer::Serialize(tree, output);
                EXPECT_EQ(output->bytes, c.length + 4);
                break;
            }
            case Token::Name:
                ASSERT_EQ(tree.ToObject().size(), 1u);
                EXPECT_EQ(tree.ToObject().begin()->first.size(), c.length);
                break;
            case Token::Number:
                EXPECT_EQ(tree[0].ToDouble(), 1.5);
                break;
        }
        EXPECT_EQ(input->GetPosition(), input->GetSize());
    } else {
        const zeltest::JsonError error =
            zeltest::CaptureJsonError([&] { JsonSerializer::Deserialize(input); });
        EXPECT_EQ(error.parseError, "Value too large");
        EXPECT_EQ(error.offset, 1u);  // the value's first byte
        EXPECT_EQ(error.errorLine, 1u);
        EXPECT_EQ(error.errorColumn, 2u);
        EXPECT_EQ(error.reason, "value of 4294967295 bytes or more");
        // The reader stops past the value's first 2^32 - 1 bytes, at the byte after it at the
        // latest, and the stream stands just past that byte.
        const std::uint64_t after = c.token == Token::Number ? 1 + c.length : 3 + c.length;
        EXPECT_GT(input->GetPosition(), kLongest + 2);
        EXPECT_LE(input->GetPosition(), after + 1);
    }
    EXPECT_EQ(input->GetRefCount(), 1);
}

std::vector<LongToken> LongTokenCases() {
    std::vector<LongToken> cases;
    for (Token token : {Token::String, Token::Name, Token::Number})
        for (std::uint64_t length : {kLongest, kLongest + 1, kLongest + 2, kLongest + 7})
            cases.push_back({token, length});
    return cases;
}
INSTANTIATE_TEST_SUITE_P(ThirtyTwoBits, LongTokens, ::testing::ValuesIn(LongTokenCases()),
                         CaseName);

}  // namespace
