#include <Quorvex/Core/FileInput.h>
#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>

#include "JsonErrorInfo.h"
#include "TestStreams.h"
#include "Trees.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

using Quorvex::Core::DataStore;
using Quorvex::Core::FileInput;
using Quorvex::Core::IDataInput;
using Quorvex::Core::JsonSerializer;
using Quorvex::Core::MemoryInput;
using Type = DataStore::Type;
using zeltest::Arr;
using zeltest::CountingInput;
using zeltest::JsonErrorText;
using zeltest::Make;
using zeltest::Obj;

namespace {

std::uint64_t Bits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

std::string ReadError(const std::string& text) {
    return JsonErrorText([&] { JsonSerializer::FromJson(text); });
}

TEST(JsonReadStream, OneReadAndOneSizeQueryPerByte) {
    const struct {
        std::string text;
        std::size_t reads, sizeQueries;
    } cases[] = {
        {"{}", 2, 3},
        {"[]", 2, 3},
        {"{} \t\r\n", 6, 7},
        {" [1,\"x\"]", 8, 9},
    };
    for (const auto& c : cases) {
        auto input = Make<CountingInput>(c.text);
        JsonSerializer::Deserialize(input);
        EXPECT_EQ(input->reads, c.reads) << c.text;
        EXPECT_EQ(input->bytesRead, c.reads) << c.text;
        EXPECT_EQ(input->sizeQueries, c.sizeQueries) << c.text;
        EXPECT_EQ(input->GetPosition(), c.text.size()) << c.text;
    }
}

TEST(JsonReadStream, FailureOfTheStreamPassesThroughAndReleasesIt) {
    for (std::size_t failAt : {0u, 2u}) {
        auto input = Make<CountingInput>("[1,2]");
        input->FailAtByte(failAt);
        const long before = input->GetRefCount();
        try {
            JsonSerializer::Deserialize(input);
            ADD_FAILURE() << "the stream's exception was lost at byte " << failAt;
        } catch (const zeltest::StreamFailure& failure) {
            EXPECT_EQ(failure.byte, failAt);
        }
        EXPECT_EQ(input->reads, failAt + 1);
        EXPECT_EQ(input->GetRefCount(), before);
    }
}

TEST(JsonReadStream, SizeLimitsTheInput) {
    auto shortened = Make<CountingInput>("{}");
    shortened->SetReportedSize(1);
    EXPECT_EQ(JsonErrorText([&] { JsonSerializer::Deserialize(shortened); }), "Parse error");
    EXPECT_EQ(shortened->reads, 1u);

    auto empty = Make<CountingInput>("{}");
    empty->SetReportedSize(0);
    EXPECT_EQ(JsonErrorText([&] { JsonSerializer::Deserialize(empty); }), "Parse error");
    EXPECT_EQ(empty->reads, 0u);
}

TEST(JsonReadStream, ZeroByteEndsTheInput) {
    auto input = Make<CountingInput>(std::string("{}\0garbage{", 11));
    EXPECT_EQ(JsonSerializer::Deserialize(input), Obj());
    EXPECT_EQ(input->reads, 3u);

    EXPECT_EQ(JsonSerializer::FromJson(std::string("[1] \0]", 6)), Arr({DataStore(1)}));
    EXPECT_EQ(ReadError(std::string("[1\0]", 4)), "Parse error");
    EXPECT_EQ(ReadError(std::string("[\"a\0b\"]", 7)), "Parse error");
}

TEST(JsonReadStream, StopsReadingAtASyntaxError) {
    auto input = Make<CountingInput>("[1,x" + std::string(1000, ' ') + "]");
    EXPECT_EQ(JsonErrorText([&] { JsonSerializer::Deserialize(input); }), "Parse error");
    EXPECT_LE(input->reads, 5u);  // the offending byte is the fourth; one of look-ahead at most
}

class RefCountProbe final : public IDataInput {
public:
    void Read(void* data, std::size_t) override {
        seen.push_back(GetRefCount());
        *static_cast<char*>(data) = "[]"[position_++];
    }
    std::uint64_t GetPosition() const override { return position_; }
    std::uint64_t GetSize() const override { return 2; }
    std::vector<long> seen;

private:
    std::size_t position_ = 0;
};

TEST(JsonReadStream, HoldsOneReferenceOfItsOwnDuringTheCall) {
    auto* probe = new RefCountProbe;
    const boost::intrusive_ptr<IDataInput> input(probe);
    JsonSerializer::Deserialize(input);
    EXPECT_EQ(probe->seen, (std::vector<long>{2, 2}));
    EXPECT_EQ(probe->GetRefCount(), 1);
}

TEST(JsonReadStream, NullStreamIsInvalidArgument) {
    EXPECT_THROW(JsonSerializer::Deserialize(nullptr), std::invalid_argument);
}

TEST(JsonReadMapping, ValuesAndStrings) {
    const struct {
        const char* name;
        std::string text;
        DataStore tree;
    } cases[] = {
        {"empty object", "{}", Obj()},
        {"empty array", "[]", Arr()},
        {"whitespace around", " \t\r\n{} \t\r\n", Obj()},
        {"bools", "[true,false]", Arr({DataStore(true), DataStore(false)})},
        {"nesting", R"({"a":[{"b":"c"},[]],"d":{}})",
         Obj({{"a", Arr({Obj({{"b", DataStore("c")}}), Arr()})}, {"d", Obj()}})},
        // Arrays side by side and inside one another, also below an object in an array.
        {"arrays in arrays", R"([[1,2],[3],[[4],[]],{"a":[5,[6]]},7])",
         Arr({Arr({DataStore(1), DataStore(2)}), Arr({DataStore(3)}),
              Arr({Arr({DataStore(4)}), Arr()}),
              Obj({{"a", Arr({DataStore(5), Arr({DataStore(6)})})}}), DataStore(7)})},
        {"null member", R"({"a":null})", Obj({{"a", Obj()}})},
        {"null element", "[null,1]", Arr({Obj(), DataStore(1)})},
        {"escapes", R"(["\"\\\/\b\f\n\r\t"])", Arr({DataStore("\"\\/\b\f\n\r\t")})},
        {"unicode escapes", R"(["\u00e9\u20AC\ud83d\ude00"])",
         Arr({DataStore("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")})},
        // Encoded as they are, as RapidJSON does: no replacement character.
        {"lone low surrogates", R"(["\udc00","\uDFFF"])",
         Arr({DataStore("\xED\xB0\x80"), DataStore("\xED\xBF\xBF")})},
        {"bytes unchecked", "[\"\xFF\xC3\"]", Arr({DataStore("\xFF\xC3")})},
        {"NUL in a value", R"(["a\u0000b"])", Arr({DataStore(std::string("a\0b", 3))})},
        // Keys keep every byte: these are two members, not one repeated.
        {"NUL in a key", R"({"a\u0000b":1,"a":2})",
         Obj({{std::string("a\0b", 3), DataStore(1)}, {"a", DataStore(2)}})},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonSerializer::FromJson(c.text), c.tree) << c.name;
}

// Code points at the edges of UTF-8's one- to four-byte forms, in strings and in names.
TEST(JsonReadMapping, UnicodeEscapesAtEncodingBoundaries) {
    const struct {
        const char* escape;
        const char* bytes;
    } cases[] = {
        {R"(\u007F)", "\x7F"},
        {R"(\u0080)", "\xC2\x80"},
        {R"(\u07FF)", "\xDF\xBF"},
        {R"(\u0800)", "\xE0\xA0\x80"},
        {R"(\uFFFF)", "\xEF\xBF\xBF"},
        {R"(\uD800\uDC00)", "\xF0\x90\x80\x80"},
        {R"(\uDBFF\uDFFF)", "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        const std::string quoted = "\"" + std::string(c.escape) + "\"";
        EXPECT_EQ(JsonSerializer::FromJson("[" + quoted + "]"), Arr({DataStore(c.bytes)}))
            << c.escape;
        EXPECT_EQ(JsonSerializer::FromJson("{" + quoted + ":1}"), Obj({{c.bytes, DataStore(1)}}))
            << c.escape;
    }
}

TEST(JsonReadMapping, NumberClassification) {
    constexpr long long kMin = std::numeric_limits<long long>::min();
    constexpr long long kMax = std::numeric_limits<long long>::max();
    const struct {
        const char* text;
        Type type;
        long long integer;
        double real;
    } cases[] = {
        {"2", Type::Int, 2, 0},
        {"-0", Type::Int, 0, 0},
        {"2147483647", Type::Int, 2147483647, 0},
        {"2147483648", Type::Int, 2147483648LL, 0},
        {"4294967295", Type::Int, 4294967295LL, 0},
        {"4294967296", Type::Int, 4294967296LL, 0},
        {"-2147483648", Type::Int, -2147483648LL, 0},
        {"-2147483649", Type::Int, -2147483649LL, 0},
        {"9223372036854775807", Type::Int, kMax, 0},
        {"-9223372036854775808", Type::Int, kMin, 0},
        // From 2^63 up the bits are kept, so the value turns negative.
        {"9223372036854775808", Type::Int, kMin, 0},
        {"18446744073709551615", Type::Int, -1, 0},
        {"18446744073709551616", Type::Double, 0, 18446744073709551616.0},
        {"-9223372036854775809", Type::Double, 0, -9223372036854775808.0},
        {"2.0", Type::Double, 0, 2.0},
        {"2e0", Type::Double, 0, 2.0},
        {"1E2", Type::Double, 0, 100.0},
        {"-0.0", Type::Double, 0, -0.0},
        {"1e-400", Type::Double, 0, 0.0},
        {"-1e-400", Type::Double, 0, -0.0},
        {"-1.5e-400", Type::Double, 0, -0.0},
        {"1.7976931348623157e308", Type::Double, 0, DBL_MAX},
        {"5e-324", Type::Double, 0, 4.9406564584124654e-324},
    };
    for (const auto& c : cases) {
        const DataStore tree = JsonSerializer::FromJson("[" + std::string(c.text) + "]");
        ASSERT_EQ(tree.GetType(), Type::Array) << c.text;
        ASSERT_EQ(tree.ToArray().size(), 1u) << c.text;
        const DataStore& number = tree[0];
        ASSERT_EQ(number.GetType(), c.type) << c.text;
        if (c.type == Type::Int)
            EXPECT_EQ(number.ToInt(), c.integer) << c.text;
        else
            EXPECT_EQ(Bits(number.ToDouble()), Bits(c.real)) << c.text;
    }
}

// Where the reader draws the line: an exponent above 308 plus the digits after the point is
// refused before its value is known, zero or not; an integer of more than 20 digits once its
// running value passes DBL_MAX / 10. Below those, the exact value decides.
TEST(JsonReadMapping, NumberLimitsFollowTheDigitsAsRead) {
    const std::string zeros(308, '0');
    const struct {
        std::string text;
        bool accepted;
        double value;
    } cases[] = {
        {"1e308", true, 1e308},
        {"0e309", false, 0},
        {"0.0e309", true, 0},
        {"0.0e310", false, 0},
        {"0.1e309", true, 1e308},
        {"0.00000000000000000001e328", true, 1e308},
        {"10e308", false, 0},
        {"1" + zeros, true, 1e308},
        {"-1" + zeros + ".5", true, -1e308},
        {"2" + zeros, false, 0},
        {"1" + zeros + "0", false, 0},
        {"17976931348623158" + zeros.substr(0, 292), true, DBL_MAX},
    };
    for (const auto& c : cases) {
        const std::string text = "[" + c.text + "]";
        const std::string shown = c.text.substr(0, 30);
        if (!c.accepted) {
            const zeltest::JsonError error =
                zeltest::CaptureJsonError([&] { JsonSerializer::FromJson(text); });
            EXPECT_EQ(error.reason, "number out of range") << shown;
            EXPECT_EQ(error.offset, 1u) << shown;
            continue;
        }
        const DataStore tree = JsonSerializer::FromJson(text);
        ASSERT_EQ(tree[0].GetType(), Type::Double) << shown;
        EXPECT_EQ(tree[0].ToDouble(), c.value) << shown;
    }
}

// Numbers whose exponent is in range but which round past the largest double: read as infinity
// they would make a tree that cannot be written back.
TEST(NumberLimits, NumbersRoundingToInfinityAreRefused) {
    for (const char* text : {"[1.7976931348623159e308]", "{\"a\":-1.8e308}"}) {
        EXPECT_EQ(JsonErrorText([&] { JsonSerializer::FromJson(text); }), "Parse error") << text;
    }
    EXPECT_EQ(JsonSerializer::ToJson(JsonSerializer::FromJson("[1.7976931348623158e308]")),
              "[1.7976931348623157e308]");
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
        const DataStore tree = JsonSerializer::FromJson(c.text);
        ASSERT_EQ(tree[0].GetType(), Type::Double) << c.text;
        const double got = tree[0].ToDouble();
        EXPECT_EQ(got, c.value) << c.text;
        EXPECT_EQ(std::signbit(got), std::signbit(c.value)) << c.text;
    }
}

TEST(JsonReadMapping, RepeatedMemberNames) {
    const struct {
        std::string text;
        std::string written;  // the tree, written back
    } cases[] = {
        {R"({"a":1,"a":2})", R"({"a":2})"},
        {R"({"a":1,"a":null})", R"({"a":1})"},
        {R"({"a":null,"a":1})", R"({"a":1})"},
        {R"({"a":{"x":1},"a":{"y":2}})", R"({"a":{"x":1,"y":2}})"},
        {R"({"a":{"x":{"p":1}},"a":{"x":{"q":2},"y":3}})", R"({"a":{"x":{"p":1,"q":2},"y":3}})"},
        {R"({"a":{"x":1},"a":{"x":2}})", R"({"a":{"x":2}})"},
        {R"({"a":[1],"a":{}})", R"({"a":[1]})"},
        {R"({"a":1,"a":{"y":2}})", R"({"a":{"y":2}})"},
        {R"({"a":{"x":1},"a":[2]})", R"({"a":[2]})"},
        {R"({"a":[1],"a":[2,3]})", R"({"a":[2,3]})"},
        {R"({"a":"s","a":true})", R"({"a":true})"},
        {R"({"a":1,"a":"s","b":"x","b":"y"})", R"({"a":"s","b":"y"})"},
        {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
        {R"([{"a":1,"a":2},{"a":3}])", R"([{"a":2},{"a":3}])"},
        {R"({"a":1,"a":{}})", R"({"a":1})"},
        {R"({"a":[1],"a":{"b":1}})", R"({"a":{"b":1}})"},
        {R"({"a":1,"a":{"b":1,"b":2}})", R"({"a":{"b":2}})"},
        {R"({"a":1,"a":{"b":null}})", R"({"a":{"b":{}}})"},
        {R"({"a":{"x":1},"a":null})", R"({"a":{"x":1}})"},
        {R"({"a":1,"b":{"c":1},"a":{"d":1}})", R"({"a":{"d":1},"b":{"c":1}})"},
        {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonSerializer::ToJson(JsonSerializer::FromJson(c.text)), c.written) << c.text;
}

// A large object whose names come in no order is gathered and sorted at its close: repeated
// names must keep their meaning whether they come before or after the reader starts gathering,
// also in a large object nested in an array inside another.
std::string LargeObject(std::uint32_t seed, std::map<std::string, std::string>& expected,
                        const std::string& nested = "") {
    const struct {
        const char* earlier;
        const char* later;
        const char* result;
    } repeats[] = {
        {"1", "2", "2"},
        {"1", "null", "1"},
        {"null", "1", "1"},
        {R"({"x":1})", R"({"y":2})", R"({"x":1,"y":2})"},
        {R"({"x":{"p":1}})", R"({"x":{"q":2},"y":3})", R"({"x":{"p":1,"q":2},"y":3})"},
        {"[1]", "{}", "[1]"},
        {"1", R"({"y":2})", R"({"y":2})"},
        {R"({"x":1})", "[2]", "[2]"},
        {R"("s")", "true", "true"},
        {R"({"x":{"q":1}})", R"({"x":5,"x":{"p":1}})", R"({"x":{"p":1}})"},
        {"1", R"({"b":null})", R"({"b":{}})"},
    };
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 12000; ++i)
        members.emplace_back("member-" + std::to_string(i), std::to_string(i));
    std::mt19937 random(seed);
    std::shuffle(members.begin(), members.end(), random);
    for (const auto& [name, value] : members) expected[name] = value;
    // The earlier of each pair before, at or after the 4096th name; the later one after it.
    const std::size_t places[] = {10, 4095, 4096, 6000};
    for (std::size_t i = 0; i < std::size(repeats); ++i) {
        const std::string name = "r" + std::to_string(i);
        const std::size_t earlier = places[i % std::size(places)] + i;
        const std::size_t later = earlier + 1 + random() % (members.size() - earlier);
        members.insert(members.begin() + static_cast<std::ptrdiff_t>(later),
                       {name, repeats[i].later});
        members.insert(members.begin() + static_cast<std::ptrdiff_t>(earlier),
                       {name, repeats[i].earlier});
        expected[name] = repeats[i].result;
    }
    if (!nested.empty()) {
        members.insert(members.begin() + 7000, {"nested", nested});
        expected["nested"] = nested;
    }
    std::string text = "{";
    for (const auto& [name, value] : members)
        text += (text.size() > 1 ? ",\"" : "\"") + name + "\":" + value;
    return text + "}";
}

std::string Sorted(const std::map<std::string, std::string>& members) {
    std::string text = "{";
    for (const auto& [name, value] : members)
        text += (text.size() > 1 ? ",\"" : "\"") + name + "\":" + value;
    return text + "}";
}

TEST(JsonReadMapping, RepeatedNamesInLargeObjectsInAnyOrder) {
    std::map<std::string, std::string> inner, outer;
    const std::string innerText = LargeObject(1, inner);
    const std::string text = LargeObject(2, outer, "[" + innerText + "]");
    outer["nested"] = "[" + Sorted(inner) + "]";
    const DataStore tree = JsonSerializer::FromJson(text);
    EXPECT_EQ(tree, JsonSerializer::FromJson(Sorted(outer)));
    EXPECT_EQ(tree["r9"], JsonSerializer::FromJson(R"({"x":{"p":1}})"));
}

// Two names whose hashes agree in the bits a gathered object's table keeps are two members, and a
// repetition of either finds its own. (The pair is searched for with the hash the table uses.)
TEST(JsonReadMapping, NamesAlikeInTheirHashStayApartInLargeObjects) {
    std::unordered_map<std::uint32_t, std::string> seen;
    std::string first, second;
    for (int i = 0; second.empty(); ++i) {
        const std::string name = "n" + std::to_string(i);
        const auto tag = static_cast<std::uint32_t>(std::hash<std::string_view>()(name));
        const auto [at, added] = seen.emplace(tag, name);
        if (!added) first = at->second, second = name;
    }
    std::string text = "{";
    for (int i = 5000; i > 0; --i) text += "\"f" + std::to_string(i) + "\":0,";  // out of order
    text += "\"" + first + "\":1,\"" + second + "\":2,\"" + first + "\":3}";
    const DataStore tree = JsonSerializer::FromJson(text);
    EXPECT_EQ(tree.Size(), 5002u);
    EXPECT_EQ(tree[first], DataStore(3)) << first;
    EXPECT_EQ(tree[second], DataStore(2)) << second;
}

// A large object is gathered a batch of members at a time, and a name repeated in a later batch
// meets its earlier members only at the close, where each must still have the meaning that reading
// the later onto the earlier gives: near each other and far apart, three times over, with objects
// read onto values of another kind inside them, and with a large object inside one of them.
TEST(JsonReadMapping, RepeatedNamesFarApartInAHugeObject) {
    // A large object of `count` members "<prefix>0".. in no order, `extra` inserted at its middle.
    const auto shuffled = [](const std::string& prefix, int count, std::uint32_t seed,
                             const std::string& extra) {
        std::vector<std::string> members;
        for (int i = 0; i < count; ++i)
            members.push_back("\"" + prefix + std::to_string(i) + "\":" + std::to_string(i));
        std::shuffle(members.begin(), members.end(), std::mt19937(seed));
        members.insert(members.begin() + count / 2, extra);
        std::string text = "{";
        for (const std::string& member : members) text += (text.size() > 1 ? "," : "") + member;
        return text + "}";
    };
    const std::string bigEarlier = shuffled("m", 6000, 5, R"("c":{"q":1},"d":{"q":1})");
    const std::string bigLater = shuffled("m", 9000, 6, R"("c":5,"c":{"p":1},"d":{"p":1})");
    std::string bigResult = "{";
    for (int i = 0; i < 9000; ++i)
        bigResult += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
    bigResult += R"(,"c":{"p":1},"d":{"q":1,"p":1}})";
    const struct {
        std::vector<std::string> values;  // in the order they come
        std::string result;
    } repeats[] = {
        {{"1", "2", "3"}, "3"},
        {{R"({"x":1})", "null", R"({"y":2})"}, R"({"x":1,"y":2})"},
        {{R"({"x":{"q":1}})", R"({"x":5,"x":{"p":1}})"}, R"({"x":{"p":1}})"},
        {{R"({"x":{"a":{"q":1}}})", R"({"x":{"a":5,"a":{"p":1}}})"}, R"({"x":{"a":{"p":1}}})"},
        {{R"({"x":{"a":{"q":1}}})", R"({"x":{"a":{"p":1}}})"}, R"({"x":{"a":{"q":1,"p":1}}})"},
        {{"1", R"({"b":null})", R"({"b":{"c":2}})"}, R"({"b":{"c":2}})"},
        {{R"({"x":1})", R"({"y":2})", R"({"x":3,"x":{"z":4}})"}, R"({"x":{"z":4},"y":2})"},
        {{"[1]", "{}", R"({"a":1})"}, R"({"a":1})"},
        {{R"({"a":[{"x":1}]})", R"({"a":{"y":1}})"}, R"({"a":{"y":1}})"},
        {{R"("s")", R"({"a":{}})", "null"}, R"({"a":{}})"},
        {{R"({"x":{"q":1}})", "7", R"({"x":{"p":1}})"}, R"({"x":{"p":1}})"},
        {{R"({"a":{"q":1}})", R"({"a":{},"b":5,"b":{"p":1}})"}, R"({"a":{"q":1},"b":{"p":1}})"},
        {{R"({"x":1})", R"({"x":2})", R"({"y":5,"y":{"p":1}})"}, R"({"x":2,"y":{"p":1}})"},
        {{bigEarlier, bigLater}, bigResult},
    };
    std::vector<std::pair<std::string, std::string>> members;
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 60000; ++i) {
        members.emplace_back("member-" + std::to_string(i), std::to_string(i));
        expected[members.back().first] = members.back().second;
    }
    std::mt19937 random(3);
    std::shuffle(members.begin(), members.end(), random);
    for (std::size_t i = 0; i < std::size(repeats); ++i) {
        for (const bool near : {false, true}) {
            const std::string name = "r" + std::to_string(i) + (near ? "near" : "far");
            std::size_t at = 100 + random() % (members.size() / 2);
            for (const std::string& value : repeats[i].values) {
                members.insert(members.begin() + static_cast<std::ptrdiff_t>(at), {name, value});
                at += 1 + (near ? random() % 3 : random() % ((members.size() - at) / 2));
            }
            expected[name] = repeats[i].result;
        }
    }
    std::string text = "{";
    for (const auto& [name, value] : members)
        text += (text.size() > 1 ? ",\"" : "\"") + name + "\":" + value;
    const DataStore tree = JsonSerializer::FromJson(text + "}");
    EXPECT_EQ(tree, JsonSerializer::FromJson(Sorted(expected)));
    for (std::size_t i = 0; i < std::size(repeats); ++i)
        for (const char* near : {"far", "near"}) {
            const std::string name = "r" + std::to_string(i) + near;
            EXPECT_EQ(tree[name], JsonSerializer::FromJson("[" + repeats[i].result + "]")[0])
                << name;
        }
}

// Every member of a large object named again later, where an object is read onto a value given
// just before: each later object replaces what the earlier one gave.
TEST(JsonReadMapping, EveryMemberReadAgainAsAValueAndThenAnObject) {
    constexpr int kCount = 40000;
    std::vector<int> order(kCount);
    for (int i = 0; i < kCount; ++i) order[i] = i;
    std::mt19937 random(7);
    std::string text = "{";
    std::shuffle(order.begin(), order.end(), random);
    for (int i : order) text += "\"n" + std::to_string(i) + "\":{\"q\":" + std::to_string(i) + "},";
    std::shuffle(order.begin(), order.end(), random);
    for (int i : order)
        text += "\"n" + std::to_string(i) + "\":5,\"n" + std::to_string(i) +
                "\":{\"p\":" + std::to_string(i) + "},";
    text.back() = '}';
    const DataStore tree = JsonSerializer::FromJson(text);
    ASSERT_EQ(tree.Size(), std::size_t{kCount});
    for (int i = 0; i < kCount; ++i) {
        const DataStore& member = tree["n" + std::to_string(i)];
        ASSERT_EQ(member.Size(), 1u) << i;
        ASSERT_EQ(member["p"], DataStore(i)) << i;
    }
}

// A large object inside a member named again far later, itself read in no order, with an object
// read onto a value of another kind inside it: the earlier member is taken in before the inner
// one starts gathering, so the later object replaces what the earlier member held there.
TEST(JsonReadMapping, LargeObjectInsideAMemberNamedAgainFarLater) {
    std::string inner = "{";
    for (int i = 0; i < 5000; ++i) inner += "\"m" + std::to_string(i * 7919 % 5000) + "\":1,";
    inner += R"("c":5,"c":{"p":1}})";
    std::string text = "{";
    for (int i = 0; i < 20000; ++i) {
        if (i == 10) text += R"("r":{"big":{"c":{"q":1},"d":2}},)";
        if (i == 15000) text += "\"r\":{\"big\":" + inner + "},";
        text += "\"g" + std::to_string(i * 7919 % 20000) + "\":0,";
    }
    text.back() = '}';
    const DataStore tree = JsonSerializer::FromJson(text);
    const DataStore& big = tree["r"]["big"];
    EXPECT_EQ(big.Size(), 5002u);
    EXPECT_EQ(big["c"], JsonSerializer::FromJson(R"({"p":1})"));
    EXPECT_EQ(big["d"], DataStore(2));
}

// Repeats that take in their earlier members now and then, batch after batch of a large object:
// what one member took in says nothing of another that comes later at the same place.
TEST(JsonReadMapping, OccasionalObjectsReadOntoValuesInEveryBatch) {
    constexpr int kCount = 60000;
    std::vector<int> order(kCount);
    for (int i = 0; i < kCount; ++i) order[i] = i;
    std::mt19937 random(11);
    std::string text = "{";
    std::shuffle(order.begin(), order.end(), random);
    for (int i : order) text += "\"n" + std::to_string(i) + "\":{\"q\":" + std::to_string(i) + "},";
    std::shuffle(order.begin(), order.end(), random);
    for (int i : order) {
        const std::string name = "\"n" + std::to_string(i) + "\":";
        if (i % 64 == 0) text += name + "5,";
        text += name + "{\"p\":" + std::to_string(i) + "},";
    }
    text.back() = '}';
    const DataStore tree = JsonSerializer::FromJson(text);
    ASSERT_EQ(tree.Size(), std::size_t{kCount});
    for (int i = 0; i < kCount; ++i) {
        const DataStore& member = tree["n" + std::to_string(i)];
        ASSERT_EQ(member.Size(), i % 64 == 0 ? 1u : 2u) << i;
        ASSERT_EQ(member["p"], DataStore(i)) << i;
    }
}

// A name that sorts after the last member is added at the map's end without a search. Names
// compare as unsigned bytes, so one whose first byte lies above 0x7F sorts after every ASCII one,
// and a tie on the first byte is settled by the rest.
TEST(JsonReadMapping, NamesSortAsUnsignedBytesInWhateverOrderTheyCome) {
    const DataStore tree = JsonSerializer::FromJson(
        "{\"\xc3\xa9\":1,\"a\":2,\"\xc3\xa9t\":3,\"\x7f\":4,\"ab\":5,\"\xc3\xa8\":6,\"b\":7}");
    EXPECT_EQ(
        JsonSerializer::ToJson(tree),
        "{\"a\":2,\"ab\":5,\"b\":7,\"\x7f\":4,\"\xc3\xa8\":6,\"\xc3\xa9\":1,\"\xc3\xa9t\":3}");
    for (const char* name : {"a", "ab", "b", "\x7f", "\xc3\xa8", "\xc3\xa9", "\xc3\xa9t"})
        EXPECT_NE(tree.Find(name), nullptr) << name;
}

// The integers 0 to count - 1 as an array's text, each element `prefix` then the number.
std::string Numbers(int count, const std::string& prefix = "") {
    std::string text = "[";
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + prefix + std::to_string(i);
    return text + "]";
}

// Arrays around the size from which an outermost array keeps the reader's scratch buffer, at the
// root, in objects, nested in arrays, and one after another, so that each starts anew.
TEST(JsonReadMapping, LargeArraysKeepEveryElementWhereverTheyStand) {
    const std::string texts[] = {
        Numbers(4095),
        Numbers(4096),
        Numbers(5000, "[1,{\"a\":[2]}],"),
        "{\"a\":" + Numbers(4096) + ",\"b\":" + Numbers(3) + ",\"c\":" + Numbers(6000) + "}",
        "[" + Numbers(5000) + "," + Numbers(4096) + "]",
        "[{\"a\":" + Numbers(5000) + "}," + Numbers(4097, "\"s\",") + "]",
    };
    for (const std::string& text : texts)
        EXPECT_EQ(JsonSerializer::ToJson(JsonSerializer::FromJson(text)), text)
            << text.substr(0, 40);
}

// An outermost array that takes the reader's scratch buffer keeps at most as much room again as
// its elements, also when an array read before it, nested or in an earlier document, grew the
// buffer far beyond them.
TEST(JsonReadMapping, LargeArraysHoldNoMoreThanTwiceTheirRoom) {
    std::string zeros;
    for (int i = 0; i < 4095; ++i) zeros += ",0";
    const std::string texts[] = {
        "[" + Numbers(100000) + zeros + "]",
        "{\"a\":[" + Numbers(100000) + "],\"b\":" + Numbers(4096) + "}",
    };
    for (const std::string& text : texts) {
        const DataStore tree = JsonSerializer::FromJson(text);
        const DataStore& array = tree.GetType() == DataStore::Type::Array ? tree : *tree.Find("b");
        ASSERT_EQ(array.ToArray().size(), 4096u);
        EXPECT_LE(array.ToArray().capacity(), 2 * 4096u) << text.substr(0, 40);
    }
}

TEST(JsonReadErrors, SyntaxErrors) {
    const std::string refused[] = {
        "",
        " \t\r\n",
        "{}{}",
        "{} x",
        "[]]",
        "\xEF\xBB\xBF{}",
        "[1,2,]",
        R"({"a":1,})",
        "[,]",
        "[NaN]",
        "[Infinity]",
        "[-Infinity]",
        "[Inf]",
        "/* c */{}",
        "{}// c",
        "[1e400]",
        "[-1e400]",
        "[1.7976931348623159e308]",  // rounds to infinity
        "[01]",
        "[1.]",
        "[.5]",
        "[+1]",
        "[0x10]",
        "['a']",
        "[\"\t\"]",  // an unescaped control character
        R"(["\x41"])",
        R"(["\ud800"])",  // a high surrogate without its low half
        "[\"a",
        R"({"a" 1})",
        R"({a:1})",
        "{1:2}",
        "[true false]",
        "[tru]",
        "[nul]",
        "\f{}",
        "[",
        "{",
    };
    for (const std::string& text : refused) EXPECT_EQ(ReadError(text), "Parse error") << text;
}

// Long texts with escapes at every distance from where the reader's buffering turns over; each
// string and name must come out whole and alone, whatever came before it.
TEST(JsonReadMapping, LongStringsAndNamesKeepEveryByte) {
    for (std::size_t length : {1, 15, 16, 63, 64, 65, 127, 128, 255, 256, 257, 1000, 70000}) {
        std::string json, bytes;
        for (std::size_t i = 0; bytes.size() < length; ++i) {
            if (i % 37 == 5) {
                json += "\\n";
                bytes += '\n';
            } else if (i % 53 == 7) {
                json += "\\u20ac";
                bytes += "\xE2\x82\xAC";
            } else {
                json += static_cast<char>('a' + i % 26);
                bytes += static_cast<char>('a' + i % 26);
            }
        }
        const std::string quoted = "\"" + json + "\"";
        const std::string text = "[" + quoted + ",\"ab\",{" + quoted + ":" + quoted +
                                 ",\"k\":\"x\",\"A\":\"y\"}," + quoted + "]";
        const DataStore expected =
            Arr({DataStore(bytes), DataStore("ab"),
                 Obj({{bytes, DataStore(bytes)}, {"k", DataStore("x")}, {"A", DataStore("y")}}),
                 DataStore(bytes)});
        EXPECT_EQ(JsonSerializer::FromJson(text), expected) << length;
    }
}

// Where and why: the offending byte is the first that no JSON text continues with; for a number
// out of range, its first byte; for nesting too deep, the bracket that opens level 1025.
TEST(JsonReadErrors, SayWhereAndWhy) {
    const std::string deepArrays(1025, '[');
    std::string deepObjects;
    for (int level = 1; level < 1025; ++level) deepObjects += "{\"a\":";
    deepObjects += "{}";
    const struct {
        std::string text;
        std::uint64_t offset, line, column;
        const char* reason;
    } cases[] = {
        {"", 0, 1, 1, "unexpected end of input"},
        {" \n\t", 3, 2, 2, "unexpected end of input"},
        {"[\"a", 3, 1, 4, "unexpected end of input"},
        {"{\"a\":1", 6, 1, 7, "unexpected end of input"},
        {std::string("[1\0]", 4), 2, 1, 3, "unexpected end of input"},  // a zero byte ends it
        {"{}{}", 2, 1, 3, "more text after the root value"},
        {"[1] \n x", 6, 2, 2, "more text after the root value"},
        {"[1,]", 3, 1, 4, "invalid value"},
        {"[tru]", 4, 1, 5, "invalid value"},
        {"[-]", 2, 1, 3, "invalid value"},
        {"{1:2}", 1, 1, 2, "missing a name for an object member"},
        {"{\"a\" 1}", 5, 1, 6, "missing a colon after an object member's name"},
        {"{\"a\":1 \"b\":2}", 7, 1, 8, "missing a comma or '}' after an object member"},
        {"[true false]", 6, 1, 7, "missing a comma or ']' after an array element"},
        {"[01]", 2, 1, 3, "missing a comma or ']' after an array element"},
        {R"(["\u12x4"])", 6, 1, 7, "invalid hex digit in a \\u escape"},
        {R"(["\ud800x"])", 8, 1, 9, "high surrogate without a low surrogate escape after it"},
        {R"(["\ud800\u0041"])", 10, 1, 11, "\\u escape after a high surrogate is no low surrogate"},
        {R"(["\ud800\n"])", 9, 1, 10, "high surrogate without a low surrogate escape after it"},
        {R"(["\ud800\u00zz"])", 10, 1, 11, "\\u escape after a high surrogate is no low surrogate"},
        {R"(["\x41"])", 3, 1, 4, "invalid escape in a string"},
        {"[\"\t\"]", 2, 1, 3, "unescaped control character in a string"},
        {"[1.]", 3, 1, 4, "missing digits after a decimal point"},
        {"[1e+]", 4, 1, 5, "missing digits in an exponent"},
        {"[0, 1e400]", 4, 1, 5, "number out of range"},
        {"[1e400", 1, 1, 2, "number out of range"},  // known before the end of the input
        {"[\n-1.8e308]", 2, 2, 1, "number out of range"},
        {deepArrays, 1024, 1, 1025, "nesting deeper than 1024"},
        {deepObjects, 5120, 1, 5121, "nesting deeper than 1024"},
        {std::string(1024, '[') + "null", 1024, 1, 1025,
         "null at the depth limit (it is read as an object)"},
        {"{\n  \"name\": \"x\",\n  \"list\": [1,\n    2 3]\n}", 37, 4, 7,
         "missing a comma or ']' after an array element"},
        {"\r\n[1,\r\n x]", 8, 3, 2, "invalid value"},
    };
    for (const auto& c : cases) {
        const std::string shown = c.text.substr(0, 40);
        const zeltest::JsonError error =
            zeltest::CaptureJsonError([&] { JsonSerializer::FromJson(c.text); });
        ASSERT_TRUE(error.raised) << shown;
        EXPECT_EQ(error.parseError, "Parse error") << shown;
        EXPECT_EQ(error.offset, c.offset) << shown;
        EXPECT_EQ(error.errorLine, c.line) << shown;
        EXPECT_EQ(error.errorColumn, c.column) << shown;
        EXPECT_EQ(error.reason, c.reason) << shown;
    }
}

// Counted from where the stream stood, and the same through every kind of stream.
TEST(JsonReadErrors, OffsetCountsFromTheStreamsPosition) {
    auto input = Make<CountingInput>("xx[1,\n]");
    char skipped[2];
    input->Read(skipped, 2);
    input->SetReportedSize(5);  // what is left
    const zeltest::JsonError error =
        zeltest::CaptureJsonError([&] { JsonSerializer::Deserialize(input); });
    EXPECT_EQ(error.offset, 4u);
    EXPECT_EQ(error.errorLine, 2u);
    EXPECT_EQ(error.errorColumn, 1u);
    EXPECT_EQ(error.reason, "invalid value");
}

// What a refused read reports, and where it leaves the stream.
struct Stop {
    std::optional<std::uint64_t> offset;
    std::optional<std::string> reason;
    std::uint64_t stands = 0;
};

template <class Input>
Stop ReadUntilRefused(const boost::intrusive_ptr<Input>& input) {
    const zeltest::JsonError error =
        zeltest::CaptureJsonError([&] { JsonSerializer::Deserialize(input); });
    EXPECT_TRUE(error.raised);
    return {error.offset, error.reason, input->GetPosition()};
}

// `text` read through MemoryInput, FileInput and a stream of the caller's own, which the reader
// reaches by three different paths; each must refuse it at the same byte and leave the stream
// at the same place.
std::vector<Stop> ReadEveryWay(const std::string& text) {
    const std::string path = ::testing::TempDir() + "refused" + std::to_string(::getpid());
    std::ofstream(path, std::ios::binary) << text;
    std::vector<Stop> stops = {ReadUntilRefused(Make<MemoryInput>(text)),
                               ReadUntilRefused(Make<FileInput>(path)),
                               ReadUntilRefused(Make<CountingInput>(text))};
    std::remove(path.c_str());
    return stops;
}

// A high surrogate must be followed by a low one, \uDC00 to \uDFFF. The second escape is
// judged byte by byte: the offending byte is the first that no low surrogate escape begins
// with, the reason says whether it is no hex digit or just not one of a low surrogate, and the
// reader reads no further, so the stream stands just past it.
TEST(JsonReadErrors, EveryByteOfALowSurrogateEscapeIsJudgedAsItComes) {
    const char* const kNoEscape = "high surrogate without a low surrogate escape after it";
    const char* const kNoLow = "\\u escape after a high surrogate is no low surrogate";
    const char* const kHex = "invalid hex digit in a \\u escape";
    const char* const kEnd = "unexpected end of input";
    const struct {
        std::string text;
        std::uint64_t offset;
        const char* reason;
    } cases[] = {
        // the backslash, at 8
        {R"(["\ud800"])", 8, kNoEscape},
        {R"(["\ud800x"])", 8, kNoEscape},
        {R"(["\ud800)", 8, kEnd},
        // the u
        {R"(["\ud800\n"])", 9, kNoEscape},
        {R"(["\ud800\U"])", 9, kNoEscape},
        {R"(["\ud800\)", 9, kEnd},
        // the first hex digit: D
        {R"(["\ud800\u0041"])", 10, kNoLow},
        {R"(["\ud800\uC49m"])", 10, kNoLow},
        {R"(["\ud800\uE000"])", 10, kNoLow},
        {R"(["\ud800\ux000"])", 10, kHex},
        {R"(["\ud800\u)", 10, kEnd},
        // the second: C to F
        {R"(["\ud800\ud000"])", 11, kNoLow},
        {R"(["\ud800\udb00"])", 11, kNoLow},
        {R"(["\ud800\uDBFF"])", 11, kNoLow},  // a second high surrogate
        {R"(["\ud800\udg00"])", 11, kHex},
        {R"(["\ud800\ud)", 11, kEnd},
        // the third and fourth: any hex digit
        {R"(["\ud800\udcx0"])", 12, kHex},
        {std::string(R"(["\ud800\udc)") + '\0' + "0\"]", 12, kEnd},  // a zero byte ends it
        {R"(["\ud800\udc0m"])", 13, kHex},
        {R"(["\ud800\udfF"])", 13, kHex},
        {R"(["\ud800\udc0)", 13, kEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::uint64_t justPast = std::min<std::uint64_t>(c.offset + 1, c.text.size());
        for (const Stop& stop : ReadEveryWay(c.text)) {
            EXPECT_EQ(stop.offset, c.offset);
            EXPECT_EQ(stop.reason, c.reason);
            EXPECT_EQ(stop.stands, justPast);
        }
    }
    // Both ends of the low range, in either case, complete the pair.
    EXPECT_EQ(JsonSerializer::FromJson(R"(["\ud800\udc00","\udbff\udfff","\uD83D\uDe00"])"),
              Arr({DataStore("\xF0\x90\x80\x80"), DataStore("\xF4\x8F\xBF\xBF"),
                   DataStore("\xF0\x9F\x98\x80")}));
}

// The reader looks at one byte at a time and has read none past it, so the stream stands just
// past the byte it stopped at, or at the end of the input. That is the offending byte, except
// where a refusal is known only later: past the bracket that opens too deep a level, past a
// null at the depth limit, and where a number is found out of range.
TEST(JsonReadStream, StandsJustPastTheByteTheReaderStoppedAt) {
    const std::string zeros(308, '0');
    const struct {
        std::string text;
        std::uint64_t offset, stands;
    } cases[] = {
        {"[1,", 3, 3},                                    // the end of the input
        {std::string("[1\0]]", 5), 2, 3},                 // a zero byte, which ends it
        {"{} x y", 3, 4},                                 // text after the root
        {"[tru]]", 4, 5},                                 // invalid value
        {"{1:2}", 1, 2},                                  // no member name
        {"{\"a\" 1}", 5, 6},                              // no colon
        {"{\"a\":1 \"b\":2}", 7, 8},                      // no comma in an object
        {"[true false]", 6, 7},                           // no comma in an array
        {R"(["\u12x4"])", 6, 7},                          // no hex digit
        {R"(["\ud800x"])", 8, 9},                         // no escape after a high surrogate
        {R"(["\ud800\uC49m"])", 10, 11},                  // no low surrogate after it
        {R"(["\x41"])", 3, 4},                            // invalid escape
        {"[\"\t\"]", 2, 3},                               // unescaped control character
        {"[1.x]", 3, 4},                                  // no fraction digits
        {"[1e+x]", 4, 5},                                 // no exponent digits
        {"[1e3090]", 1, 7},                               // past the exponent digit beyond 308
        {"[1.5e30911]", 1, 10},                           // beyond 308 + 1 fraction digit
        {"[2" + zeros + "00]", 1, 310},                   // the digit after 2e307's
        {"[1.8e308,1]", 1, 9},                            // rounds past DBL_MAX: the whole number
        {std::string(1025, '[') + "]]", 1024, 1026},      // past the bracket
        {std::string(1024, '[') + "null]]", 1024, 1029},  // past the null
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        for (const Stop& stop : ReadEveryWay(c.text)) {
            EXPECT_EQ(stop.offset, c.offset);
            EXPECT_EQ(stop.stands, c.stands);
        }
    }
    // A root of another kind is refused once the whole input is read, up to a zero byte.
    const struct {
        std::string text;
        std::uint64_t stands;
    } roots[] = {{"5 ", 2}, {std::string("\"s\"\0x", 5), 4}};
    for (const auto& c : roots) {
        SCOPED_TRACE(c.text);
        for (const Stop& stop : ReadEveryWay(c.text)) {
            EXPECT_FALSE(stop.offset);
            EXPECT_EQ(stop.stands, c.stands);
        }
    }
}

// A stream whose Read, at one byte, reads a text of three lines itself.
class NestingInput final : public IDataInput {
public:
    explicit NestingInput(std::string text) : text_(std::move(text)) {}
    void Read(void* data, std::size_t) override {
        if (position_ == 4) inner = JsonSerializer::FromJson("[\n1,\n2]");
        *static_cast<char*>(data) = text_[position_++];
    }
    std::uint64_t GetPosition() const override { return position_; }
    std::uint64_t GetSize() const override { return text_.size(); }
    DataStore inner;

private:
    std::string text_;
    std::size_t position_ = 0;
};

TEST(JsonReadErrors, LinesOfANestedReadStayItsOwn) {
    auto input = Make<NestingInput>("[1,\n x]");
    const zeltest::JsonError error =
        zeltest::CaptureJsonError([&] { JsonSerializer::Deserialize(input); });
    EXPECT_EQ(input->inner, Arr({DataStore(1), DataStore(2)}));
    EXPECT_EQ(error.offset, 5u);
    EXPECT_EQ(error.errorLine, 2u);
    EXPECT_EQ(error.errorColumn, 2u);
}

// Where is only for texts the reader refuses.
TEST(JsonReadErrors, NoWhereForOtherErrors) {
    const zeltest::JsonError root =
        zeltest::CaptureJsonError([] { JsonSerializer::FromJson(" 1"); });
    const zeltest::JsonError write =
        zeltest::CaptureJsonError([] { JsonSerializer::ToJson(Arr({DataStore(std::nan(""))})); });
    for (const zeltest::JsonError& error : {root, write}) {
        ASSERT_TRUE(error.raised);
        EXPECT_FALSE(error.offset || error.errorLine || error.errorColumn || error.reason);
    }
}

TEST(JsonReadErrors, RootMustBeAContainer) {
    for (const char* text : {"1", "-2.5", "\"s\"", "true", "false", "null", " 7 \n"})
        EXPECT_EQ(ReadError(text), "Root object has unsupported type") << text;
    // The syntax is checked to the end first.
    EXPECT_EQ(ReadError("1 2"), "Parse error");
}

TEST(JsonReadErrors, CarryCallStackAndThrowLocation) {
    for (const char* text : {"[1,", "true"}) {
        const zeltest::JsonError error =
            zeltest::CaptureJsonError([&] { JsonSerializer::FromJson(text); });
        ASSERT_TRUE(error.raised) << text;
        ASSERT_TRUE(error.callStack.has_value()) << text;
        EXPECT_FALSE(error.callStack->empty()) << text;
        EXPECT_FALSE(error.description.has_value()) << text;
        EXPECT_EQ(error.function, "Deserialize") << text;
        EXPECT_EQ(error.file, "JsonSerializer.cpp") << text;
        EXPECT_GT(error.line, 0) << text;
        EXPECT_GT(error.column, 0) << text;
    }
    EXPECT_THROW(JsonSerializer::FromJson("["), Quorvex::Core::CoreException);
    EXPECT_THROW(JsonSerializer::FromJson("["), Quorvex::Exception);
    EXPECT_THROW(JsonSerializer::FromJson("["), std::exception);
    EXPECT_THROW(JsonSerializer::FromJson("["), boost::exception);
}

TEST(JsonReadDepth, LimitIsInclusive) {
    const auto arrays = [](int levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    const auto objects = [](int levels) {
        std::string text;
        for (int level = 1; level < levels; ++level) text += "{\"a\":";
        return text + "{}" + std::string(levels - 1, '}');
    };
    EXPECT_EQ(JsonSerializer::FromJson(arrays(1024)), zeltest::NestedArrays(1024));
    EXPECT_EQ(ReadError(arrays(1025)), "Parse error");
    // Scalars are not levels: they may sit inside the deepest container.
    const std::string withScalar = std::string(1024, '[') + "1,\"s\",true" + std::string(1024, ']');
    EXPECT_EQ(JsonSerializer::ToJson(JsonSerializer::FromJson(withScalar)), withScalar);
    EXPECT_EQ(JsonSerializer::ToJson(JsonSerializer::FromJson(objects(1024))), objects(1024));
    EXPECT_EQ(ReadError(objects(1025)), "Parse error");
}

TEST(JsonReadDepth, DeepInputIsRefusedWithoutReadingOn) {
    auto input = Make<CountingInput>(std::string(5'000'000, '['));
    EXPECT_EQ(JsonErrorText([&] { JsonSerializer::Deserialize(input); }), "Parse error");
    EXPECT_LE(input->reads, 1026u);
}

// Runs `body` on a thread of its own with a stack of `stackSize` bytes.
void RunWithStack(std::size_t stackSize, const std::function<void()>& body) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackSize), 0);
    pthread_t thread;
    auto start = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(
        pthread_create(&thread, &attributes, start, const_cast<std::function<void()>*>(&body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST(JsonReadDepth, DocumentAtTheLimitRoundTripsOnASmallStack) {
    std::string text;
    for (int level = 1; level < 1024; ++level) text += level % 2 ? "{\"k\":" : "[";
    text += "[]";
    for (int level = 1023; level >= 1; --level) text += level % 2 ? "}" : "]";
    std::string written;
    bool equal = false;
    RunWithStack(1 << 20, [&] {
        const DataStore tree = JsonSerializer::FromJson(text);
        written = JsonSerializer::ToJson(tree);
        equal = JsonSerializer::FromJson(written) == tree;
    });
    EXPECT_EQ(written, text);
    EXPECT_TRUE(equal);
}

TEST(JsonReadPrecision, DecimalTextIsRoundedCorrectly) {
    // Inputs on which a fast, approximate conversion goes wrong in the last bits.
    const char* texts[] = {
        "0.1",
        "0.30000000000000004",
        "2.2250738585072011e-308",
        "2.2250738585072012e-308",
        "4.9406564584124654e-324",
        "2.4703282292062328e-324",  // just above half the smallest subnormal
        "1.00000000000000011102230246251565404236316680908203125",  // halfway: to even
        "1.00000000000000011102230246251565404236316680908203126",  // past halfway
        "9007199254740993.0",
        "123456789012345678901234567890",
        "7.3177701707893310e+15",
        "3.141592653589793238462643383279502884197",
        "1.7976931348623157e308",
        "1.7976931348623158e308",  // rounds down to the largest double
        "8.988465674311580536566680e307",
        "0.000000000000000000000000000000000000000000000000000000000000001e-250",
    };
    for (const char* text : texts) {
        const DataStore tree = JsonSerializer::FromJson("[" + std::string(text) + "]");
        ASSERT_EQ(tree[0].GetType(), Type::Double) << text;
        EXPECT_EQ(Bits(tree[0].ToDouble()), Bits(std::strtod(text, nullptr))) << text;
    }
}

// Few digits and a small power of ten convert by one exact operation; around the bounds of that
// (2^53, 10^22) and past them, and for texts too long for the reader's own room, every text
// rounds as strtod does.
TEST(JsonReadPrecision, TextsOfEveryLengthRoundAsStrtod) {
    std::vector<std::string> texts;
    for (long long mantissa = (1LL << 53) - 20; mantissa <= (1LL << 53) + 200; ++mantissa) {
        const std::string digits = std::to_string(mantissa);
        for (int power = -24; power <= 24; ++power) {
            const std::string exponent = "e" + std::to_string(power);
            texts.push_back(digits + exponent);
            texts.push_back(digits.substr(0, 9) + "." + digits.substr(9) + exponent);
            texts.push_back("-0.000" + digits + exponent);
        }
    }
    std::mt19937_64 random(20261223);
    for (int i = 0; i < 20000; ++i) {
        std::string digits = std::to_string(random() >> (random() % 64));
        const auto point = static_cast<std::size_t>(random() % (digits.size() + 1));
        if (point < digits.size()) digits.insert(point, point == 0 ? "0." : ".");
        texts.push_back(digits + "e" + std::to_string(static_cast<int>(random() % 61) - 30));
    }
    texts.push_back("0." + std::string(70, '0') + "1");
    texts.push_back("1." + std::string(10000, '3'));
    texts.push_back("-" + std::string(300, '7'));
    texts.push_back("123" + std::string(100, '0') + "e-" + std::string(100, '0') + "120");
    texts.push_back("2.5e+" + std::string(200, '0') + "1");
    texts.push_back("1.5" + std::string(1000000, '0') + "1");
    texts.push_back("0." + std::string(1000000, '0') + "15e1000001");

    std::string document = "[";
    for (const std::string& text : texts) document += text + ",";
    document.back() = ']';
    const DataStore tree = JsonSerializer::FromJson(document);
    ASSERT_EQ(tree.ToArray().size(), texts.size());
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const DataStore& element = tree[i];
        const double expected = std::strtod(texts[i].c_str(), nullptr);
        if (element.GetType() != Type::Double || Bits(element.ToDouble()) != Bits(expected))
            if (++mismatches <= 5) ADD_FAILURE() << texts[i].substr(0, 60);
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(JsonReadPrecision, EveryWrittenDoubleReadsBackBitForBit) {
    std::mt19937_64 random(20261223);
    std::vector<double> values;
    while (values.size() < 50000) {
        const std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value)) values.push_back(value);
    }
    // Values of every magnitude class that random bit patterns rarely hit.
    for (double value : {0.0, -0.0, DBL_MIN, DBL_MAX, -DBL_MAX, DBL_TRUE_MIN, 1.0, 0.1, 1e21, 1e-7})
        values.push_back(value);
    std::uniform_real_distribution<double> ordinary(-1e6, 1e6);
    for (int i = 0; i < 10000; ++i) values.push_back(ordinary(random));

    DataStore tree(Type::Array);
    for (double value : values) tree.Push(DataStore(value));
    const std::string text = JsonSerializer::ToJson(tree);
    const DataStore back = JsonSerializer::FromJson(text);
    ASSERT_EQ(back.GetType(), Type::Array);
    ASSERT_EQ(back.ToArray().size(), values.size());
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const DataStore& element = back[i];
        if (element.GetType() != Type::Double || Bits(element.ToDouble()) != Bits(values[i])) {
            if (++mismatches <= 5)
                ADD_FAILURE() << "element " << i << ": wrote "
                              << JsonSerializer::ToJson(Arr({DataStore(values[i])}));
        }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(JsonSerializer::ToJson(back), text);
}

}  // namespace
