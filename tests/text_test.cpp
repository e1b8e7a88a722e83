// The indented layout, the one-call text forms and printing trees: the same documents, refusals
// and error information as the stream functions, and readable trees in test failures.

#include <Quorvex/Core/JsonSerializer.h>
#include <Quorvex/Core/MemoryInput.h>
#include <Quorvex/Core/StringOutput.h>

#include "JsonErrorInfo.h"
#include "TestStreams.h"
#include "Trees.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <boost/exception/diagnostic_information.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace fs = std::filesystem;
using Quorvex::Core::DataStore;
using Quorvex::Core::JsonSerializer;
using Quorvex::Core::MemoryInput;
using Quorvex::Core::StringOutput;
using zeltest::Arr;
using zeltest::CountingOutput;
using zeltest::Make;
using zeltest::Obj;

namespace {

// JSON has no form for these values: the serializer refuses them, while printing with << spells
// them out.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Everything a raised exception carries as Boost prints it (type, throw location, every piece of
// error information), with the call stack, which differs by the caller's own frames, replaced by
// a marker. "" when the call returns normally.
std::string Refusal(const std::function<void()>& call) {
    // The boost::exception handler comes first because an exception can derive from both bases,
    // and only this one gives access to the attached information. It catches by non-const
    // reference so that the marker can be written into the exception.
    try {
        call();
    } catch (boost::exception& error) {
        // The marker replaces a stack that is there but is not added where there was none, so two
        // refusals still differ if only one of them carries a stack.
        if (boost::get_error_info<Quorvex::CallStackInfo>(error))
            error << Quorvex::CallStackInfo("<call stack>");
        return boost::diagnostic_information(error);
    } catch (const std::exception& error) {
        return std::string(typeid(error).name()) + ": " + error.what();
    }
    return "";
}

// The compact stream form, which the tests take as the reference for ToJson, for the indented
// refusals and for printing.
std::string StreamText(const DataStore& tree) {
    const boost::intrusive_ptr<StringOutput> output(new StringOutput);
    JsonSerializer::Serialize(tree, output);
    return output->GetString();
}

// An indent of 0 is not the compact form: it still puts each element on a line of its own, only
// without leading spaces.
std::string StreamText(const DataStore& tree, unsigned indent) {
    const boost::intrusive_ptr<StringOutput> output(new StringOutput);
    JsonSerializer::Serialize(tree, output, indent);
    return output->GetString();
}

// The stream form of reading, against which FromJson is compared; a refusal leaves as an
// exception, for Refusal to catch.
DataStore StreamTree(const std::string& text) {
    return JsonSerializer::Deserialize(boost::intrusive_ptr<MemoryInput>(new MemoryInput(text)));
}

// The stream's state is not looked at here, so a tree that cannot be written comes back as "" and
// not as an error.
std::string Printed(const DataStore& tree) {
    std::ostringstream out;
    out << tree;
    return out.str();
}

// ---- Indented layout ----

TEST(JsonIndented, ExactBytes) {
    // The members are listed as b, a, c but expected as a, b, c in the output, so this tree checks
    // the key order along with nesting and empty containers.
    const DataStore nested =
        Obj({{"b", Arr({DataStore(true), Obj()})}, {"a", DataStore(1)}, {"c", Arr()}});
    // Empty containers stay on one line at every indent, and 1.0 keeps its fraction so that it
    // reads back as a double. The escaped value is given its length of 6 (q, quote, backslash,
    // tab, zero byte, 0x1F), as the constructor would otherwise stop at the zero byte.
    const struct {
        const char* name;
        DataStore tree;
        unsigned indent;
        std::string text;
    } cases[] = {
        {"empty object", Obj(), 4, "{}"},
        {"empty object, no indent", Obj(), 0, "{}"},
        {"empty array", Arr(), 1, "[]"},
        {"nested", nested, 4,
         "{\n"
         "    \"a\": 1,\n"
         "    \"b\": [\n"
         "        true,\n"
         "        {}\n"
         "    ],\n"
         "    \"c\": []\n"
         "}"},
        {"nested, indent 1", nested, 1,
         "{\n \"a\": 1,\n \"b\": [\n  true,\n  {}\n ],\n \"c\": []\n}"},
        {"nested, indent 0", nested, 0, "{\n\"a\": 1,\n\"b\": [\ntrue,\n{}\n],\n\"c\": []\n}"},
        {"arrays in arrays", Arr({Arr({Arr()})}), 2, "[\n  [\n    []\n  ]\n]"},
        {"numbers",
         Arr({DataStore(1.0), DataStore(-0.0), DataStore(1e21),
              DataStore(std::numeric_limits<long long>::min())}),
         1, "[\n 1.0,\n -0.0,\n 1e21,\n -9223372036854775808\n]"},
        {"escapes in keys and values",
         Obj({{"a\nb", DataStore(std::string("q\"\\\t\0\x1F", 6))}, {"", DataStore("\xC3\xA9")}}),
         2, "{\n  \"\": \"\xC3\xA9\",\n  \"a\\nb\": \"q\\\"\\\\\\t\\u0000\\u001F\"\n}"},
        {"widest indent", Arr({DataStore(false)}), JsonSerializer::MaxIndent,
         "[\n" + std::string(JsonSerializer::MaxIndent, ' ') + "false\n]"},
    };
    for (const auto& c : cases) {
        auto output = Make<CountingOutput>();
        JsonSerializer::Serialize(c.tree, output, c.indent);
        EXPECT_EQ(output->text, c.text) << c.name;
        // As many writes as bytes, and none of another size, means that the serializer hands this
        // output each byte in a call of its own.
        EXPECT_EQ(output->writes, c.text.size()) << c.name;
        EXPECT_EQ(output->multiByteWrites, 0u) << c.name;
        EXPECT_EQ(JsonSerializer::FromJson(c.text), c.tree) << c.name;
    }
}

// The indented form refuses exactly what the compact one refuses, with the same information,
// before any byte; an indent past MaxIndent is refused the same way.
TEST(JsonIndented, RefusesAsTheCompactFormBeforeTheFirstByte) {
    // The root counts as a level, so 1024 nested arrays are the deepest accepted tree and 1025 the
    // first refused one. The other refusals cover a root of the wrong kind and numbers without a
    // JSON form, one of them below several levels.
    const struct {
        const char* name;
        DataStore tree;
        unsigned indent;
        bool refused;
    } cases[] = {
        {"string root", DataStore("x"), 2, true},
        {"int root", DataStore(1), 2, true},
        {"NaN member", Obj({{"a", DataStore(1)}, {"b", DataStore(kNaN)}}), 2, true},
        {"infinity deep inside", Arr({Obj({{"x", Arr({DataStore(1.0), DataStore(-kInf)})}})}), 0,
         true},
        {"arrays 1025 deep", zeltest::NestedArrays(1025), 1, true},
        {"arrays 1024 deep", zeltest::NestedArrays(1024), 1, false},
    };
    for (const auto& c : cases) {
        auto compact = Make<CountingOutput>();
        auto indented = Make<CountingOutput>();
        // The compact form's refusal is the expected text. It includes the throw location, so both
        // forms must raise the error at the same place, not just with the same message.
        const std::string expected = Refusal([&] { JsonSerializer::Serialize(c.tree, compact); });
        EXPECT_EQ(Refusal([&] { JsonSerializer::Serialize(c.tree, indented, c.indent); }), expected)
            << c.name;
        // Equal refusals alone would also pass if both forms wrongly accepted the tree, or wrongly
        // refused it, so the outcome is checked against the table too.
        EXPECT_EQ(!expected.empty(), c.refused) << c.name << ": " << expected;
        if (c.refused) {
            EXPECT_EQ(indented->writes, 0u) << c.name;
        }
        // The local pointer is the only owner again, so the call let go of its references even
        // when it left by an exception.
        EXPECT_EQ(indented->GetRefCount(), 1) << c.name;
    }

    // The first value past the limit, and the largest unsigned value, where arithmetic on the
    // indent could wrap round to a small number.
    for (const unsigned indent : {JsonSerializer::MaxIndent + 1, static_cast<unsigned>(-1)}) {
        auto output = Make<CountingOutput>();
        EXPECT_THROW(JsonSerializer::Serialize(Arr({DataStore(1)}), output, indent),
                     std::invalid_argument)
            << indent;
        EXPECT_EQ(output->writes, 0u);
        // An empty array has no line to indent, yet the indent is still checked.
        EXPECT_THROW(JsonSerializer::ToJson(Arr(), indent), std::invalid_argument) << indent;
    }
    EXPECT_THROW(JsonSerializer::Serialize(Obj(), nullptr, 2), std::invalid_argument);
    // The root is judged first, as by the compact form.
    EXPECT_EQ(zeltest::JsonErrorText([] { JsonSerializer::Serialize(DataStore(1), nullptr, 99); }),
              "Root object has unsupported type");
}

// ---- Standard documents ----

const char* DataDir() {
    // An unset variable is treated like an empty one, since building a path from a null pointer or
    // streaming it would be undefined.
    const char* root = std::getenv("ZEL_DATA_DIR");
    return root != nullptr ? root : "";
}

// The named document under ZEL_DATA_DIR/nativejson; skips the test when it is not there.
#define ZEL_LOAD_DOCUMENT(name, text)                                                        \
    const fs::path path_##text = fs::path(DataDir()) / "nativejson" / (name);                \
    if (*DataDir() == '\0' || !fs::is_regular_file(path_##text))                             \
        GTEST_SKIP() << "no nativejson/" << (name) << " under ZEL_DATA_DIR (\"" << DataDir() \
                     << "\"); point it at the shared data folder to run this test";          \
    std::ifstream in_##text(path_##text, std::ios::binary);                                  \
    const std::string text((std::istreambuf_iterator<char>(in_##text)),                      \
                           std::istreambuf_iterator<char>())

// The parameter is the document's file name within the nativejson folder.
class StandardDocument : public ::testing::TestWithParam<const char*> {};

TEST_P(StandardDocument, TextFormsMatchTheStreamFormsAndIndentedTextReadsBackEqual) {
    // This defines `file` with the document's bytes. The macro has to stand in the test body
    // itself, because its skip works by returning from the enclosing function.
    ZEL_LOAD_DOCUMENT(GetParam(), file);
    const DataStore tree = StreamTree(file);
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both trees in
    // full, which for these documents is a great deal of text.
    EXPECT_TRUE(JsonSerializer::FromJson(file) == tree);

    // The expected text comes from the tree and not from the file, whose whitespace and number
    // spelling may differ from what the serializer writes.
    const std::string compact = StreamText(tree);
    EXPECT_EQ(JsonSerializer::ToJson(tree), compact);
    EXPECT_TRUE(JsonSerializer::FromJson(compact) == tree);
    EXPECT_EQ(Printed(tree), compact);

    for (const unsigned indent : {0u, 4u}) {
        const std::string indented = StreamText(tree, indent);
        EXPECT_EQ(JsonSerializer::ToJson(tree, indent), indented) << indent;
        // Even with an indent of 0 the line breaks and the space after each colon make the text
        // longer than the compact one.
        EXPECT_GT(indented.size(), compact.size()) << indent;
        EXPECT_NE(indented.back(), '\n') << indent;
        const DataStore back = JsonSerializer::FromJson(indented);
        EXPECT_TRUE(back == tree) << indent;
        // The tree read back is also written again, so that a difference in the text shows even
        // where the trees compare equal.
        EXPECT_EQ(JsonSerializer::ToJson(back), compact) << indent;
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, StandardDocument,
                         ::testing::Values("canada.json", "citm_catalog.json", "twitter.json"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // A test name may hold only letters, digits and underscores, so the
                             // extension is cut off: "canada.json" becomes "canada".
                             const std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// ---- One-call text forms ----

TEST(JsonText, ReadingRefusesAndAcceptsAsTheStreamForm) {
    // The `error` text is only looked for within the full refusal. The last case passes its length
    // of 11 (three bytes of JSON, the zero byte, seven of garbage) so that the string really holds
    // what follows the zero byte.
    const struct {
        const char* name;
        std::string text;
        const char* error;  // "" when accepted
    } cases[] = {
        {"empty", "", "Parse error"},
        {"missing value", "[1,", "Parse error"},
        {"trailing comma", "[1,]", "Parse error"},
        {"missing colon", "{\"a\" 1}", "Parse error"},
        {"bad escape", "[\"\\x\"]", "Parse error"},
        {"text after the root", "[1] x", "Parse error"},
        {"leading zero", "[01]", "Parse error"},
        {"number out of range", "[1e400]", "Parse error"},
        {"too deep", std::string(1025, '['), "Parse error"},
        {"several lines", "[1,\n  2,\n  x]", "Parse error"},
        {"scalar root", "true", "Root object has unsupported type"},
        {"accepted", "{\"b\":[1,2.5,null],\"a\":\"\\u00e9\"}", ""},
        {"zero byte ends the input", std::string("[1]\0garbage", 11), ""},
    };
    for (const auto& c : cases) {
        // Both start as default trees and keep that value when reading throws, so the last
        // comparison holds for refused texts as well as for accepted ones.
        DataStore viaStream, viaText;
        const std::string expected = Refusal([&] { viaStream = StreamTree(c.text); });
        EXPECT_EQ(Refusal([&] { viaText = JsonSerializer::FromJson(c.text); }), expected) << c.name;
        // Searching for "" succeeds at once, so for accepted texts this line checks nothing and
        // the next one does the work.
        EXPECT_NE(expected.find(c.error), std::string::npos) << c.name << ": " << expected;
        EXPECT_EQ(expected.empty(), *c.error == '\0') << c.name << ": " << expected;
        EXPECT_EQ(viaText, viaStream) << c.name;
    }
}

TEST(JsonText, WritingRefusesAsTheStreamForm) {
    const struct {
        const char* name;
        DataStore tree;
    } cases[] = {
        {"bool root", DataStore(true)},
        {"string root", DataStore("x")},
        {"NaN", Arr({DataStore(kNaN)})},
        {"infinity", Obj({{"a", DataStore(kInf)}})},
        {"too deep", zeltest::NestedArrays(1025)},
    };
    for (const auto& c : cases) {
        const std::string expected = Refusal([&] { StreamText(c.tree); });
        // Without a refusal to compare, the checks below would agree on "" and prove nothing, so
        // the test stops here.
        ASSERT_NE(expected, "") << c.name;
        EXPECT_EQ(Refusal([&] { JsonSerializer::ToJson(c.tree); }), expected) << c.name;
        EXPECT_EQ(Refusal([&] { StreamText(c.tree, 2); }), expected) << c.name;
        EXPECT_EQ(Refusal([&] { JsonSerializer::ToJson(c.tree, 2); }), expected) << c.name;
    }
    // The tree itself is valid, which leaves the indent as the reason for both refusals.
    EXPECT_EQ(Refusal([] { JsonSerializer::ToJson(Arr(), 99); }),
              Refusal([] { StreamText(Arr(), 99); }));
}

TEST(JsonText, NullPointersKeepTheirMeaning) {
    EXPECT_THROW(JsonSerializer::Serialize(Obj(), nullptr), std::invalid_argument);
    EXPECT_THROW(JsonSerializer::Deserialize(nullptr), std::invalid_argument);
    EXPECT_THROW(JsonSerializer::FromJson(nullptr), std::invalid_argument);
    // A typed null pointer and the nullptr literal can select different overloads, so both are
    // tried.
    const char* none = nullptr;
    EXPECT_THROW(JsonSerializer::FromJson(none), std::invalid_argument);
    // A character pointer reads up to its zero byte; a view reads every byte it holds.
    EXPECT_EQ(JsonSerializer::FromJson("[1]"), Arr({DataStore(1)}));
    // The view holds six bytes, so the x behind the two spaces is read and refused as text after
    // the root.
    EXPECT_EQ(
        zeltest::JsonErrorText([] { JsonSerializer::FromJson(std::string_view("[1]  x", 6)); }),
        "Parse error");
}

// ---- Printing ----

TEST(DataStorePrinting, CompactJsonForEveryKind) {
    // Printing takes more than Serialize does: scalars may be the root, and NaN and the infinities
    // appear as words. The smallest integer is written as a subtraction because
    // 9223372036854775808 does not fit in a long long.
    const struct {
        DataStore tree;
        std::string text;
    } cases[] = {
        {Obj({{"b", Arr({DataStore(1), DataStore(2.5)})}, {"a", Obj()}}),
         R"({"a":{},"b":[1,2.5]})"},
        {Arr(), "[]"},
        {DataStore(5), "5"},
        {DataStore(-9223372036854775807LL - 1), "-9223372036854775808"},
        {DataStore(1.5), "1.5"},
        {DataStore(1.0), "1.0"},
        {DataStore(true), "true"},
        {DataStore("a"), "\"a\""},
        {DataStore(std::string("\"\n\0", 3)), R"("\"\n\u0000")"},
        {DataStore(kNaN), "NaN"},
        {DataStore(kInf), "Infinity"},
        {Obj({{"x", Arr({DataStore(-kInf), DataStore(kNaN), DataStore(0.0)})}}),
         R"({"x":[-Infinity,NaN,0.0]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Printed(c.tree), c.text);
        // GoogleTest prints through the same operator, which is what makes failure messages
        // readable.
        EXPECT_EQ(testing::PrintToString(c.tree), c.text);
    }
    // Appends to what the stream holds, and formatting settings apply as to any string.
    std::ostringstream out;
    // The width applies to the document as a whole: "[]" gets four spaces in front to fill six
    // columns, and the bar after it none, as the width is used up by then.
    out << "tree " << std::setw(6) << Arr() << '|';
    EXPECT_EQ(out.str(), "tree     []|");
}

TEST(DataStorePrinting, UnwritableTreeWritesNothingAndSetsFailbit) {
    std::ostringstream out;
    out << "before ";
    // A stream throws on failure only when asked to, so by default the refusal shows in its state
    // alone.
    EXPECT_NO_THROW(out << zeltest::NestedArrays(1025));
    EXPECT_TRUE(out.fail());
    // fail() is also true when badbit is set; this check makes sure that failbit alone was.
    EXPECT_FALSE(out.bad());
    EXPECT_EQ(out.str(), "before ");

    // The deepest tree that can be written prints in full.
    std::ostringstream deepest;
    // A new stream is needed, since one with failbit set would ignore further output.
    deepest << zeltest::NestedArrays(1024);
    EXPECT_EQ(deepest.str(), std::string(1024, '[') + std::string(1024, ']'));

    std::ostringstream strict;
    // With this mask, setting failbit makes the stream throw std::ios::failure.
    strict.exceptions(std::ios::failbit);
    // The object around 1024 arrays makes 1025 levels: objects and arrays count towards the same
    // limit.
    EXPECT_THROW(strict << Obj({{"a", zeltest::NestedArrays(1024)}}), std::ios::failure);
    EXPECT_EQ(strict.str(), "");
}

TEST(DataStorePrinting, FailingComparisonShowsTheDocuments) {
    // The trees differ only in 1 against 1.0, which compare unequal because one is an integer and
    // the other a double.
    const DataStore expected = Obj({{"a", DataStore(1)}, {"b", Arr({DataStore("x")})}});
    const DataStore actual = Obj({{"a", DataStore(1.0)}, {"b", Arr({DataStore("x")})}});
    // The macro looks for one piece of text in exactly one failure, so the failing comparison is
    // run twice, once for each side's document.
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(actual, expected), R"({"a":1,"b":["x"]})");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(actual, expected), R"({"a":1.0,"b":["x"]})");
}

}  // namespace
