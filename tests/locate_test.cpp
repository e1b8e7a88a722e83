// JsonSerializer::Locate: where the value a pointer names begins in the text, by the reader's
// rules for repeated names and escapes, and nothing for a pointer that leads nowhere or a text
// that the reader refuses.

#include <Quorvex/Core/JsonSerializer.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using Quorvex::Core::DataStore;
using Quorvex::Core::JsonSerializer;
using Quorvex::Core::TextPosition;

namespace {

const std::string kDocument = R"({
  "name": "demo",
  "servers": [
    {"host": "a", "port": 80},
    {"host": "b", "port": "x"}
  ],
  "a/b": {"~": [true, false]},
  "dup": 1, "dup": 2,
  "keep": [1], "keep": null, "keep": {},
  "merge": {"x": 1}, "merge": {"y": {"z": 2}}, "merge": {"y": {"w": 3}},
  "caf\u00e9": null
}
)";

TEST(Locate, NamesWhereTheValueBegins) {
    struct Case {
        const char* pointer;
        std::uint64_t offset, line, column;
    };
    const Case cases[] = {
        {"", 0, 1, 1},
        {"/name", 12, 2, 11},
        {"/servers", 33, 3, 14},
        {"/servers/1", 70, 5, 5},
        {"/servers/1/port", 92, 5, 27},
        {"/a~1b/~0/1", 124, 7, 23},
        {"/dup", 152, 8, 20},       // the later value wins
        {"/keep", 165, 9, 11},      // a later null or empty object keeps it
        {"/merge", 207, 10, 12},    // a merged object stands where it began
        {"/merge/x", 213, 10, 18},  // its members come from every part
        {"/merge/y", 232, 10, 37},
        {"/merge/y/w", 264, 10, 69},
        {"/caf\xC3\xA9", 284, 11, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointer);
        const std::optional<TextPosition> at = JsonSerializer::Locate(kDocument, c.pointer);
        // Stops the test on failure, because the checks after it dereference the optional.
        ASSERT_TRUE(at);
        EXPECT_EQ(at->offset, c.offset);
        EXPECT_EQ(at->line, c.line);
        EXPECT_EQ(at->column, c.column);
    }
}

TEST(Locate, NothingWhereTheTreeHasNothing) {
    const DataStore tree = JsonSerializer::FromJson(kDocument);
    for (const char* pointer :
         {"/nope", "/servers/2", "/servers/01", "/servers/-", "/servers/x", "/name/0",
          "/servers/0/port/1", "/keep/1", "/merge/z", "/caf\\u00e9", "/dup/0", "/caf\xC3\xA9/x"}) {
        SCOPED_TRACE(pointer);
        EXPECT_EQ(tree.FindPointer(pointer), nullptr);
        EXPECT_FALSE(JsonSerializer::Locate(kDocument, pointer));
    }
}

TEST(Locate, RefusedTextsAndMalformedPointers) {
    // Refused anywhere, even after the value: a later repeated name could still move it.
    for (const char* text : {"{\"a\": 1,}", "{\"a\": 1} x", "5", "", "{\"a\": [1, 2"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(JsonSerializer::Locate(text, "/a"));
    }
    for (const char* pointer : {"a", "/a~", "/a~2", "~0"}) {
        SCOPED_TRACE(pointer);
        EXPECT_THROW(JsonSerializer::Locate(kDocument, pointer), std::invalid_argument);
        // This text alone would give an empty result, so the throw shows that a malformed pointer
        // is reported even when the text is refused too.
        EXPECT_THROW(JsonSerializer::Locate("not json", pointer), std::invalid_argument);
    }
}

TEST(Locate, NamesWithEscapes) {
    const std::string text =
        R"({"a\"b": 1, "a\\b": 2, "\ud83d\ude00": 3, "\udc00": 4, "x\u0000y": 5, "\/": 6,)"
        R"( "\u0041": 7, "\u4e2d": 8})";
    const DataStore tree = JsonSerializer::FromJson(text);
    for (const auto& [key, value] : tree.ToObject()) {
        std::string pointer = "/";
        // A slash inside a name must become ~1, or it would split the pointer. No name here holds
        // a tilde, so ~0 is not needed.
        for (const char c : key) pointer += c == '/' ? std::string("~1") : std::string(1, c);
        SCOPED_TRACE(pointer);
        const std::optional<TextPosition> at = JsonSerializer::Locate(text, pointer);
        ASSERT_TRUE(at);
        // Each value is a single digit, so one character identifies it: the name written "\/"
        // holds 6, and the text there must be '6'. New entries must keep to one digit.
        EXPECT_EQ(text[at->offset], '0' + value.ToInt());
    }
}

// Every value of an indented document, found where its text begins.
void ExpectEveryValueFound(const DataStore& value, const std::string& pointer,
                           const std::string& text) {
    SCOPED_TRACE(pointer);
    const std::optional<TextPosition> at = JsonSerializer::Locate(text, pointer);
    // A failure here leaves only this call; the caller goes on with the value's siblings.
    ASSERT_TRUE(at);
    const std::string_view rest = std::string_view(text).substr(at->offset);
    switch (value.GetType()) {
        case DataStore::Type::Object:
            EXPECT_EQ(rest[0], '{');
            // Names are appended unescaped, so documents passed in must have none containing a
            // slash or tilde. An empty name works: under the root it gives the pointer "/".
            for (const auto& [key, member] : value.ToObject())
                ExpectEveryValueFound(member, pointer + "/" + key, text);
            break;
        case DataStore::Type::Array:
            EXPECT_EQ(rest[0], '[');
            for (std::size_t i = 0; i < value.ToArray().size(); ++i)
                ExpectEveryValueFound(value[i], pointer + "/" + std::to_string(i), text);
            break;
        default: {
            DataStore element(DataStore::Type::Array);
            element.Push(DataStore(value));
            const std::string written = JsonSerializer::ToJson(element);
            // Cuts the brackets off the one-element array: "[-2.5]" has 6 characters, so 4 are
            // compared, starting at index 1 of the written text.
            EXPECT_EQ(rest.substr(0, written.size() - 2), written.substr(1, written.size() - 2));
        }
    }
    const std::string_view before = std::string_view(text).substr(0, at->offset);
    // On the first line rfind gives npos, and adding 1 wraps it to 0, the start of the text.
    const std::size_t lineStart = before.rfind('\n') + 1;
    EXPECT_EQ(at->column, at->offset - lineStart + 1);
}

TEST(Locate, EveryValueOfADocument) {
    // Brackets, commas and escaped quotes inside strings and names must not be taken for
    // structure, nor the escaped backslash before a closing quote for an escape of that quote.
    const DataStore tree = JsonSerializer::FromJson(
        R"({"a": [1, -2.5, "s\"q", "]}[{,", [], {}, [[true], {"b]": false}]], "c": {"d": {"e": "f"}},)"
        R"( "g": [{"h": 1e300}, "x\\"], "": 0})");
    ExpectEveryValueFound(tree, "", JsonSerializer::ToJson(tree, 2));
    // The leading carriage return starts no line of its own, and the tab counts as one column: the
    // root stands at offset 4, column 3.
    ExpectEveryValueFound(tree, "", "\r\n\t " + JsonSerializer::ToJson(tree) + " ");
}

}  // namespace
