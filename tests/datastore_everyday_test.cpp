// The value model's conveniences: Size and Contains, in-place edits through ToObject and
// ToArray, string construction from views and moved strings, ToNumber, and lookups with a
// temporary default. Their type violations are covered in violation_test.cpp.

#include <Quorvex/Core/DataStore.h>
#include <Quorvex/Core/JsonSerializer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace {

using Quorvex::Core::DataStore;
using Quorvex::Core::JsonSerializer;
using Type = DataStore::Type;

// A null pointer is not a value: these would otherwise compile and throw at run time.
static_assert(!std::is_constructible_v<DataStore, std::nullptr_t>);
static_assert(!std::is_convertible_v<std::nullptr_t, DataStore>);  // Push, Insert, arguments
static_assert(!std::is_assignable_v<DataStore&, std::nullptr_t>);  // s["k"] = nullptr
static_assert(std::is_constructible_v<DataStore, const char*>);
static_assert(std::is_convertible_v<std::string_view, DataStore>);
static_assert(std::is_convertible_v<std::string&&, DataStore>);

// A temporary default comes back by value; a named one as the very object.
static_assert(
    std::is_same_v<decltype(std::declval<const DataStore&>()("k", std::string())), std::string>);
static_assert(std::is_same_v<
              decltype(std::declval<const DataStore&>()("k", std::declval<const std::string&>())),
              const std::string&>);

DataStore Parsed(const char* text) {
    return JsonSerializer::FromJson(text);
}

TEST(DataStoreSize, CountsEntriesOfContainersAndOneForScalarsWithContains) {
    DataStore emptied = Parsed(R"({"k": 1})");
    emptied.Remove("k");
    DataStore emptiedArray = Parsed("[1]");
    emptiedArray.Remove(0);
    const struct {
        const char* name;
        DataStore store;
        std::size_t size;
        bool containsK;
    } cases[] = {
        {"empty object", DataStore(), 0, false},
        {"object", Parsed(R"({"k": 1, "n": [true, "x"]})"), 2, true},
        {"object without k", Parsed(R"({"j": 1, "l": 2, "m": 3})"), 3, false},
        {"object emptied by Remove", emptied, 0, false},
        {"empty array", DataStore(Type::Array), 0, false},
        {"array holding \"k\"", Parsed(R"(["k", {"k": 1}, 3])"), 3, false},
        {"array emptied by Remove", emptiedArray, 0, false},
        {"false", DataStore(false), 1, false},
        {"0", DataStore(0), 1, false},
        {"0.0", DataStore(0.0), 1, false},
        {"empty string", DataStore(""), 1, false},
        {"string k", DataStore("k"), 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.store.Size(), c.size);
        EXPECT_EQ(c.store.IsEmpty(), c.store.Size() == 0);
        EXPECT_EQ(c.store.Contains("k"), c.containsK);
        EXPECT_FALSE(c.store.Contains(""));
    }
}

TEST(DataStoreSize, ContainsUsesAllBytesOfTheKeyAndAddsNothing) {
    DataStore store;
    store[std::string_view("a\0b", 3)] = DataStore(1);
    const std::string longKey(100, 'k');  // past the short-string buffer
    store[longKey] = DataStore(2);
    store[""] = DataStore(3);

    EXPECT_TRUE(store.Contains(std::string_view("a\0b", 3)));
    EXPECT_FALSE(store.Contains("a"));  // the literal stops at the zero byte
    EXPECT_TRUE(store.Contains(longKey));
    EXPECT_FALSE(store.Contains(std::string_view(longKey).substr(1)));
    EXPECT_TRUE(store.Contains(""));
    EXPECT_EQ(store.Size(), 3u);
}

TEST(DataStoreInPlace, MembersAndElementsChangeThroughTheMutableReads) {
    DataStore store = Parsed(R"({"a": 1, "b": [1, 2, 3], "c": "x"})");
    for (auto& [key, value] : store.ToObject())
        if (value.GetType() == Type::Int) value = DataStore(value.ToInt() * 10);
    for (DataStore& element : store["b"].ToArray()) element = DataStore(element.ToInt() + 1);
    store["b"].ToArray().push_back(DataStore("new"));
    store.ToObject().erase("c");
    EXPECT_EQ(store, Parsed(R"({"a": 10, "b": [2, 3, 4, "new"]})"));
}

TEST(DataStoreInPlace, ContainersMadeByTheMutableReadsStayEmptyUntilFilled) {
    // An empty store holds no container until one is asked for; once made, an empty one is
    // still the empty value everywhere.
    DataStore object;
    EXPECT_TRUE(object.ToObject().empty());
    DataStore array(Type::Array);
    EXPECT_TRUE(array.ToArray().empty());
    for (const DataStore* store : {&object, &array}) {
        EXPECT_TRUE(store->IsEmpty());
        EXPECT_EQ(store->Size(), 0u);
        EXPECT_EQ(*store, DataStore(store->GetType()));
        EXPECT_EQ(DataStore(*store), DataStore(store->GetType()));
    }
    EXPECT_EQ(JsonSerializer::ToJson(object), "{}");
    EXPECT_EQ(JsonSerializer::ToJson(array), "[]");

    object.ToObject().emplace("k", DataStore(true));
    array.ToArray().emplace_back(DataStore(true));
    EXPECT_EQ(object, Parsed(R"({"k": true})"));
    EXPECT_EQ(array, Parsed("[true]"));
    // The reference is into the store, the same one as the const read gives.
    EXPECT_EQ(&object.ToObject(), &std::as_const(object).ToObject());
    EXPECT_EQ(&array.ToArray(), &std::as_const(array).ToArray());
}

TEST(DataStoreStrings, ViewsAndMovedStringsKeepEveryByte) {
    const std::string_view withZero("a\0b", 3);
    EXPECT_EQ(DataStore(withZero).ToString(), std::string(withZero));
    EXPECT_EQ(DataStore(std::string_view()).GetType(), Type::String);
    EXPECT_EQ(DataStore(std::string_view()).ToString(), "");
    EXPECT_EQ(DataStore(withZero), DataStore(std::string(withZero)));

    // A moved string hands over its buffer: the store holds the very bytes, not a copy.
    std::string text(1000, 'x');
    const char* bytes = text.data();
    const DataStore moved(std::move(text));
    EXPECT_EQ(moved.ToString().data(), bytes);
    EXPECT_EQ(moved.ToString().size(), 1000u);
    EXPECT_TRUE(text.empty());  // NOLINT: moved from, as the constructor says

    DataStore store;
    store["v"] = std::string_view("view");
    store["s"] = std::string("moved");
    store["c"] = "literal";
    EXPECT_EQ(store, Parsed(R"({"c": "literal", "s": "moved", "v": "view"})"));
}

TEST(DataStoreNumbers, ToNumberReadsIntegersAndDoublesAlike) {
    constexpr long long kBig = (1LL << 53) + 1;  // no double holds it
    const struct {
        DataStore store;
        double expected;
    } cases[] = {
        {DataStore(3), 3.0},
        {DataStore(-7), -7.0},
        {DataStore(0), 0.0},
        {DataStore(kBig), static_cast<double>(kBig)},
        {DataStore(std::numeric_limits<long long>::min()), -0x1p63},
        {DataStore(2.5), 2.5},
        {DataStore(-1e300), -1e300},
        {DataStore(std::numeric_limits<double>::infinity()),
         std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.store);
        EXPECT_EQ(c.store.ToNumber(), c.expected);
    }
    EXPECT_TRUE(std::signbit(DataStore(-0.0).ToNumber()));
    EXPECT_TRUE(std::isnan(DataStore(std::nan("")).ToNumber()));
    // Spelling does not matter to it.
    EXPECT_EQ(Parsed("[2, 2.0, 2e0]")[0].ToNumber(), Parsed("[2, 2.0, 2e0]")[1].ToNumber());
    EXPECT_EQ(Parsed("[2e0]")[0].ToNumber(), 2.0);
}

TEST(DataStoreLookups, TemporaryDefaultsComeBackByValue) {
    const DataStore store = Parsed(R"({"s": "member"})");
    // Bound to a reference, the result lives on after the default is gone.
    const std::string& absent = store("absent", std::string(100, 'd'));
    const std::string& present = store("s", std::string(100, 'd'));
    EXPECT_EQ(absent, std::string(100, 'd'));
    EXPECT_EQ(present, "member");
    EXPECT_NE(&present, &store["s"].ToString());  // a copy of the member

    // An absent key hands the default's buffer on.
    std::string fallback(100, 'f');
    const char* bytes = fallback.data();
    const std::string result = store("absent", std::move(fallback));
    EXPECT_EQ(result.data(), bytes);

    // A named default is still the caller's own object.
    const std::string named = "named";
    EXPECT_EQ(&store("absent", named), &named);
}

}  // namespace
