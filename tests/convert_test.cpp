// Conversions between trees and callers' types: every built-in type both ways, described structs
// and enums, callers' own hooks, and what a refusal carries, the pointer of the value above all.

#include <Quorvex/Core/DataStoreConvert.h>
#include <Quorvex/Core/JsonSerializer.h>

#include <gtest/gtest.h>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <boost/exception/get_error_info.hpp>

#include <array>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

using Quorvex::Core::DataStore;
using Quorvex::Core::DataStoreConversionError;
using Quorvex::Core::DataStoreException;
using Quorvex::Core::DataStoreReadTypeViolation;
using Quorvex::Core::FromStore;
using Quorvex::Core::JsonSerializer;
using Quorvex::Core::PointerInfo;
using Quorvex::Core::ToStore;
using Type = DataStore::Type;

namespace app {

// Fixed underlying type int, so the tests can cast 7 or 9 to Mode and get a well-defined value
// that no enumerator names.
enum class Mode { Fast, Safe };
// The description supplies the names, so Mode converts as the strings "Fast" and "Safe". Level
// below has none and goes as its underlying integer: High is 200, and 256 is refused.
BOOST_DESCRIBE_ENUM(Mode, Fast, Safe)
enum Level : unsigned char { Low = 1, High = 200 };

// host and port must be present in an object that is read; only name may be absent. {"host":"h"}
// is refused with "Missing member" at /port.
struct Endpoint {
    std::string host;
    int port = 0;
    std::optional<std::string> name;
};
// Conversion sees the members through this list, so a new member has to be added here as well. The
// empty parentheses say that there are no bases.
BOOST_DESCRIBE_STRUCT(Endpoint, (), (host, port, name))

struct Base {
    bool enabled = false;
};
BOOST_DESCRIBE_STRUCT(Base, (), (enabled))

struct Config : Base {
    Mode mode = Mode::Fast;
    std::vector<Endpoint> servers;
    std::map<std::string, double> weights;
    std::optional<Endpoint> backup;
    std::optional<int> retries;
};
// Naming Base here brings its members into the same object: enabled stands beside mode in the
// JSON, with no nested object for the base, and a failure in it has the pointer /enabled.
BOOST_DESCRIBE_STRUCT(Config, (Base), (mode, servers, weights, backup, retries))

// A caller's own type with hooks of its own: a duration written as "15s".
struct Seconds {
    long long count = 0;
    // Needed by RoundTrip and by the comparison of the retries vectors in CallersOwnHooks.
    bool operator==(const Seconds& other) const { return count == other.count; }
};
// Both hooks must stay in the namespace of Seconds: templates in a header included earlier can
// find them only through argument-dependent lookup.
void ToStore(DataStore& out, const Seconds& value) {
    out = DataStore(std::to_string(value.count) + "s");
}
void FromStore(const DataStore& in, Seconds& value) {
    const std::string& text = in.ToString();  // a violation of the library's own, no pointer
    // std::stoll stops at the first character that is not part of the number, so "15s" gives 15.
    value.count = std::stoll(text);
}

// Described, and converted by hooks of its own all the same: the caller's overload wins.
struct Version {
    int major = 0;
    int minor = 0;
};
BOOST_DESCRIBE_STRUCT(Version, (), (major, minor))
void ToStore(DataStore& out, const Version& value) {
    out = DataStore(std::to_string(value.major) + "." + std::to_string(value.minor));
}
void FromStore(const DataStore& in, Version& value) {
    const std::string& text = in.ToString();
    // For "2.7" dot is 1: the text before it gives major 2, and the text from index 2 on gives
    // minor 7.
    const std::size_t dot = text.find('.');
    value.major = std::stoi(text.substr(0, dot));
    value.minor = std::stoi(text.substr(dot + 1));
}

// A described struct whose members convert through hooks, both directly and as elements of a
// vector, so the two mechanisms are tested together.
struct Job {
    Seconds timeout;
    Version version;
    std::vector<Seconds> retries;
};
BOOST_DESCRIBE_STRUCT(Job, (), (timeout, version, retries))

}  // namespace app

namespace {

// Wraps the text in an array because the parser refuses a scalar as the root; "5" is parsed as
// "[5]" and element 0 is taken. The result is returned by value, so it outlives the temporary
// array.
DataStore Json(const std::string& text) {
    return JsonSerializer::FromJson("[" + text + "]")[0];
}

// The value through ToStore equals the store of `json`, and comes back equal through FromStore.
template <class T>
void RoundTrip(const T& value, const std::string& json) {
    SCOPED_TRACE(json);
    const DataStore store = ToStore(value);
    EXPECT_EQ(store, Json(json));
    EXPECT_TRUE(FromStore<T>(store) == value);
    // The second form of FromStore fills an existing object, so T must be default-constructible as
    // well as comparable with ==.
    T filled{};
    FromStore(store, filled);
    EXPECT_TRUE(filled == value);
}

TEST(Convert, EveryBuiltInTypeRoundTrips) {
    RoundTrip(true, "true");
    RoundTrip(false, "false");
    RoundTrip(INT64_MIN, "-9223372036854775808");
    RoundTrip(INT64_MAX, "9223372036854775807");
    RoundTrip(UINT32_MAX, "4294967295");
    RoundTrip(0u, "0");
    // INT64_MAX is the largest unsigned value that can be written, since the store keeps integers
    // as long long; 2^63 is among the refusals further down.
    RoundTrip(static_cast<unsigned long long>(INT64_MAX), "9223372036854775807");
    RoundTrip(INT32_MIN, "-2147483648");
    RoundTrip(static_cast<short>(-32768), "-32768");
    RoundTrip(static_cast<unsigned char>(255), "255");
    RoundTrip(static_cast<signed char>(-128), "-128");
    // A char is converted as an integer, not as a string of one character.
    RoundTrip('A', "65");
    RoundTrip(0.1, "0.1");
    RoundTrip(-0.0, "-0.0");
    RoundTrip(1.5f, "1.5");
    // The store holds a double, so the expected digits are those of FLT_MAX widened to double.
    // Narrowing it again gives exactly FLT_MAX, which is still within the range of float.
    RoundTrip(FLT_MAX, "3.4028234663852886e38");
    // The explicit length 3 keeps the zero byte and the b after it; built from the bare literal,
    // the string would end after "a".
    RoundTrip(std::string("a\0b", 3), "\"a\\u0000b\"");
    RoundTrip(DataStore(Type::Array), "[]");
    RoundTrip(JsonSerializer::FromJson(R"({"a":[1,{}]})"), R"({"a":[1,{}]})");
    RoundTrip(std::vector<int>{1, 2, 3}, "[1,2,3]");
    RoundTrip(std::vector<bool>{true, false}, "[true,false]");
    RoundTrip(std::vector<std::vector<int>>{{}, {1}}, "[[],[1]]");
    RoundTrip(std::array<int, 2>{4, 5}, "[4,5]");
    RoundTrip(std::deque<std::string>{"x", "y"}, R"(["x","y"])");
    RoundTrip(std::list<double>{2.5}, "[2.5]");
    RoundTrip(std::set<int>{3, 1, 2}, "[1,2,3]");
    RoundTrip(std::map<std::string, int>{{"b", 2}, {"a", 1}}, R"({"a":1,"b":2})");
    RoundTrip(std::unordered_map<std::string, std::vector<int>>{{"k", {7}}}, R"({"k":[7]})");
    RoundTrip(std::pair<int, std::string>{1, "one"}, R"([1,"one"])");
    RoundTrip(std::tuple<bool, int, std::string>{true, 2, "3"}, R"([true,2,"3"])");
    RoundTrip(std::tuple<>{}, "[]");
    RoundTrip(std::optional<int>(4), "4");
    // On its own std::nullopt is written as an empty object, the same value that JSON null is read
    // as. In an array it keeps its place that way, so the elements after it do not shift.
    RoundTrip(std::optional<int>(), "{}");
    RoundTrip(std::vector<std::optional<int>>{1, std::nullopt}, "[1,{}]");
    RoundTrip(app::Mode::Safe, R"("Safe")");
    RoundTrip(app::High, "200");
    // An enum without a description, so it goes as its underlying integer. The expected 5 ties
    // this test to the position of String in DataStore::Type.
    RoundTrip(DataStore::Type::String, "5");
}

TEST(Convert, InputsThatOnlyWrite) {
    EXPECT_EQ(ToStore("text"), DataStore("text"));
    EXPECT_EQ(ToStore(std::string_view("a\0b", 3)), DataStore(std::string("a\0b", 3)));
    // A null pointer is a std::invalid_argument, not one of the library's conversion refusals.
    EXPECT_THROW(ToStore(static_cast<const char*>(nullptr)), std::invalid_argument);
    // std::nullopt writes no member, and null reads as std::nullopt.
    using Optionals = std::map<std::string, std::optional<int>>;
    // The key b is lost in writing, so this map would not survive RoundTrip: {"a":1} reads back
    // without b. Only a b that is present as null gives the entry with std::nullopt.
    const Optionals optionals{{"a", 1}, {"b", std::nullopt}};
    EXPECT_EQ(ToStore(optionals), Json(R"({"a":1})"));
    EXPECT_EQ(FromStore<Optionals>(Json(R"({"a":1,"b":null})")), optionals);
    // An integer store reads as a double; the nearest one when it has more than 53 bits.
    EXPECT_EQ(FromStore<double>(DataStore(3)), 3.0);
    // INT64_MAX is 2^63 - 1 and needs 63 bits, so the nearest double is 2^63. The rounding is
    // accepted, not refused.
    EXPECT_EQ(FromStore<double>(DataStore(INT64_MAX)), 9223372036854775808.0);
    // Losing precision on the way to float is allowed; only a magnitude that float cannot hold,
    // such as 1e39, is refused.
    EXPECT_EQ(FromStore<float>(DataStore(0.1)), 0.1f);
    // Reading fills over what was there.
    std::vector<int> numbers{9, 9, 9};
    FromStore(Json("[1]"), numbers);
    EXPECT_EQ(numbers, std::vector<int>{1});
    std::map<std::string, int> map{{"z", 0}};
    FromStore(Json(R"({"a":1})"), map);
    EXPECT_EQ(map, (std::map<std::string, int>{{"a", 1}}));
}

// What a refusal carried, and the kind of exception.
struct Refused {
    // True for a DataStoreReadTypeViolation, where the stored kind is wrong; false for a
    // DataStoreConversionError, where the kind fits but the value does not.
    bool violation = false;
    std::string description;
    // Empty when the refused value is the root itself, "(none)" when the exception carried no
    // pointer at all. The table below relies on that difference.
    std::string pointer;
    std::optional<Type> store;
    std::optional<Type> requested;
};

// Runs the conversion and copies out what its exception carried, because the exception is gone
// once the handler ends. Exceptions of other types pass through to the test framework, which
// reports them as failures.
Refused Catch(const std::function<void()>& convert) {
    try {
        convert();
    } catch (const DataStoreException& error) {
        Refused refused;
        refused.violation = dynamic_cast<const DataStoreReadTypeViolation*>(&error) != nullptr;
        EXPECT_TRUE(refused.violation ||
                    dynamic_cast<const DataStoreConversionError*>(&error) != nullptr);
        if (const auto* text = boost::get_error_info<Quorvex::DescriptionInfo>(error))
            refused.description = *text;
        if (const auto* pointer = boost::get_error_info<PointerInfo>(error))
            refused.pointer = *pointer;
        else
            refused.pointer = "(none)";
        if (const auto* type = boost::get_error_info<Quorvex::Core::StoreTypeInfo>(error))
            refused.store = *type;
        if (const auto* type = boost::get_error_info<Quorvex::Core::RequestedTypeInfo>(error))
            refused.requested = *type;
        // Every refusal caught here must carry a call stack, whatever its kind.
        EXPECT_NE(boost::get_error_info<Quorvex::CallStackInfo>(error), nullptr);
        return refused;
    }
    // Reached only when convert returned normally. The default Refused has an empty pointer and
    // violation false, as many expected rows do, so the failure has to be recorded here.
    ADD_FAILURE() << "nothing was refused";
    return {};
}

TEST(Convert, RefusalsSayWhatAndWhere) {
    struct Case {
        const char* name;
        std::function<void()> convert;
        bool violation;
        const char* description;
        const char* pointer;
    };
    const char* kWrongKind = "Read type violation";
    const char* kRange = "Integer out of range";
    // Several integer rows lie one step past a limit: 2^32 would wrap to 0 in an unsigned, and 128
    // to -128 in a signed char. A double into int is a violation even for 1.0, because the stored
    // kind decides and not whether the value is whole.
    const std::vector<Case> cases = {
        {"-1 into unsigned", [] { FromStore<unsigned>(DataStore(-1)); }, false, kRange, ""},
        {"2^32 into unsigned", [] { FromStore<unsigned>(DataStore(1LL << 32)); }, false, kRange,
         ""},
        {"1<<40 into int", [] { FromStore<int>(DataStore(1LL << 40)); }, false, kRange, ""},
        {"-2^31-1 into int", [] { FromStore<int>(DataStore(-2147483649LL)); }, false, kRange, ""},
        {"-1 into unsigned long long", [] { FromStore<unsigned long long>(DataStore(-1)); }, false,
         kRange, ""},
        {"128 into signed char", [] { FromStore<signed char>(DataStore(128)); }, false, kRange, ""},
        {"2^63 written", [] { ToStore(1ULL << 63); }, false, kRange, ""},
        {"a double into int", [] { FromStore<int>(DataStore(1.0)); }, true, kWrongKind, ""},
        {"an int into bool", [] { FromStore<bool>(DataStore(0)); }, true, kWrongKind, ""},
        {"a string into double", [] { FromStore<double>(DataStore("1")); }, true, kWrongKind, ""},
        {"1e39 into float", [] { FromStore<float>(DataStore(1e39)); }, false, "Number out of range",
         ""},
        {"array too short", [] { FromStore<std::array<int, 3>>(Json("[1,2]")); }, false,
         "Wrong array length", ""},
        {"array too long", [] { FromStore<std::array<int, 1>>(Json("[1,2]")); }, false,
         "Wrong array length", ""},
        {"pair of three", [] { FromStore<std::pair<int, int>>(Json("[1,2,3]")); }, false,
         "Wrong array length", ""},
        {"tuple element", [] { FromStore<std::tuple<int, std::string>>(Json("[1,2]")); }, true,
         kWrongKind, "/1"},
        {"an object into vector", [] { FromStore<std::vector<int>>(Json("{}")); }, true, kWrongKind,
         ""},
        {"vector element", [] { FromStore<std::vector<int>>(Json("[1,2,\"3\"]")); }, true,
         kWrongKind, "/2"},
        {"set element", [] { FromStore<std::set<int>>(Json("[1,true]")); }, true, kWrongKind, "/1"},
        {"map value", [] { FromStore<std::map<std::string, int>>(Json(R"({"a":1,"b":[]})")); },
         true, kWrongKind, "/b"},
        {"unknown enum name", [] { FromStore<app::Mode>(DataStore("Slow")); }, false,
         "Unknown enum name", ""},
        {"enum from an integer", [] { FromStore<app::Mode>(DataStore(1)); }, true, kWrongKind, ""},
        {"enum value without a name", [] { ToStore(static_cast<app::Mode>(7)); }, false,
         "Enum value without a name", ""},
        {"underlying range", [] { FromStore<app::Level>(DataStore(256)); }, false, kRange, ""},
        {"struct from an array", [] { FromStore<app::Endpoint>(Json("[]")); }, true, kWrongKind,
         ""},
        {"missing member", [] { FromStore<app::Endpoint>(Json(R"({"host":"h"})")); }, false,
         "Missing member", "/port"},
        {"member of a base", [] { FromStore<app::Config>(Json(R"({"enabled":1})")); }, true,
         kWrongKind, "/enabled"},
        {"written element",
         [] {
             // The 1 at index 0 fits and ULLONG_MAX at index 1 does not, so writing reports a
             // pointer too: "/1".
             ToStore(std::vector<unsigned long long>{1, ULLONG_MAX});
         },
         false, kRange, "/1"},
        {"written member",
         [] {
             ToStore(std::map<std::string, app::Mode>{{"m", app::Mode(9)}});
         },
         false, "Enum value without a name", "/m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Refused refused = Catch(c.convert);
        EXPECT_EQ(refused.violation, c.violation);
        EXPECT_EQ(refused.description, c.description);
        EXPECT_EQ(refused.pointer, c.pointer);
    }
}

TEST(Convert, AViolationNamesBothKinds) {
    // Element 0 is a string and passes; element 1 is the integer 5, so the stored kind is Int and
    // the requested one String.
    const Refused refused = Catch([] { FromStore<std::vector<std::string>>(Json("[\"a\",5]")); });
    EXPECT_EQ(refused.store, Type::Int);
    EXPECT_EQ(refused.requested, Type::String);
    EXPECT_EQ(refused.pointer, "/1");
}

TEST(Convert, NestedDescribedStruct) {
    app::Config config;
    config.enabled = true;
    config.mode = app::Mode::Safe;
    config.servers = {{"a.example", 80, "main"}, {"b.example", 8080, std::nullopt}};
    config.weights = {{"a", 0.25}, {"b", 0.75}};
    config.backup = app::Endpoint{"c.example", 1, std::nullopt};
    const DataStore store = ToStore(config);
    // Members are written in key order, not in the order of the struct: backup comes first and
    // port follows name. Retries and the two unset names are std::nullopt and leave no member.
    EXPECT_EQ(JsonSerializer::ToJson(store),
              R"({"backup":{"host":"c.example","port":1},"enabled":true,"mode":"Safe",)"
              R"("servers":[{"host":"a.example","name":"main","port":80},)"
              R"({"host":"b.example","port":8080}],"weights":{"a":0.25,"b":0.75}})");

    const auto back = FromStore<app::Config>(store);
    EXPECT_TRUE(back.enabled);
    EXPECT_EQ(back.mode, app::Mode::Safe);
    // ASSERT rather than EXPECT, because the lines below index into servers and must not run when
    // it is too short.
    ASSERT_EQ(back.servers.size(), 2u);
    EXPECT_EQ(back.servers[0].name, "main");
    EXPECT_EQ(back.servers[1].port, 8080);
    EXPECT_FALSE(back.servers[1].name);
    EXPECT_EQ(back.weights, config.weights);
    ASSERT_TRUE(back.backup);
    EXPECT_EQ(back.backup->host, "c.example");
    EXPECT_FALSE(back.retries);
}

TEST(Convert, NullAndAbsentMembersReadAsNullopt) {
    // Members the struct lacks are ignored; JSON null reads as an empty object, which is no
    // value for an optional int, but is an (empty) map.
    const auto config = FromStore<app::Config>(JsonSerializer::FromJson(
        R"({"enabled":false,"mode":"Fast","servers":[],"weights":null,"retries":null,"x":1})"));
    EXPECT_FALSE(config.retries);
    EXPECT_FALSE(config.backup);
    EXPECT_TRUE(config.weights.empty());
    // Filling over a value: an absent member empties the optional that held one.
    app::Config filled;
    filled.retries = 3;
    filled.backup = app::Endpoint{"h", 1, std::nullopt};
    FromStore(
        JsonSerializer::FromJson(R"({"enabled":true,"mode":"Safe","servers":[],"weights":{}})"),
        filled);
    EXPECT_FALSE(filled.retries);
    EXPECT_FALSE(filled.backup);
    using Map = std::map<std::string, int>;
    // Null arrives as an empty object, and a map can be read from that, so the optional holds an
    // empty map instead of std::nullopt. An int cannot be read from an object, which is why
    // retries above ends up empty.
    EXPECT_EQ(FromStore<std::optional<Map>>(Json("null")), Map());
    EXPECT_EQ(FromStore<std::optional<DataStore>>(Json("{}")), DataStore());
    // An optional struct read from null is read as a struct, and so must have its members.
    const Refused refused = Catch([] {
        FromStore<app::Config>(JsonSerializer::FromJson(
            R"({"enabled":false,"mode":"Fast","servers":[],"weights":{},"backup":null})"));
    });
    EXPECT_EQ(refused.description, "Missing member");
    // The null becomes {}, which is read as an Endpoint; host is the first described member and
    // the first found missing.
    EXPECT_EQ(refused.pointer, "/backup/host");
}

TEST(Convert, PointerOfADeepFailureIsEscaped) {
    using Deep = std::map<std::string, std::vector<std::map<std::string, app::Endpoint>>>;
    // Only the port under "~x" is wrong, a string where an int is wanted; the element with "ok"
    // before it converts, so the index in the pointer is 1.
    const DataStore store = JsonSerializer::FromJson(
        R"({"a/b":[{"ok":{"host":"h","port":1}},{"~x":{"host":"h","port":"2"}}]})");
    const Refused refused = Catch([&] { FromStore<Deep>(store); });
    EXPECT_TRUE(refused.violation);
    // In a JSON Pointer "~" is written as "~0" and "/" as "~1", so the key "a/b" becomes a~1b and
    // "~x" becomes ~0x.
    EXPECT_EQ(refused.pointer, "/a~1b/1/~0x/port");
    // Compares addresses: looked up in the same store, the reported pointer leads to the very
    // value that was refused, not just to an equal one.
    EXPECT_EQ(store.FindPointer(refused.pointer), &store["a/b"][1]["~x"]["port"]);

    // The fill form reports the same pointer.
    Deep deep;
    EXPECT_EQ(Catch([&] { FromStore(store, deep); }).pointer, "/a~1b/1/~0x/port");
}

TEST(Convert, RefusalsNameTheirRaiseSite) {
    try {
        FromStore<int>(DataStore(1LL << 40));
        // FAIL records the failure and returns from the test; it does not throw, so the handler
        // below is not entered.
        FAIL();
    } catch (const boost::exception& error) {
        EXPECT_STREQ(*boost::get_error_info<boost::throw_function>(error), "FromStore");
        // The file is expected as a bare name, without any folder in front of it.
        EXPECT_STREQ(*boost::get_error_info<boost::throw_file>(error), "DataStoreConvert.cpp");
        EXPECT_GT(*boost::get_error_info<boost::throw_line>(error), 0);
    }
    try {
        ToStore(1ULL << 63);
        FAIL();
    } catch (const boost::exception& error) {
        EXPECT_STREQ(*boost::get_error_info<boost::throw_function>(error), "ToStore");
    }
}

TEST(Convert, CallersOwnHooks) {
    app::Job job{{15}, {2, 7}, {{1}, {2}}};
    const DataStore store = ToStore(job);
    // Version is written as "2.7" and not as an object with major and minor, which shows that its
    // hook was taken over its description.
    EXPECT_EQ(JsonSerializer::ToJson(store),
              R"({"retries":["1s","2s"],"timeout":"15s","version":"2.7"})");
    const auto back = FromStore<app::Job>(store);
    EXPECT_EQ(back.timeout.count, 15);
    EXPECT_EQ(back.version.major, 2);
    EXPECT_EQ(back.version.minor, 7);
    EXPECT_EQ(back.retries, job.retries);
    RoundTrip(app::Seconds{3}, R"("3s")");

    // A hook's own violation, which carries no pointer, gets one on its way out.
    const Refused refused = Catch([] {
        // The second retry is the integer 2, so ToString inside the hook throws. The element adds
        // its index and the member its name on the way out, giving /retries/1.
        FromStore<app::Job>(
            JsonSerializer::FromJson(R"({"timeout":"1s","version":"1.0","retries":["1s",2]})"));
    });
    EXPECT_TRUE(refused.violation);
    EXPECT_EQ(refused.pointer, "/retries/1");
    // With nothing around the hook the pointer is still attached, but empty; a missing one would
    // show as "(none)".
    EXPECT_EQ(Catch([] { FromStore<app::Seconds>(DataStore(1)); }).pointer, "");
}

}  // namespace
