// Type violations: what every raise site attaches, where it says it threw from, that the store is
// left as it was, and that callers can catch a violation by any of its bases across the library
// boundary.

#include <Quorvex/Core/DataStore.h>
#include <Quorvex/Core/IOException.h>
#include <Quorvex/Core/JsonException.h>

#include "ThrowColumn.h"

#include <gtest/gtest.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

using Quorvex::Core::DataStore;
using Quorvex::Core::DataStoreArrayTypeViolation;
using Quorvex::Core::DataStoreException;
using Quorvex::Core::DataStoreReadTypeViolation;
using Quorvex::Core::RequestedTypeInfo;
using Quorvex::Core::StoreTypeInfo;
using Type = DataStore::Type;

// What a raised DataStoreReadTypeViolation carried; `raised` is false when the call returned.
struct Violation {
    // Every default here means "nothing seen": Capture returns an untouched Violation when the
    // call comes back normally, so a test has to look at `raised` before it trusts any other
    // field.
    bool raised = false;
    // A pointer is enough, since type_info objects live until the program ends and so outlast the
    // exception. It stays null when nothing was raised.
    const std::type_info* dynamicType = nullptr;
    // Optional, because each Type value is a real kind and none could stand for "not attached";
    // Object, for one, is index 0 in KindName.
    std::optional<Type> storeType;
    std::optional<Type> requestedType;
    std::optional<std::string> description;
    std::optional<std::string> callStack;
    std::string function;
    std::string file;
    // -1 fails the greater-than-zero check in ExpectWellFormed, so a violation raised without a
    // location can't pass for one that has it.
    int line = -1;
    int column = -1;
};

// Copies one piece of attached information out of an exception, or gives nullopt when it was not
// attached. Value is worked out from the pointer that get_error_info returns; that call sits
// inside decltype and is not run, so its null result is not dereferenced there.
template <class Info, class Exception>
auto Get(const Exception& error) {
    using Value = std::decay_t<decltype(*boost::get_error_info<Info>(error))>;
    const auto* value = boost::get_error_info<Info>(error);
    return value ? std::optional<Value>(*value) : std::nullopt;
}

// Takes copies of what the exception carries, because the caught object is gone once its handler
// ends while the tests go on comparing. typeid on the reference gives the dynamic type, so the
// boost::wrapexcept layer still shows through a parameter declared as the base.
Violation Read(const DataStoreReadTypeViolation& error) {
    Violation result;
    result.raised = true;
    result.dynamicType = &typeid(error);
    result.storeType = Get<StoreTypeInfo>(error);
    result.requestedType = Get<RequestedTypeInfo>(error);
    result.description = Get<Quorvex::DescriptionInfo>(error);
    result.callStack = Get<Quorvex::CallStackInfo>(error);
    // The location entries are attached by boost::throw_exception, not by the exception's own
    // constructor. Absent ones become "" or -1, which the checks in ExpectWellFormed refuse.
    result.function = Get<boost::throw_function>(error).value_or("");
    result.file = Get<boost::throw_file>(error).value_or("");
    result.line = Get<boost::throw_line>(error).value_or(-1);
    result.column = Get<boost::throw_column>(error).value_or(-1);
    return result;
}

// Runs `call` and turns a violation into plain data. Any other exception passes through, so the
// test framework reports it as a failure of the running test. Catching by reference matters: a
// catch by value would slice off the wrapper whose type Read records.
Violation Capture(const std::function<void()>& call) {
    try {
        call();
    } catch (const DataStoreReadTypeViolation& error) {
        return Read(error);
    }
    return {};
}

// The table is indexed by the enumerator's value, so its order has to follow the enum. Int at 3
// and String at 5 agree with the bytes that DiagnosticTextShowsKindsAsBytes expects.
const char* KindName(Type type) {
    static const char* const names[] = {"Object", "Array", "Bool", "Int", "Double", "String"};
    return names[static_cast<int>(type)];
}

// One non-empty store of every kind.
std::vector<DataStore> OneOfEachKind() {
    // The contents are chosen for the calls in Sites: the object has a member "k" and the array an
    // element 0, so finding, indexing and removing have something to work on. "k" holds an
    // integer, and the object comes first in the result; the thread test relies on both.
    DataStore object;
    object["k"] = DataStore(1);
    object["n"].Push(DataStore("x"));
    DataStore array;
    array.Push(DataStore(1));
    array.Push(DataStore("k"));
    return {object, array, DataStore(true), DataStore(42), DataStore(2.5), DataStore("text")};
}

// These are compared as whole strings. In Sites the write text belongs to the two Remove rows and
// the read text to the others.
constexpr const char* kRead = "Read type violation";
constexpr const char* kWrite = "Write type violation";

// Checks the full set of attached data for one violation. The ASSERT on `raised` comes first
// because it leaves this helper before the null dynamicType of an empty Violation would be
// dereferenced. An ASSERT ends the helper alone; the calling test carries on.
void ExpectWellFormed(const Violation& v, Type store, Type requested, const char* description,
                      const char* function) {
    ASSERT_TRUE(v.raised);
    // boost::throw_exception throws a wrapexcept around the type it is given, so this exact match
    // shows that the violation went through it and was not thrown bare or sliced on the way.
    EXPECT_EQ(*v.dynamicType, typeid(boost::wrapexcept<DataStoreReadTypeViolation>));
    // An empty optional compares unequal to any value, so missing information fails here without a
    // separate check.
    EXPECT_EQ(v.storeType, store);
    EXPECT_EQ(v.requestedType, requested);
    EXPECT_EQ(v.description, std::string(description));
    EXPECT_EQ(v.function, function);
    // The bare file name is expected, without a directory. Line and column are merely required to
    // be positive, so edits to the raising source don't break the tests.
    EXPECT_EQ(v.file, "DataStore.cpp");
    EXPECT_GT(v.line, 0);
    EXPECT_GT(v.column, 0);
    ASSERT_TRUE(v.callStack.has_value());
    // A captured stack, not a placeholder: numbered frames through the value model.
    EXPECT_NE(v.callStack->find(" 1# "), std::string::npos) << *v.callStack;
    // A qualified name can appear only if the frames were resolved to symbols; a list of bare
    // addresses would fail here.
    EXPECT_NE(v.callStack->find("Quorvex::Core::DataStore::"), std::string::npos) << *v.callStack;
}

// One way to provoke a violation. `requested` does double duty: it is the kind the violation must
// name, and the kind on which the call must succeed.
struct Site {
    const char* name;
    Type requested;
    const char* description;
    // The function that reports the raise, which need not be the one called: the const key
    // operators and the lookups with a default are expected to name "Find", the mutable key
    // operators "operator []".
    const char* function;
    std::function<void(DataStore&)> call;
};

const std::vector<Site>& Sites() {
    // The lambdas receive a mutable store, so std::as_const is what selects a const overload;
    // without it those rows would repeat the mutable ones. The lookups use the key "absent" so
    // that on an object they end in the default, whereas rows with "k" find a member.
    static const std::vector<Site> sites = {
        {"ToBool", Type::Bool, kRead, "ToBool",
         [](DataStore& s) { (void)std::as_const(s).ToBool(); }},
        {"ToInt", Type::Int, kRead, "ToInt", [](DataStore& s) { (void)std::as_const(s).ToInt(); }},
        {"ToDouble", Type::Double, kRead, "ToDouble",
         [](DataStore& s) { (void)std::as_const(s).ToDouble(); }},
        {"ToString", Type::String, kRead, "ToString",
         [](DataStore& s) { (void)std::as_const(s).ToString(); }},
        {"ToObject", Type::Object, kRead, "ToObject",
         [](DataStore& s) { (void)std::as_const(s).ToObject(); }},
        {"ToArray", Type::Array, kRead, "ToArray",
         [](DataStore& s) { (void)std::as_const(s).ToArray(); }},
        {"mutable ToObject", Type::Object, kRead, "ToObject",
         [](DataStore& s) { (void)s.ToObject(); }},
        {"mutable ToArray", Type::Array, kRead, "ToArray", [](DataStore& s) { (void)s.ToArray(); }},
        {"Find", Type::Object, kRead, "Find", [](DataStore& s) { (void)s.Find("k"); }},
        {"const Find", Type::Object, kRead, "Find",
         [](DataStore& s) { (void)std::as_const(s).Find("k"); }},
        {"const [std::string]", Type::Object, kRead, "Find",
         [](DataStore& s) { (void)std::as_const(s)[std::string("k")]; }},
        {"const [const char*]", Type::Object, kRead, "Find",
         [](DataStore& s) { (void)std::as_const(s)["k"]; }},
        {"const [std::string_view]", Type::Object, kRead, "Find",
         [](DataStore& s) { (void)std::as_const(s)[std::string_view("k")]; }},
        {"lookup bool", Type::Object, kRead, "Find", [](DataStore& s) { (void)s("absent", true); }},
        {"lookup long long", Type::Object, kRead, "Find",
         [](DataStore& s) { (void)s("absent", 1LL); }},
        {"lookup double", Type::Object, kRead, "Find",
         [](DataStore& s) { (void)s("absent", 1.0); }},
        {"lookup string", Type::Object, kRead, "Find",
         [](DataStore& s) { (void)s("absent", std::string("d")); }},
        {"lookup named string", Type::Object, kRead, "Find",
         [](DataStore& s) {
             // Passes a named string, while the row before passes a temporary, so that both value
             // categories go through overload resolution.
             const std::string fallback("d");
             (void)s("absent", fallback);
         }},
        {"[std::string]", Type::Object, kRead, "operator []",
         [](DataStore& s) { (void)s[std::string("k")]; }},
        {"[const char*]", Type::Object, kRead, "operator []", [](DataStore& s) { (void)s["k"]; }},
        {"[std::string_view]", Type::Object, kRead, "operator []",
         [](DataStore& s) { (void)s[std::string_view("k")]; }},
        {"[index]", Type::Array, kRead, "operator []", [](DataStore& s) { (void)s[0]; }},
        {"const [index]", Type::Array, kRead, "operator []",
         [](DataStore& s) { (void)std::as_const(s)[0]; }},
        {"Remove key", Type::Object, kWrite, "Remove", [](DataStore& s) { (void)s.Remove("k"); }},
        {"Remove index", Type::Array, kWrite, "Remove", [](DataStore& s) { s.Remove(0); }},
    };
    return sites;
}

// Pairs each site with the five kinds it does not accept: 25 sites times 5 kinds is 125
// violations.
TEST(TypeViolation, EverySiteRaisesWithItsInformationAndChangesNothing) {
    for (const Site& site : Sites()) {
        for (const DataStore& value : OneOfEachKind()) {
            if (value.GetType() == site.requested) continue;
            SCOPED_TRACE(testing::Message() << site.name << " on " << KindName(value.GetType()));
            // The site works on a copy, which leaves `value` as the reference for the comparisons
            // after the call.
            DataStore store(value);
            const Violation v = Capture([&] { site.call(store); });
            ExpectWellFormed(v, value.GetType(), site.requested, site.description, site.function);
            // The mutable operators could turn a store into the kind they need before raising.
            // Comparing the kind on its own names that fault plainly; the comparison by value then
            // covers the contents.
            EXPECT_EQ(store.GetType(), value.GetType());
            EXPECT_EQ(store, value);
        }
    }
}

// The counterpart of the test before: it shows that the violations there come from the kind of the
// store and not from the key, the index or the default that a site passes.
TEST(TypeViolation, SitesOfTheRequestedKindDoNotRaise) {
    for (const Site& site : Sites()) {
        for (const DataStore& value : OneOfEachKind()) {
            if (value.GetType() != site.requested) continue;
            SCOPED_TRACE(site.name);
            DataStore store(value);
            EXPECT_FALSE(Capture([&] { site.call(store); }).raised);
        }
    }
}

// Here the store is an object and "m" exists, so the search succeeds and the raise comes from
// converting the member. The expected function is therefore the conversion, such as "ToInt", and
// not "Find".
TEST(TypeViolation, LookupOfAMemberOfAnotherKindRaisesFromTheRead) {
    struct Lookup {
        Type kind;
        const char* function;
        std::function<void(const DataStore&)> call;
    };
    const Lookup lookups[] = {
        {Type::Bool, "ToBool", [](const DataStore& s) { (void)s("m", false); }},
        {Type::Int, "ToInt", [](const DataStore& s) { (void)s("m", 7); }},
        {Type::Double, "ToDouble", [](const DataStore& s) { (void)s("m", 0.5); }},
        {Type::String, "ToString", [](const DataStore& s) { (void)s("m", std::string("d")); }},
        {Type::String, "ToString",
         [](const DataStore& s) {
             const std::string fallback("d");
             (void)s("m", fallback);
         }},
    };
    for (const Lookup& lookup : lookups) {
        for (const DataStore& member : OneOfEachKind()) {
            if (member.GetType() == lookup.kind) continue;
            SCOPED_TRACE(testing::Message()
                         << lookup.function << " of " << KindName(member.GetType()));
            DataStore store;
            store["m"] = member;
            const DataStore before(store);
            const Violation v = Capture([&] { lookup.call(store); });
            // The store kind to expect is that of the member, not Object, which is the kind of the
            // store the lookup was called on.
            ExpectWellFormed(v, member.GetType(), lookup.kind, kRead, lookup.function);
            EXPECT_EQ(store, before);
        }
    }
    // The member "3" is a string: no default and no conversion saves the read.
    DataStore store;
    store["n"] = DataStore("3");
    ExpectWellFormed(Capture([&] { (void)store("n", 7); }), Type::String, Type::Int, kRead,
                     "ToInt");
}

// ToNumber accepts two kinds but can name just one as requested, and that is Double.
TEST(TypeViolation, ToNumberRaisesForAllButIntegersAndDoubles) {
    for (const DataStore& value : OneOfEachKind()) {
        SCOPED_TRACE(KindName(value.GetType()));
        const Violation v = Capture([&] { (void)value.ToNumber(); });
        if (value.GetType() == Type::Int || value.GetType() == Type::Double)
            EXPECT_FALSE(v.raised);
        else
            ExpectWellFormed(v, value.GetType(), Type::Double, kRead, "ToNumber");
    }
}

TEST(TypeViolation, ThreadsReadingOneStoreRaiseIndependently) {
    const std::vector<DataStore> stores = OneOfEachKind();
    // Sized before the threads start. Each thread appends to its own inner vector and the outer
    // one is not resized meanwhile, so no lock is needed.
    std::vector<std::vector<Violation>> seen(stores.size());
    std::vector<std::thread> threads;
    // The lambda takes `t` by value because the loop changes it while earlier threads are still
    // running.
    for (std::size_t t = 0; t < stores.size(); ++t)
        threads.emplace_back([&, t] {
            const DataStore& store = stores[t];
            for (int i = 0; i < 20; ++i) {
                // Results go in as pairs: even positions hold ToInt on the thread's own store, odd
                // ones the lookup on the shared object. Twenty rounds give 40 entries per thread.
                seen[t].push_back(Capture([&] { (void)store.ToInt(); }));
                // All threads read the same object here. Its "k" is an integer asked for as a
                // bool, so this call raises in every round.
                seen[t].push_back(Capture([&] { (void)stores[0]("k", true); }));
            }
        });
    // Joining comes before any look at `seen`; it also makes what the threads wrote visible to
    // this one.
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < stores.size(); ++t) {
        SCOPED_TRACE(KindName(stores[t].GetType()));
        for (std::size_t i = 0; i < seen[t].size(); i += 2) {
            if (stores[t].GetType() == Type::Int)
                EXPECT_FALSE(seen[t][i].raised);
            else
                ExpectWellFormed(seen[t][i], stores[t].GetType(), Type::Int, kRead, "ToInt");
            ExpectWellFormed(seen[t][i + 1], Type::Int, Type::Bool, kRead, "ToBool");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Catching

template <class Base>
class CaughtAs : public testing::Test {};

using Bases =
    testing::Types<DataStoreReadTypeViolation, DataStoreException, Quorvex::Core::CoreException,
                   Quorvex::Exception, std::exception, boost::exception>;
// Instantiates the test below once for each of the six types, from the violation itself up to the
// two unrelated roots std::exception and boost::exception.
TYPED_TEST_SUITE(CaughtAs, Bases);

TYPED_TEST(CaughtAs, AViolationIsCaughtByEachOfItsBases) {
    const DataStore store("text");
    bool caught = false;
    try {
        (void)store.ToInt();
    } catch (const TypeParam& error) {
        // If ToInt returned instead of raising, no handler would run at all; the check of this
        // flag after the try block is what catches that.
        caught = true;
        // Goes from the base back to the full type, which works from either root because the
        // object is polymorphic. The array violation is a sibling, so the same cast to it must
        // give null.
        const auto* violation = dynamic_cast<const DataStoreReadTypeViolation*>(&error);
        ASSERT_NE(violation, nullptr);
        EXPECT_EQ(dynamic_cast<const DataStoreArrayTypeViolation*>(&error), nullptr);
        const Violation v = Read(*violation);
        ExpectWellFormed(v, Type::String, Type::Int, kRead, "ToInt");
    } catch (...) {
        ADD_FAILURE() << "not caught as " << typeid(TypeParam).name();
    }
    EXPECT_TRUE(caught);
}

// Handlers are tried from top to bottom, so the types that must not match stand first. Reaching
// the last, empty handler is the passing outcome.
TEST(TypeViolation, IsNotTakenForAnotherException) {
    const DataStore store(2.5);
    try {
        (void)store.ToInt();
        ADD_FAILURE() << "no violation";
    } catch (const DataStoreArrayTypeViolation&) {
        ADD_FAILURE() << "caught as DataStoreArrayTypeViolation";
    } catch (const Quorvex::Core::JsonException&) {
        ADD_FAILURE() << "caught as JsonException";
    } catch (const Quorvex::Core::IOException&) {
        ADD_FAILURE() << "caught as IOException";
    } catch (const DataStoreReadTypeViolation&) {
    }
}

TEST(TypeViolation, WhatIsTheDefaultAndCopiesCarryTheSameInformation) {
    const DataStore store(2.5);
    try {
        (void)store.ToInt();
        FAIL() << "no violation";
    } catch (const boost::wrapexcept<DataStoreReadTypeViolation>& error) {
        // The standard leaves this text to the implementation, so it is compared with a plain
        // std::exception. The description travels as attached information and not through what().
        EXPECT_STREQ(error.what(), std::exception().what());

        const Violation original = Read(error);
        // Five ways to duplicate the exception follow: copying the wrapper, copying just the base
        // part, moving, copy assignment and move assignment. The move takes from `source` so that
        // `error` stays intact for the later lines.
        const boost::wrapexcept<DataStoreReadTypeViolation> wrapped(error);
        const DataStoreReadTypeViolation copied(error);
        DataStoreReadTypeViolation source(error);
        DataStoreReadTypeViolation moved(std::move(source));
        DataStoreReadTypeViolation assigned;
        assigned = copied;
        DataStoreReadTypeViolation moveAssigned;
        moveAssigned = DataStoreReadTypeViolation(error);
        // A braced list in a range-for needs one common element type. The casts turn pointers to
        // the wrapper and to non-const objects into that type. dynamicType is not compared, as the
        // sliced copies are no longer wrappers.
        for (const DataStoreReadTypeViolation* copy :
             {static_cast<const DataStoreReadTypeViolation*>(&wrapped), &copied,
              static_cast<const DataStoreReadTypeViolation*>(&moved),
              static_cast<const DataStoreReadTypeViolation*>(&assigned),
              static_cast<const DataStoreReadTypeViolation*>(&moveAssigned)}) {
            const Violation v = Read(*copy);
            EXPECT_EQ(v.storeType, original.storeType);
            EXPECT_EQ(v.requestedType, original.requestedType);
            EXPECT_EQ(v.description, original.description);
            EXPECT_EQ(v.callStack, original.callStack);
            EXPECT_EQ(v.function, original.function);
            EXPECT_EQ(v.line, original.line);
        }
    }
}

// A kind converts to a store, which prints as JSON; the kind itself must still not print, or the
// diagnostic text below would show it as an empty value.
template <class T, class = void>
struct Printable : std::false_type {};
// Chosen when the stream expression compiles for T; otherwise substitution fails quietly and the
// false primary template stays.
template <class T>
struct Printable<T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<T>())>>
    : std::true_type {};
// The DataStore half guards the trait itself: a Printable that was false for everything would
// satisfy the first half alone.
static_assert(!Printable<Type>::value && Printable<DataStore>::value);

// Without a stream operator, Boost prints an attached value as its type, size and bytes. String is
// 5 and Int is 3 in a four-byte enum, giving 05 00 00 00 and 03 00 00 00 with the low byte first.
TEST(TypeViolation, DiagnosticTextShowsKindsAsBytes) {
    const DataStore store("text");
    try {
        (void)store.ToInt();
        FAIL() << "no violation";
    } catch (const boost::exception& error) {
        const std::string text = boost::diagnostic_information(error);
        EXPECT_NE(text.find("[Quorvex::Core::StoreType*] = [ type: Quorvex::Core::DataStore::Type, "
                            "size: 4, dump: 05 00 00 00 ]\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("dump: 03 00 00 00 ]\n"), std::string::npos) << text;
        EXPECT_NE(text.find("[Quorvex::TagDescription*] = Read type violation\n"),
                  std::string::npos)
            << text;
    }
}

// Information arrives with operator<< and with boost::throw_exception at the raise site, so an
// object that went through neither has null for each entry.
TEST(TypeViolation, DefaultConstructedCarriesNothing) {
    const DataStoreReadTypeViolation empty;
    EXPECT_EQ(boost::get_error_info<StoreTypeInfo>(empty), nullptr);
    EXPECT_EQ(boost::get_error_info<Quorvex::DescriptionInfo>(empty), nullptr);
    EXPECT_EQ(boost::get_error_info<boost::throw_function>(empty), nullptr);
    EXPECT_STREQ(empty.what(), std::exception().what());
}

// The test raises this type itself. The handler for the sibling stands first, to show that the two
// don't match each other, and the information is then read through the CoreException base.
TEST(TypeViolation, CallersCanRaiseTheArrayViolation) {
    try {
        boost::throw_exception(DataStoreArrayTypeViolation()
                                   << StoreTypeInfo(Type::Object) << RequestedTypeInfo(Type::Array),
                               BOOST_CURRENT_LOCATION);
    } catch (const DataStoreReadTypeViolation&) {
        ADD_FAILURE() << "caught as DataStoreReadTypeViolation";
    } catch (const Quorvex::Core::CoreException& error) {
        ASSERT_NE(dynamic_cast<const DataStoreArrayTypeViolation*>(&error), nullptr);
        EXPECT_NE(dynamic_cast<const DataStoreException*>(&error), nullptr);
        EXPECT_EQ(Get<StoreTypeInfo>(error), Type::Object);
        EXPECT_EQ(Get<RequestedTypeInfo>(error), Type::Array);
    }
}

}  // namespace
