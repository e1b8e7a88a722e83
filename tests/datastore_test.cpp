// The value model: construction, copying and moving, equality, typed reads, object members and
// array elements. Type violations are covered in violation_test.cpp.

#include <Quorvex/Core/DataStore.h>

#include "SmallStack.h"
#include "Trees.h"

#include <gtest/gtest.h>

#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using Quorvex::Core::DataStore;
using Type = DataStore::Type;
using zeltest::Arr;
using zeltest::Obj;

constexpr double kInf = std::numeric_limits<double>::infinity();
// std::nan is not a constant expression in the standard, so this is a plain const. It compares
// unequal to everything, itself included, so where a NaN has to be recognised the tests compare
// its bits.
const double kNaN = std::nan("");

std::uint64_t Bits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// {"k": 1, "n": [true, "x"]}
DataStore SampleObject() {
    DataStore store;
    store.Insert("k", DataStore(1));
    // The first subscript creates "n" as an empty object and the Push turns it into an array, so
    // the member needs no explicit kind. The second Push then appends to that array.
    store["n"].Push(DataStore(true));
    store["n"].Push(DataStore("x"));
    return store;
}

// [1, "x", {}]
DataStore SampleArray() {
    DataStore store(Type::Array);
    store.Push(DataStore(1));
    store.Push(DataStore("x"));
    store.Push(DataStore());
    return store;
}

// One non-empty store of every kind.
std::vector<DataStore> OneOfEachKind() {
    // Braced elements are copied into the vector, so each store in the result has already been
    // through the copy constructor once. The vector is returned by value, and a range-for over the
    // call keeps it alive for the whole loop.
    return {SampleObject(), SampleArray(),  DataStore(true),
            DataStore(42),  DataStore(2.5), DataStore("text")};
}

// ---------------------------------------------------------------------------------------------
// Construction

TEST(DataStoreConstruction, EachConstructorGivesItsKindAndValue) {
    EXPECT_EQ(DataStore().GetType(), Type::Object);
    EXPECT_TRUE(DataStore().ToObject().empty());

    EXPECT_EQ(DataStore(true).GetType(), Type::Bool);
    EXPECT_TRUE(DataStore(true).ToBool());
    EXPECT_FALSE(DataStore(false).ToBool());

    EXPECT_EQ(DataStore(-7LL).GetType(), Type::Int);
    EXPECT_EQ(DataStore(-7LL).ToInt(), -7);
    // The lowest value has no positive counterpart in 64 bits, so a conversion that went through
    // the magnitude would show here.
    EXPECT_EQ(DataStore(std::numeric_limits<long long>::min()).ToInt(),
              std::numeric_limits<long long>::min());

    EXPECT_EQ(DataStore(2.5).GetType(), Type::Double);
    EXPECT_EQ(DataStore(2.5).ToDouble(), 2.5);

    EXPECT_EQ(DataStore("abc").GetType(), Type::String);
    EXPECT_EQ(DataStore("abc").ToString(), "abc");
    EXPECT_EQ(DataStore(std::string("abc")).ToString(), "abc");

    DataStore::ObjectMap members;
    members.emplace("a", DataStore(1));
    // Const, so that the subscript three lines down is the overload that looks a member up and
    // throws when it is absent. The non-const one would create "a" and hide a map that was not
    // taken over.
    const DataStore object(members);
    EXPECT_EQ(object.GetType(), Type::Object);
    EXPECT_EQ(object.ToObject().size(), 1u);
    EXPECT_EQ(object["a"], DataStore(1));

    const DataStore array(DataStore::ArrayVector{DataStore(1), DataStore("b")});
    EXPECT_EQ(array.GetType(), Type::Array);
    // An ASSERT, because the next line reads element 1 and has nothing to compare in a shorter
    // array.
    ASSERT_EQ(array.ToArray().size(), 2u);
    EXPECT_EQ(array[1], DataStore("b"));
}

TEST(DataStoreConstruction, DoublesAreStoredBitForBit) {
    // 5e-324 is the smallest positive subnormal and would become 0.0 if it were flushed. The zeros
    // and the NaNs come with both signs because the sign bit has to survive too, and == would not
    // notice its loss on a zero.
    for (double value : {-0.0, 0.0, 5e-324, kInf, -kInf, kNaN, -kNaN, 0.1}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(Bits(DataStore(value).ToDouble()), Bits(value));
    }
}

TEST(DataStoreConstruction, OtherIntegerWidthsKeepTheirValueOrBits) {
    EXPECT_EQ(DataStore(-1).ToInt(), -1);  // int, sign-extended
    // An unsigned 32-bit value must be widened with zeros: 0xFFFFFFFF reads back as 4294967295.
    // Passing through a signed int on the way would give -1.
    EXPECT_EQ(DataStore(std::uint32_t{0xFFFFFFFFu}).ToInt(), 0xFFFFFFFFLL);
    // From 2^63 upwards an unsigned value does not fit a signed 64-bit integer, so the bits are
    // kept instead of the value. The lone top bit reads as the lowest long long, and 64 set bits
    // on the next line read as -1.
    EXPECT_EQ(DataStore(std::uint64_t{1} << 63).ToInt(), std::numeric_limits<long long>::min());
    EXPECT_EQ(DataStore(~std::uint64_t{0}).ToInt(), -1);
}

TEST(DataStoreConstruction, CharPointerStopsAtZeroByteStringKeepsAllBytes) {
    // The second byte is zero, so reading through the pointer ends after "a". The std::string
    // below is given the length 3 and holds 'a', 0, 'b'.
    const char bytes[] = {'a', '\0', 'b', '\0'};
    const DataStore fromPointer(bytes);
    const DataStore fromString(std::string(bytes, 3));
    EXPECT_EQ(fromPointer.ToString(), "a");
    EXPECT_EQ(fromString.ToString(), std::string(bytes, 3));
    EXPECT_NE(fromPointer, fromString);
}

TEST(DataStoreConstruction, NullCharPointerIsRejected) {
    // A variable of type const char*, since a bare nullptr has a type of its own and need not
    // choose the same constructor.
    const char* none = nullptr;
    // The braces matter. EXPECT_THROW uses its argument as a statement, and there DataStore(none);
    // would declare a default-constructed variable named none and throw nothing.
    EXPECT_THROW(DataStore{none}, std::invalid_argument);
}

TEST(DataStoreConstruction, FromKindGivesTheEmptyValueOfThatKind) {
    EXPECT_EQ(DataStore(Type::Object), DataStore());
    EXPECT_EQ(DataStore(Type::Array), DataStore(DataStore::ArrayVector{}));
    EXPECT_EQ(DataStore(Type::Bool), DataStore(false));
    EXPECT_EQ(DataStore(Type::Int), DataStore(0));
    // The sign of the zero is checked through the bits because equality cannot see it: the next
    // line shows the same store equal to -0.0.
    EXPECT_EQ(Bits(DataStore(Type::Double).ToDouble()), Bits(+0.0));
    EXPECT_EQ(DataStore(Type::Double), DataStore(-0.0));
    EXPECT_EQ(DataStore(Type::String), DataStore(""));
    // A string without characters is still a value. IsEmpty is about containers, so it stays false
    // here.
    EXPECT_FALSE(DataStore(Type::String).IsEmpty());
}

// A kind converts to its empty value wherever a store is expected.
static_assert(std::is_convertible_v<Type, DataStore>);

TEST(DataStoreConstruction, KindConvertsImplicitly) {
    DataStore root(Type::Array);
    // Push takes a store, so the kind is first converted to a temporary store holding that kind's
    // empty value. The array therefore gains an empty array and then the integer 0, not two kind
    // numbers.
    root.Push(Type::Array);
    root.Push(Type::Int);
    // Copy-initialisation compiles only with a converting constructor that is not explicit.
    DataStore text = Type::String;
    EXPECT_EQ(root, DataStore(DataStore::ArrayVector{DataStore(Type::Array), DataStore(0)}));
    EXPECT_EQ(text, DataStore(""));
}

TEST(DataStoreConstruction, KindNumberOutsideTheEnumerationIsRejected) {
    // Six kinds appear in these tests. If they are numbered from 0, then -1 and 6 are the nearest
    // numbers on either side, and 1000 lies well away from them.
    for (int number : {-1, 6, 1000}) {
        SCOPED_TRACE(number);
        try {
            // A try block instead of EXPECT_THROW, because the caught object itself is examined in
            // the handler.
            DataStore store(static_cast<Type>(number));
            // ADD_FAILURE records the failure without leaving the test, so the remaining numbers
            // are still tried.
            ADD_FAILURE() << "accepted kind number " << number;
        } catch (const std::invalid_argument& error) {
            // Raised like every library error, with a throw location.
            EXPECT_NE(dynamic_cast<const boost::exception*>(&error), nullptr);
        }
    }
}

// Each source is changed after the store was made from it, or the copy is changed after copying.
// Storage shared between the two would carry the change across.
TEST(DataStoreConstruction, CopiesAreDeepAndIndependent) {
    DataStore::ObjectMap members;
    members.emplace("a", DataStore(1));
    const DataStore fromMap(members);
    members["a"] = DataStore(2);
    EXPECT_EQ(fromMap["a"], DataStore(1));

    DataStore::ArrayVector elements{DataStore(1)};
    const DataStore fromVector(elements);
    elements[0] = DataStore(2);
    EXPECT_EQ(fromVector[0], DataStore(1));

    const DataStore original = SampleObject();
    DataStore copy(original);
    EXPECT_EQ(copy, original);
    // This change is two levels down. A copy that duplicated just the top map and shared the
    // nested array would alter the original here.
    copy["n"].Push(DataStore(3));
    copy["new"] = DataStore(1);
    // Compared with a freshly built sample, since comparing with the changed copy could not show
    // which of the two had moved.
    EXPECT_EQ(original, SampleObject());
    EXPECT_NE(copy, original);
}

// ---------------------------------------------------------------------------------------------
// Moving and assignment

TEST(DataStoreMove, MoveConstructorLeavesSourceItsKindEmptiedOrValued) {
    // A moved-from store is read on purpose in this test: its state is part of the contract.
    // Strings and containers hand their content over and stay behind empty in their own kind,
    // while scalars keep their value, so 42 leaves 42.
    struct Case {
        DataStore source;
        DataStore leftBehind;
    };
    const Case cases[] = {
        {DataStore("abc"), DataStore("")},       {SampleObject(), DataStore()},
        {SampleArray(), DataStore(Type::Array)}, {DataStore(true), DataStore(true)},
        {DataStore(42), DataStore(42)},          {DataStore(2.5), DataStore(2.5)},
    };
    for (const Case& c : cases) {
        // The cases are const and are needed again for the comparisons, so the move is made from a
        // copy.
        DataStore source(c.source);
        const DataStore taken(std::move(source));
        EXPECT_EQ(taken, c.source);
        EXPECT_EQ(source.GetType(), c.source.GetType());
        EXPECT_EQ(source, c.leftBehind);
    }
}

// Differs from move construction: whatever kind the source had, it ends as an empty object. After
// target = std::move(source) with 42 in the source, the source is {} and no longer an integer.
TEST(DataStoreMove, MoveAssignmentLeavesSourceAnEmptyObject) {
    // Targets with children take another path than a scalar one.
    for (const DataStore& old : {DataStore("old"), SampleObject(), SampleArray()}) {
        for (const DataStore& value : OneOfEachKind()) {
            DataStore source(value);
            DataStore target(old);
            target = std::move(source);
            EXPECT_EQ(target, value);
            EXPECT_EQ(source.GetType(), Type::Object);
            EXPECT_TRUE(source.IsEmpty());
        }
    }
}

TEST(DataStoreMove, CopyAssignmentReplacesTheValue) {
    for (const DataStore& value : OneOfEachKind()) {
        // The target starts with children, so the assignment has to give up an old array before or
        // after it takes the new value. When the value is itself an array, the old three elements
        // must not remain in front.
        DataStore target = SampleArray();
        target = value;
        EXPECT_EQ(target, value);
        EXPECT_EQ(target.GetType(), value.GetType());
    }
}

TEST(DataStoreMove, SelfAssignmentChangesNothing) {
    for (const DataStore& value : OneOfEachKind()) {
        DataStore store(value);
        // The reference keeps compilers from recognising and warning about a self-assignment,
        // while both names still denote one object.
        DataStore& alias = store;
        store = alias;
        EXPECT_EQ(store, value);
        // Self-move has to be told apart from an ordinary move, which would leave the source, and
        // with it the store itself, an empty object.
        store = std::move(alias);
        EXPECT_EQ(store, value);
    }
}

TEST(DataStoreMove, AssignmentFromOwnMember) {
    // The source lives inside the payload that the assignment replaces.
    DataStore copied = SampleObject();
    // The value has to be taken over before the old payload is released. Destroying the object
    // first would destroy "n" with it, and the assignment would then read a dead member.
    copied = copied["n"];
    // The subscript refers into a temporary sample, which lives until the end of the full
    // expression and so until the comparison is done. Such a reference must not be kept beyond
    // that.
    EXPECT_EQ(copied, SampleObject()["n"]);

    DataStore moved = SampleObject();
    moved = std::move(moved["n"]);
    EXPECT_EQ(moved, SampleObject()["n"]);

    DataStore element = SampleArray();
    element = std::move(element[1]);
    EXPECT_EQ(element, DataStore("x"));
}

// std::vector moves its elements when it grows if their move constructor cannot throw. Otherwise
// it copies the ones that can be copied, which for stores would mean a deep copy of each tree.
static_assert(std::is_nothrow_move_constructible_v<DataStore>);
static_assert(std::is_nothrow_move_assignable_v<DataStore>);
// The operands are unevaluated, so just the promise is checked. Because comparison is noexcept, a
// failure inside it, such as running out of memory, cannot reach the caller as an exception.
static_assert(noexcept(std::declval<const DataStore&>() == std::declval<const DataStore&>()));
static_assert(noexcept(std::declval<const DataStore&>().IsEmpty()));

// Destroying, clearing or replacing a tree far deeper than the stack allows to recurse through.
TEST(DataStoreMove, DeepTreesAreReleasedWithoutRecursion) {
    constexpr int kDepth = 100000;
    auto deep = [] {
        DataStore root;
        // Points into the growing tree. That is sound because each container on the way gets a
        // single child, so no later Push makes an array move the element the pointer stands on.
        DataStore* node = &root;
        for (int i = 0; i < kDepth; ++i) node = i % 2 ? &node->Push(DataStore()) : &(*node)["k"];
        *node = DataStore("leaf");
        return root;
    };
    { DataStore destroyed = deep(); }
    DataStore cleared = deep();
    cleared.Clear();
    EXPECT_EQ(cleared, DataStore());
    DataStore replaced = deep();
    replaced = DataStore(1);
    EXPECT_EQ(replaced, DataStore(1));
    DataStore pruned = deep();
    // Step 0 of the builder takes the "k" branch, so the root is an object with that one member.
    // Removing it has to release the 99,999 levels below and leaves an empty object.
    pruned.Remove("k");
    EXPECT_TRUE(pruned.IsEmpty());
}

// A chain of `depth` arrays of one element each or objects of one member "k", ending in `leaf`.
DataStore Chain(int depth, Type kind, const DataStore& leaf) {
    DataStore root(kind);
    // Each new node starts as an empty object and takes its kind from the next step, as Push turns
    // it into an array. With depth 2, Type::Array and the leaf 1 the result goes from [] through
    // [{}] and [[{}]] to [[1]]. The leaf is copied in last.
    DataStore* node = &root;
    for (int i = 0; i < depth; ++i)
        node = kind == Type::Array ? &node->Push(DataStore()) : &(*node)["k"];
    *node = leaf;
    return root;
}

// Walks down by "k" or by index 0 until it meets a scalar or an empty container. The test for
// emptiness has to come first: on an empty object the subscript would create "k", and on an empty
// array it would throw. It is meant for trees built by Chain, as a filled object without "k" would
// gain one.
DataStore& Bottom(DataStore& root) {
    DataStore* node = &root;
    while (!node->IsEmpty() && (node->GetType() == Type::Object || node->GetType() == Type::Array))
        node = node->GetType() == Type::Object ? &(*node)["k"] : &(*node)[0];
    return *node;
}

// Copying, assigning and comparing recurse only so deep; past that depth they must go on without
// the stack, here with only 1 MiB of it.
TEST(DataStoreDeep, MillionLevelTreesCopyAssignAndCompare) {
    constexpr int kDepth = 1000000;
    for (Type kind : {Type::Array, Type::Object}) {  // each kind must count its own levels
        SCOPED_TRACE(static_cast<int>(kind));
        zeltest::OnSmallStack([kind] {
            // The trees are local to the lambda, so building them and releasing them at its end
            // must get by on the small stack as well.
            const DataStore original = Chain(kDepth, kind, DataStore("leaf"));
            DataStore copy(original);
            // EXPECT_TRUE on the comparison, since EXPECT_EQ would print both trees, a million
            // levels each, on failure.
            EXPECT_TRUE(copy == original);
            EXPECT_FALSE(copy != original);

            // The difference sits at the last level, so the comparison finds it only by going all
            // the way down.
            Bottom(copy) = DataStore("other");
            EXPECT_FALSE(copy == original);
            EXPECT_EQ(Bottom(const_cast<DataStore&>(original)), DataStore("leaf"));  // not shared
            Bottom(copy) = DataStore(Type::Array);  // a kind difference at the bottom
            EXPECT_FALSE(original == copy);

            DataStore assigned = SampleObject();
            assigned = original;
            EXPECT_TRUE(assigned == original);
            // Push turns the string at the bottom into the array [1], so the two trees agree until
            // a string meets an array.
            Bottom(assigned).Push(DataStore(1));  // one level deeper than the original
            EXPECT_FALSE(assigned == original);

            if (kind == Type::Object) {  // the same leaf under another name
                DataStore renamed(original);
                // Stops at the object whose "k" is no longer an object, which is the parent of the
                // leaf. Find cannot return null on the way because each level of this chain has
                // "k".
                DataStore* parent = &renamed;
                while (parent->Find("k")->GetType() == Type::Object) parent = parent->Find("k");
                parent->Remove("k");
                parent->Insert("j", DataStore("leaf"));
                EXPECT_FALSE(renamed == original);
            }
        });
    }
}

// Past the recursion limit, every sibling, name and kind has to reach the copy as well. Each
// level holds siblings on both sides of the one that goes deeper:
// {"a": [1, "x", {}], "m": [i, <next level>, {"k": 1, ...}], "z": i}.
DataStore Wide(int depth) {
    DataStore root;
    // Even steps fill an object and go on in "m", odd steps turn that member into an array and go
    // on in its element 1. For depth 2 the result is {"a": [1, "x", {}], "m": [1, {}, {"k": 1,
    // "n": [true, "x"]}], "z": 0}.
    DataStore* node = &root;
    for (int i = 0; i < depth; ++i) {
        if (i % 2 == 0) {
            (*node)["a"] = SampleArray();
            (*node)["z"] = DataStore(i);
            node = &(*node)["m"];
        } else {
            node->Push(DataStore(i));
            node->Push(DataStore());
            node->Push(SampleObject());
            // The pointer is taken after the third Push, since an append may move the elements of
            // an array and would leave an earlier pointer dangling.
            node = &(*node)[1];
        }
    }
    return root;
}

// Past the recursion limit the comparison goes on from a work list, which must compare sizes
// too: a longer innermost container is not equal to its prefix, whichever side it is on.
TEST(DataStoreDeep, InnermostContainersPastTheRecursionLimitCompareTheirSizes) {
    // The shorter container is a true prefix of the longer one, so each pair of children that can
    // be matched is equal and the size alone tells them apart.
    const std::pair<DataStore, DataStore> innermost[] = {
        {Arr({DataStore(1)}), Arr({DataStore(1), DataStore(2)})},
        {Obj({{"a", DataStore(1)}}), Obj({{"a", DataStore(1)}, {"b", DataStore(2)}})},
    };
    for (const auto& [shorter, longer] : innermost) {
        for (Type kind : {Type::Array, Type::Object}) {
            const DataStore one = Chain(300, kind, shorter);
            const DataStore two = Chain(300, kind, longer);
            EXPECT_FALSE(one == two) << shorter << " " << longer;
            EXPECT_FALSE(two == one) << shorter << " " << longer;
            // The counterpart to the two checks above: without it, a comparison that found
            // everything unequal past the limit would pass.
            EXPECT_TRUE(one == Chain(300, kind, shorter));
        }
    }
}

TEST(DataStoreDeep, WideTreesPastTheRecursionLimitCopyWhole) {
    constexpr int kDepth = 1200;
    const DataStore original = Wide(kDepth);
    DataStore copy(original);
    EXPECT_EQ(copy, Wide(kDepth));
    // The target has children of its own, so the assignment also has to replace them and not add
    // to them.
    DataStore assigned = SampleArray();
    assigned = original;
    EXPECT_EQ(assigned, Wide(kDepth));
    // The extra step fills the innermost empty object, so the two trees differ nowhere above that
    // point.
    EXPECT_NE(Wide(kDepth), Wide(kDepth + 1));

    // A change to one sibling deep down is seen from either side.
    DataStore* node = &copy;
    // Follows the same alternation as Wide. The last step, i = 999, is odd and takes element 1 of
    // an array, which step 1000 of the builder filled with "a", "m" and "z". That is the object
    // the next lines expect, and it exists because 1000 is less than kDepth.
    for (int i = 0; i < 1000; ++i) node = i % 2 ? &(*node)[1] : &(*node)["m"];
    ASSERT_EQ(node->GetType(), Type::Object);
    (*node)["a"][1] = DataStore("y");
    EXPECT_NE(copy, original);
    EXPECT_NE(original, copy);
}

std::string LargeObjectKey(int i) {
    // Even numbers give short names such as "m0", odd ones names of 25 characters or more, too
    // long for the small buffer of the common string implementations. As digits sort before 'e',
    // the short names come before the long ones in the map, whatever the numbers.
    return (i % 2 ? "member-with-a-long-name-" : "m") + std::to_string(i);
}

// A large object built in one of several orders, so that its map takes different shapes (the
// last order removes every third member again), with values of every kind and, past 1,024
// members, a large object of its own.
DataStore LargeObject(int size, int order) {
    std::vector<int> keys(size);
    std::iota(keys.begin(), keys.end(), 0);
    if (order == 1) std::reverse(keys.begin(), keys.end());
    // The seed depends on the arguments alone, so two calls with the same arguments in one run
    // give the same shuffle. The tests rely on this when they build an object a second time to
    // compare with.
    if (order >= 2) std::shuffle(keys.begin(), keys.end(), std::mt19937(size * 7 + order));
    DataStore object;
    for (int i : keys) {
        const std::string key = LargeObjectKey(i);
        DataStore values[] = {DataStore(i),
                              DataStore("a string too long for the small buffer " + key),
                              DataStore(key),
                              DataStore(i * 0.5),
                              Obj({{"x", DataStore(i)}, {"y", Arr({DataStore(key)})}}),
                              i % 3 ? DataStore(Type::Array) : DataStore(""),
                              DataStore(i % 2 == 0)};
        // Seven values are made and one is taken by i % 7, so neighbouring numbers have different
        // kinds. Position 5 gives an empty array for i = 5, but an empty string for i = 12, which
        // is divisible by 3.
        object.Insert(key, std::move(values[i % 7]));
    }
    if (order == 3)
        for (int i = 0; i < size; i += 3) object.Remove(LargeObjectKey(i));
    // Halving ends the recursion. A size of 5001 holds one of 2500, that holds one of 1250, and
    // that holds one of 625, which is not above 1024 and gets no nested object. The order changes
    // with each level, so the inner maps are built differently from the outer ones.
    if (size > 1024) object.Insert("nested", LargeObject(size / 2, (order + 1) % 4));
    return object;
}

// Keys in order both ways, and (with libstdc++) each node of the copy's map of its source's
// colour and children, pointing back to its parent: wrong links or colours compare equal and
// break the map only when it is changed.
void ExpectSameMap(const DataStore::ObjectMap& copy, const DataStore::ObjectMap& source) {
    // Compares names alone; the callers check the values with == beforehand.
    auto sameKey = [](const auto& a, const auto& b) { return a.first == b.first; };
    // An ASSERT, so that the function returns on a size mismatch. The loop below advances both
    // iterators together and tests just one of them for the end.
    ASSERT_EQ(copy.size(), source.size());
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), source.begin(), source.end(), sameKey));
    // Going backwards follows the links to predecessors and the rightmost node, which the forward
    // pass does not depend on.
    EXPECT_TRUE(std::equal(copy.rbegin(), copy.rend(), source.rbegin(), source.rend(), sameKey));
#if defined(__GLIBCXX__)
    // In libstdc++ the end iterator stands on the header node, whose parent link points to the
    // root. Comparing against it is how the root is recognised below.
    const std::_Rb_tree_node_base* header = copy.end()._M_node;
    for (auto i = copy.begin(), j = source.begin(); i != copy.end(); ++i, ++j) {
        const std::_Rb_tree_node_base *a = i._M_node, *b = j._M_node;
        EXPECT_EQ(a->_M_color, b->_M_color) << i->first;
        EXPECT_EQ(a->_M_left == nullptr, b->_M_left == nullptr) << i->first;
        EXPECT_EQ(a->_M_right == nullptr, b->_M_right == nullptr) << i->first;
        const std::_Rb_tree_node_base* parent = a->_M_parent;
        // The root is the one node whose parent is the header, and the header must point back to
        // it. Any other node has to be the left or right child of the node it calls its parent.
        EXPECT_TRUE(parent == header ? header->_M_parent == a
                                     : parent->_M_left == a || parent->_M_right == a)
            << i->first;
    }
#endif
}

// Large objects are copied by code of their own: alone, inside a smaller one, and past the
// recursion limit, where their members that hold children are filled in from the work list.
TEST(DataStoreCopy, LargeObjectsCopyWithTheirShapeAndStayApart) {
    // The sizes lie just below, at and just above 1,024, where the copy is expected to change its
    // method, and well beyond it. Above 1,024 the object also contains a nested one.
    for (int size : {1023, 1024, 1025, 2100, 5001}) {
        for (int order = 0; order < 4; ++order) {
            SCOPED_TRACE(std::to_string(size) + " order " + std::to_string(order));
            const DataStore source = LargeObject(size, order);
            const DataStore alone(source);
            const DataStore inside(Obj({{"large", source}}));
            // The source is put at the bottom of 300 arrays, and the next line copies that whole
            // chain, so the copy under inspection is the one made past the recursion limit.
            const DataStore chained = Chain(300, Type::Array, source);
            const DataStore deep(chained);
            const DataStore* bottom = &deep;
            for (int i = 0; i < 300; ++i) bottom = &(*bottom)[0];
            for (const DataStore* copy : {&alone, &inside["large"], bottom}) {
                EXPECT_EQ(*copy, source);
                ExpectSameMap(copy->ToObject(), source.ToObject());
                if (size > 1024)
                    ExpectSameMap((*copy)["nested"].ToObject(), source["nested"].ToObject());
            }

            // The copy is a map of its own, which takes changes in order.
            DataStore changed(source);
            // Every second member is erased, starting with the second one: of five, the first,
            // third and fifth stay. Erasing makes the tree rebalance through the copied links and
            // colours, which reading alone never exercises. The loop continues from the iterator
            // erase returns, as the old one is no longer valid.
            DataStore::ObjectMap& members = changed.ToObject();
            bool drop = false;
            for (auto i = members.begin(); i != members.end(); drop = !drop)
                i = drop ? members.erase(i) : std::next(i);
            for (int i = 0; i < size; ++i)
                members.emplace("added " + std::to_string(i), DataStore(i));
            // Of n members (n + 1) / 2 stay, and `size` new ones join them. None of the new names
            // can clash, because they begin with 'a' and the old ones with 'm' or 'n'. For 1,023
            // members in order 0 that makes 512 + 1,023 = 1,535.
            EXPECT_EQ(members.size(), (source.ToObject().size() + 1) / 2 + size);
            EXPECT_TRUE(
                std::is_sorted(members.begin(), members.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
            members.begin()->second = DataStore("changed");
            // Built anew from the same arguments, because the source has to be shown unaffected by
            // the erasing, adding and overwriting done to its copy.
            EXPECT_EQ(source, LargeObject(size, order));
        }
    }
}

// Inserted level by level of the search tree over them, keys make a perfect tree, whose lowest
// level holds (size + 1) / 2 nodes: the most a clone ever has waiting at once.
TEST(DataStoreCopy, AMapWhoseLowestLevelIsFullCopiesWhole) {
    constexpr int kLevels = 12;
    DataStore source;
    for (int level = 0; level < kLevels; ++level) {
        for (int j = 0; j < (1 << level); ++j) {
            // Gives the keys of a level from left to right. With 12 levels, level 0 yields 2048,
            // level 1 yields 1024 and 3072, and the last level yields the odd numbers from 1 to
            // 4095. Adding 10000 below keeps the names five digits long, so that they sort as
            // their numbers do.
            const int i = (2 * j + 1) * (1 << (kLevels - 1 - level));
            source.Insert("k" + std::to_string(10000 + i), DataStore(i));
        }
    }
    const DataStore copy(source);
    EXPECT_EQ(copy, source);
    ExpectSameMap(copy.ToObject(), source.ToObject());
}

// ---------------------------------------------------------------------------------------------
// Equality

TEST(DataStoreEquality, DifferentKindsAreNeverEqual) {
    const std::vector<DataStore> empties = {DataStore(Type::Object), DataStore(Type::Array),
                                            DataStore(Type::Bool),   DataStore(Type::Int),
                                            DataStore(Type::Double), DataStore(Type::String)};
    for (std::size_t i = 0; i < empties.size(); ++i)
        for (std::size_t j = 0; j < empties.size(); ++j) {
            SCOPED_TRACE(testing::Message() << i << " vs " << j);
            // Both loops cover the full range, so each pair is compared in both orders, and the
            // diagonal confirms that a kind's empty value equals itself.
            EXPECT_EQ(empties[i] == empties[j], i == j);
            EXPECT_EQ(empties[i] != empties[j], i != j);
        }
    // No conversion between kinds takes place, not even between numbers of the same value.
    EXPECT_NE(DataStore(1), DataStore(1.0));
    EXPECT_NE(DataStore(true), DataStore(1));
    EXPECT_NE(DataStore("1"), DataStore(1));
}

// `steps` doubles below `x`.
double Down(double x, int steps) {
    // Stepping towards zero goes down for positive x, which is how the cases use it; a negative x
    // would go up.
    for (int i = 0; i < steps; ++i) x = std::nextafter(x, 0.0);
    return x;
}

TEST(DataStoreEquality, DoubleTolerance) {
    constexpr double kMax = std::numeric_limits<double>::max();
    // With e = 2^-52, up2 differs from 1 by 2e and up3 by 3e. The cases fit the rule |x - y| <= e
    // * (|x| + |y|): for up2 the bound is slightly above 2e and holds, for up3 it is still close
    // to 2e and does not.
    const double one = 1.0;
    const double up1 = std::nextafter(one, 2.0);
    const double up2 = std::nextafter(up1, 2.0);
    const double up3 = std::nextafter(up2, 2.0);
    // Where |x| + |y| is below this value, two doubles count as equal whatever their ratio. The
    // largest double below it therefore equals 0.0, while the floor itself does not.
    const double floor = std::ldexp(1.0, -1021);
    struct Case {
        double x, y;
        bool equal;
    };
    const Case cases[] = {
        {0.1 + 0.2, 0.3, true},
        {one, up1, true},
        {one, up2, true},
        {one, up3, false},
        {one, 1.0000001, false},
        {1e300, 1e300 * (1 + 0x1p-52), true},
        {-2.5, 2.5, false},
        {0.0, -0.0, true},
        {1e-308, 2e-308, true},  // magnitudes add up to less than 2^-1021
        {-1e-308, 1e-308, true},
        {std::nextafter(floor, 0.0), 0.0, true},
        {floor, 0.0, false},  // at the floor the relative rule applies again
        {floor, std::nextafter(floor, 1.0), true},
        {5e-324, 0.0, true},
        {0x1.7ffffffffffffp+0, 0x1.8000000000002p+0, true},        // exactly at the bound
        {0x1.7ffffffffffffp+1023, 0x1.8000000000002p+1023, true},  // there, where |x|+|y| overflows
        // Where |x| + |y| overflows, the same rule still holds.
        {1e308, -1e308, false},
        {9e307, 9.1e307, false},
        {kMax, -kMax, false},
        {kMax, std::nextafter(kMax, 0.0), true},
        {kMax, Down(kMax, 3), true},
        {kMax, Down(kMax, 4), false},
        {-kMax, -Down(kMax, 4), false},
    };
    for (const Case& c : cases) {
        // Printed in hexadecimal, because the default six digits would show 1 and its next
        // neighbours alike.
        SCOPED_TRACE(testing::Message() << std::hexfloat << c.x << " vs " << c.y);
        EXPECT_EQ(DataStore(c.x) == DataStore(c.y), c.equal);
        // The comparison has to be symmetric, so each case is also tried with its sides exchanged.
        EXPECT_EQ(DataStore(c.y) == DataStore(c.x), c.equal);
        EXPECT_EQ(DataStore(c.x) != DataStore(c.y), !c.equal);
    }
}

TEST(DataStoreEquality, NaNEqualsNothingAndInfinityOnlyItsOwnSign) {
    struct Case {
        double x, y;
        bool equal;
    };
    // Infinities do not fit the relative rule. Subtracting one from itself gives NaN, which would
    // make it unequal to itself, and against a finite value both the difference and the bound are
    // infinite, which would make them equal. The table demands the opposite in both situations.
    const Case cases[] = {
        {kNaN, kNaN, false},  {kNaN, 0.0, false},
        {kNaN, kInf, false},  {kInf, kInf, true},
        {-kInf, -kInf, true}, {kInf, -kInf, false},
        {kInf, 0.0, false},   {kInf, std::numeric_limits<double>::max(), false},
        {-kInf, 1.0, false},  {-kInf, -std::numeric_limits<double>::max(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " vs " << c.y);
        EXPECT_EQ(DataStore(c.x) == DataStore(c.y), c.equal);
        EXPECT_EQ(DataStore(c.y) == DataStore(c.x), c.equal);
        EXPECT_EQ(DataStore(c.x) != DataStore(c.y), !c.equal);
    }
    const DataStore nan(kNaN);
    // One object on both sides: a shortcut that takes the same address to mean equal would give
    // the wrong answer.
    EXPECT_FALSE(nan == nan);
    EXPECT_TRUE(nan != nan);
}

TEST(DataStoreEquality, NestedDoublesUseTheTolerance) {
    DataStore a, b;
    a["x"]["y"].Push(DataStore(0.1 + 0.2));
    b["x"]["y"].Push(DataStore(0.3));
    EXPECT_EQ(a, b);
    // Added after the first comparison succeeded, so the NaN is the one thing that can make the
    // trees unequal. It makes even a compared with itself unequal, which rules out shortcuts by
    // address inside a tree too.
    a["x"]["y"].Push(DataStore(kNaN));
    b["x"]["y"].Push(DataStore(kNaN));
    EXPECT_NE(a, b);
    EXPECT_NE(a, a);

    DataStore c, d;
    c["v"] = DataStore(kInf);
    d["v"] = DataStore(1.0);
    EXPECT_NE(c, d);
}

TEST(DataStoreEquality, StructuralComparison) {
    DataStore forward, backward;
    for (const char* key : {"a", "b", "c"}) forward.Insert(key, DataStore(key));
    for (const char* key : {"c", "b", "a"}) backward.Insert(key, DataStore(key));
    EXPECT_EQ(forward, backward);

    // Removing "c" and adding "d" with the value "c" keeps the size and the sequence of values, so
    // nothing but the name differs.
    DataStore renamed = forward;
    renamed.Remove("c");
    renamed.Insert("d", DataStore("c"));
    EXPECT_NE(forward, renamed);  // same values, different key

    DataStore extra = forward;
    // The bare subscript is a write: it creates "z" as an empty object, and the map has one member
    // more.
    extra["z"];
    EXPECT_NE(forward, extra);
    EXPECT_NE(extra, forward);

    DataStore pushed(Type::Array);
    for (int i : {1, 2, 3}) pushed.Push(DataStore(i));
    EXPECT_EQ(pushed, DataStore(DataStore::ArrayVector{DataStore(1), DataStore(2), DataStore(3)}));
    EXPECT_NE(pushed, DataStore(DataStore::ArrayVector{DataStore(3), DataStore(2), DataStore(1)}));
    EXPECT_NE(pushed, DataStore(DataStore::ArrayVector{DataStore(1), DataStore(2)}));

    // Strings are compared over their full length. A comparison that ended at the zero byte would
    // take both of these pairs for equal.
    EXPECT_NE(DataStore(std::string("a\0b", 3)), DataStore(std::string("a\0c", 3)));
    EXPECT_NE(DataStore(std::string("a\0", 2)), DataStore("a"));
}

// Maps of every size up to several levels of tree, built in orders that give them different
// shapes: equal whatever their shape, and a change to any one member shows, also past the
// recursion limit.
TEST(DataStoreEquality, EveryMemberIsComparedWhateverTheMapsShape) {
    // Adding 100 gives each name three digits for the sizes used here, so that the names sort in
    // the order of their numbers.
    auto key = [](int i) { return "m" + std::to_string(100 + i); };
    for (int size = 1; size <= 40; ++size) {
        std::vector<int> ascending(size);
        std::iota(ascending.begin(), ascending.end(), 0);
        const std::vector<int> descending(ascending.rbegin(), ascending.rend());
        // For size 5 the order becomes 2, 1, 3, 0, 4. For size 4 it is 2, 1, 3, 0, with the 4
        // skipped as out of range.
        std::vector<int> outward{size / 2};  // the middle first, then either side alternately
        for (int d = 1; static_cast<int>(outward.size()) < size; ++d)
            for (int i : {size / 2 - d, size / 2 + d})
                if (i >= 0 && i < size) outward.push_back(i);
        auto build = [&](const std::vector<int>& order) {
            DataStore map;
            for (int i : order) map.Insert(key(i), DataStore(i));
            return map;
        };
        const DataStore first = build(ascending), last = build(descending), middle = build(outward);
        EXPECT_EQ(first, last) << size;
        EXPECT_EQ(middle, first) << size;
        EXPECT_EQ(Chain(300, Type::Array, last), Chain(300, Type::Array, middle)) << size;
        for (int at = 0; at < size; ++at) {
            DataStore changed = middle;
            // The members hold numbers from 0 upwards, so -1 differs from the old value at any
            // place.
            changed[key(at)] = DataStore(-1);
            EXPECT_NE(first, changed) << size << " " << at;
            EXPECT_NE(changed, last) << size << " " << at;
            EXPECT_NE(Chain(300, Type::Array, first), Chain(300, Type::Array, changed))
                << size << " " << at;
        }
    }
}

// Past a thousand members of small maps in one ==, the members of a small map are compared in the
// order of its nodes in memory, which follows the order they were inserted in: whatever that
// order on either side, equal maps are equal, and a changed value or name at any place shows,
// also past the recursion limit.
TEST(DataStoreEquality, SmallMapsBuiltInAnyOrderPastManyOthers) {
    // 300 maps of four members make 1,200, which takes the comparison past a thousand before it
    // reaches the map under test.
    DataStore before(Type::Array);
    for (int i = 0; i < 300; ++i)
        before.Push(DataStore(DataStore::ObjectMap{
            {"a", DataStore(i)}, {"b", DataStore(1)}, {"c", DataStore(2)}, {"d", DataStore(3)}}));
    // The map goes in as the last element, since elements that come earlier would be compared
    // before the count is reached.
    auto after = [&](const DataStore& map) {
        DataStore tree = before;
        tree.Push(DataStore(map));
        return tree;
    };
    auto key = [](int i) { return "m" + std::to_string(100 + i); };
    // Another value of the same kind, a string and a container, so that a difference in value and
    // a difference in kind are both tried at each place.
    const DataStore changes[] = {DataStore(-1), DataStore("0"), DataStore(Type::Array)};
    for (int size = 1; size <= 17; ++size) {
        std::vector<int> ascending(size);
        std::iota(ascending.begin(), ascending.end(), 0);
        std::vector<int> outward{size / 2};  // the middle first, then either side alternately
        for (int d = 1; static_cast<int>(outward.size()) < size; ++d)
            for (int i : {size / 2 - d, size / 2 + d})
                if (i >= 0 && i < size) outward.push_back(i);
        std::vector<int> shuffled = ascending;
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(size));
        // Holds the same content built in four orders: 0 ascending, 1 descending, 2 from the
        // middle outwards, 3 shuffled. The indexes used further down depend on this sequence.
        std::vector<DataStore> maps;
        for (const std::vector<int>& order :
             {ascending, std::vector<int>(ascending.rbegin(), ascending.rend()), outward,
              shuffled}) {
            DataStore map;
            for (int i : order) map.Insert(key(i), DataStore(i));
            maps.push_back(map);
        }
        for (std::size_t f = 0; f < maps.size(); ++f) {
            const DataStore tree = after(maps[f]);
            for (const DataStore& second : maps) EXPECT_EQ(tree, after(second)) << size;
            // Changed in a map built in another order than the first, so that neither memory
            // order is the other's.
            const DataStore& second = maps[(f + 1) % maps.size()];
            for (int at = 0; at < size; ++at) {
                std::vector<DataStore> changed;
                for (const DataStore& value : changes) {
                    changed.push_back(second);
                    changed.back()[key(at)] = value;
                }
                changed.push_back(second);  // the same value under another name
                changed.back().Remove(key(at));
                // The added "x" makes a name that sorts directly after the removed one and before
                // the next number, as in "m100x" between "m100" and "m101". The member keeps its
                // rank and value, and the size stays the same, so the name alone tells.
                changed.back().Insert(key(at) + "x", DataStore(at));
                for (const DataStore& map : changed) {
                    const DataStore other = after(map);
                    EXPECT_NE(tree, other) << size << " " << at;
                    EXPECT_NE(other, tree) << size << " " << at;
                }
            }
        }
        DataStore changed = maps[3];
        changed[key(size - 1)] = DataStore(-1);
        EXPECT_NE(Chain(300, Type::Array, after(maps[1])), Chain(300, Type::Array, after(changed)));
        EXPECT_EQ(Chain(300, Type::Array, after(maps[1])), Chain(300, Type::Array, after(maps[2])));
    }
}

// Large maps are compared in stretches between keys of the left map's tree: a difference in
// any stretch or at its edges tells, and so does a right map whose stretches are longer or
// shorter than the left's although its size is the same.
TEST(DataStoreEquality, LargeMapsDifferWhereverTheirMembersDo) {
    constexpr int kSize = 5000;
    // Six digits for each number, so that the order of the names is the order of the numbers and
    // `at` is also the rank of a member.
    auto key = [](int i) { return "k" + std::to_string(100000 + i); };
    std::vector<int> order(kSize);
    std::iota(order.begin(), order.end(), 0);
    auto build = [&](const std::vector<int>& keys) {
        DataStore map(Type::Object);
        for (int i : keys) map.Insert(key(i), DataStore("v" + std::to_string(i)));
        return map;
    };
    const DataStore ascending = build(order);
    // The braces build a vector from the two reverse iterators. This has to happen before the
    // shuffle below, while `order` is still ascending.
    const DataStore descending = build({order.rbegin(), order.rend()});
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    const DataStore shuffled = build(order);
    // Three tree shapes, with other keys at their tops: the first stretches the longest, the last
    // the longest, or neither.
    for (const DataStore* map : {&descending, &shuffled}) {
        EXPECT_EQ(ascending, *map);
        EXPECT_EQ(*map, ascending);
    }
    EXPECT_EQ(Chain(300, Type::Object, ascending), Chain(300, Type::Object, shuffled));
    DataStore changed = shuffled;
    for (int at = 0; at < kSize; ++at) {
        // One map is changed and put back in each round, which avoids copying 5,000 members per
        // place. The comparison after the loop confirms that the last value was restored like the
        // others.
        changed[key(at)] = DataStore("w");
        ASSERT_NE(ascending, changed) << at;
        ASSERT_NE(changed, ascending) << at;
        changed[key(at)] = DataStore("v" + std::to_string(at));
    }
    EXPECT_EQ(ascending, changed);
    // One key gone and another added elsewhere: the stretches between them hold one member more
    // or fewer than the left map's, each of them alike up to its end.
    for (int gone : {0, kSize / 2, kSize - 1}) {
        // Goes through -1, 99, 199 and so on up to 4999, which puts the added name before the
        // first key, at intervals between the keys, and after the last one. "k0" sorts first
        // because '0' comes before the '1' that starts the numbers.
        for (int after = -1; after < kSize; after += 100) {
            DataStore moved = ascending;
            moved.ToObject().erase(key(gone));
            // The added member carries the value of the erased one, and the size stays at 5,000,
            // so neither can give the difference away.
            moved.Insert(after < 0 ? "k0" : key(after) + "+",
                         DataStore("v" + std::to_string(gone)));
            for (const DataStore* map : {&ascending, &descending, &shuffled}) {
                EXPECT_NE(*map, moved) << gone << " " << after;
                EXPECT_NE(moved, *map) << gone << " " << after;
            }
        }
    }
}

// Each place a value can sit in is compared by code of its own: alone, as an element, as a
// member, and past the recursion limit.
TEST(DataStoreEquality, DifferentValuesDifferWhereverTheySit) {
    // The pairs are chosen to look alike to a careless comparison: the same number in different
    // kinds, two empty containers, integers whose low bits agree, and a string that is a prefix of
    // the other. The lowest long long and 0 differ in the top bit alone.
    const std::pair<DataStore, DataStore> pairs[] = {
        {DataStore(1), DataStore(1.0)},
        {DataStore(true), DataStore(1)},
        {DataStore("1"), DataStore(1)},
        {DataStore(Type::Object), DataStore(Type::Array)},
        {DataStore(true), DataStore(false)},
        {DataStore(1), DataStore(1LL + (1LL << 32))},  // alike in their low 32 bits
        {DataStore(std::numeric_limits<long long>::min()), DataStore(0)},
        {DataStore(1.0), DataStore(1.5)},
        {DataStore("abc"), DataStore("abd")},
        {DataStore("abc"), DataStore("ab")},
    };
    auto inArray = [](const DataStore& leaf) {
        DataStore array(Type::Array);
        array.Push(DataStore(0));
        // Push takes its argument by moving, so a copy of the const leaf is made for it.
        array.Push(DataStore(leaf));
        return array;
    };
    auto inObject = [](const DataStore& leaf) {
        DataStore object;
        object["a"] = DataStore(0);
        object["b"] = leaf;
        return object;
    };
    for (const auto& [x, y] : pairs) {
        SCOPED_TRACE(testing::Message() << x << " vs " << y);
        EXPECT_NE(x, y);
        EXPECT_NE(inArray(x), inArray(y));
        EXPECT_NE(inObject(x), inObject(y));
        for (Type kind : {Type::Array, Type::Object}) {
            EXPECT_NE(Chain(300, kind, inArray(x)), Chain(300, kind, inArray(y)));
            EXPECT_NE(Chain(300, kind, inObject(x)), Chain(300, kind, inObject(y)));
            // The same content built twice must be equal at this depth, otherwise the inequalities
            // above would prove nothing.
            EXPECT_EQ(Chain(300, kind, inArray(x)), Chain(300, kind, inArray(x)));
            EXPECT_EQ(Chain(300, kind, inObject(y)), Chain(300, kind, inObject(y)));
        }
    }
}

// A difference at any place of a name of any length must show, also past the recursion limit,
// where an empty container may meet a filled one.
TEST(DataStoreEquality, NamesDifferingInOneByteAndContainersDeepDown) {
    for (std::size_t length = 1; length <= 40; ++length) {
        const std::string name(length, 'n');
        DataStore object;
        object.Insert(name, DataStore(1));
        for (std::size_t at = 0; at < length; ++at) {
            std::string other = name;
            // 'n' and 'o' are 0x6E and 0x6F, so the names differ in a single bit of a single byte.
            other[at] = 'o';
            DataStore changed;
            changed.Insert(other, DataStore(1));
            EXPECT_NE(object, changed) << length << " " << at;
            EXPECT_NE(Chain(300, Type::Array, object), Chain(300, Type::Array, changed));
        }
        EXPECT_EQ(Chain(300, Type::Object, object), Chain(300, Type::Object, DataStore(object)));
    }
    // Against the empty array the filled one has the same kind and another size; against the empty
    // object the kind differs as well. Both orders are tried, as either side may be the empty one.
    const DataStore filled(DataStore::ArrayVector{DataStore(1)});
    for (const DataStore& empty : {DataStore(Type::Array), DataStore(Type::Object)}) {
        EXPECT_NE(Chain(300, Type::Array, empty), Chain(300, Type::Array, filled));
        EXPECT_NE(Chain(300, Type::Array, filled), Chain(300, Type::Array, empty));
    }
}

// Storage left over from earlier content must not count: equality depends on the kind and the
// present content.
TEST(DataStoreEquality, ContainersEmptiedByRemovalEqualNeverFilledOnes) {
    DataStore emptied;
    emptied.Insert("a", DataStore(1));
    emptied.Remove("a");
    EXPECT_EQ(emptied, DataStore());
    EXPECT_EQ(DataStore(), emptied);

    DataStore drained(Type::Array);
    drained.Push(DataStore(1));
    drained.Remove(0ULL);
    EXPECT_EQ(drained, DataStore(Type::Array));
    EXPECT_EQ(DataStore(Type::Array), drained);
}

// ---------------------------------------------------------------------------------------------
// IsEmpty and Clear

TEST(DataStoreWhole, IsEmptyOnlyForContainersWithoutContent) {
    EXPECT_TRUE(DataStore().IsEmpty());
    EXPECT_TRUE(DataStore(Type::Array).IsEmpty());
    for (const DataStore& store : OneOfEachKind()) EXPECT_FALSE(store.IsEmpty());
    // These are false, 0, 0.0 and "", values that a test for truth would take for nothing.
    for (Type kind : {Type::Bool, Type::Int, Type::Double, Type::String})
        EXPECT_FALSE(DataStore(kind).IsEmpty());
}

TEST(DataStoreWhole, ClearMakesAnEmptyObject) {
    for (const DataStore& value : OneOfEachKind()) {
        DataStore store(value);
        store.Clear();
        // Clear resets the kind together with the content: an array does not become [] but {}, and
        // 42 becomes {} too.
        EXPECT_EQ(store.GetType(), Type::Object);
        EXPECT_TRUE(store.IsEmpty());
        EXPECT_EQ(store, DataStore());
    }
}

// ---------------------------------------------------------------------------------------------
// Typed reads and defaulted lookups

TEST(DataStoreReads, ReferencesPointIntoTheStore) {
    const DataStore text("abc");
    // Two calls give one address, so the string is handed out by reference from the store and not
    // built for each call.
    EXPECT_EQ(&text.ToString(), &text.ToString());
    const DataStore object = SampleObject();
    EXPECT_EQ(&object.ToObject().at("k"), object.Find("k"));
    const DataStore array = SampleArray();
    EXPECT_EQ(&array.ToArray()[1], &array[1]);
}

TEST(DataStoreReads, DefaultedLookups) {
    DataStore store;
    store["b"] = DataStore(true);
    store["n"] = DataStore(3);
    store["d"] = DataStore(2.5);
    store["s"] = DataStore("text");

    EXPECT_EQ(store("b", false), true);
    EXPECT_EQ(store("n", 7), 3);
    // The type of the default decides what is returned. With int and with long long the same
    // stored integer is read.
    EXPECT_EQ(store("n", 7LL), 3);
    EXPECT_EQ(store("d", 1.0), 2.5);
    // A named string, because the call returns a reference that may be the default itself. With a
    // temporary the reference would end with the statement.
    const std::string fallback = "fallback";
    EXPECT_EQ(&store("s", fallback), &store["s"].ToString());

    EXPECT_EQ(store("absent", true), true);
    EXPECT_EQ(store("absent", 7), 7);
    EXPECT_EQ(store("absent", -1.5), -1.5);
    EXPECT_EQ(&store("absent", fallback), &fallback);  // the caller's object, not a copy
    // A literal default converts to bool.
    EXPECT_EQ(store("absent", "x"), true);

    EXPECT_EQ(store.ToObject().size(), 4u);  // lookups add nothing
}

// ---------------------------------------------------------------------------------------------
// Object members

TEST(DataStoreMembers, KeySubscriptCreatesOnceAndReturnsTheSameMember) {
    DataStore store;
    DataStore& first = store["a"];
    EXPECT_EQ(first, DataStore());
    EXPECT_EQ(&store["a"], &first);
    EXPECT_EQ(&store[std::string("a")], &first);
    EXPECT_EQ(&store[std::string_view("a")], &first);
    EXPECT_EQ(store.ToObject().size(), 1u);

    // Written through the reference taken at the start, to show that it denotes the member in the
    // store and no copy.
    first = DataStore(5);
    EXPECT_EQ(store("a", 0), 5);
    // References survive other members coming and going.
    store["b"];
    store.Remove("b");
    EXPECT_EQ(&store["a"], &first);
}

TEST(DataStoreMembers, ConstKeySubscriptFindsOrThrows) {
    const DataStore store = SampleObject();
    EXPECT_EQ(&store["k"], store.Find("k"));
    EXPECT_EQ(&store[std::string("k")], store.Find("k"));
    EXPECT_EQ(&store[std::string_view("k")], store.Find("k"));
    // Where the non-const subscript would create the member, the const one has nowhere to put it
    // and reports the missing name.
    EXPECT_THROW(store["absent"], std::out_of_range);
    EXPECT_THROW(store[std::string("absent")], std::out_of_range);
    EXPECT_THROW(store[std::string_view("absent")], std::out_of_range);
    EXPECT_EQ(store, SampleObject());
}

TEST(DataStoreMembers, NullKeyPointerIsRejected) {
    const char* none = nullptr;
    DataStore store = SampleObject();
    EXPECT_THROW(store[none], std::invalid_argument);
    const DataStore& view = store;
    EXPECT_THROW(view[none], std::invalid_argument);
    // The null key is refused before anything is created, so the store is unchanged after both
    // attempts.
    EXPECT_EQ(store, SampleObject());
}

TEST(DataStoreMembers, FindReturnsMemberOrNull) {
    DataStore store = SampleObject();
    DataStore* member = store.Find("k");
    ASSERT_NE(member, nullptr);
    *member = DataStore(9);
    EXPECT_EQ(store("k", 0), 9);
    EXPECT_EQ(store.Find("absent"), nullptr);
    EXPECT_EQ(std::as_const(store).Find("absent"), nullptr);
    EXPECT_EQ(store.ToObject().size(), 2u);
}

TEST(DataStoreMembers, InsertAddsByMovingOrKeepsTheExistingMember) {
    DataStore store;
    DataStore value("new");
    DataStore& added = store.Insert("k", std::move(value));
    EXPECT_EQ(&added, store.Find("k"));
    EXPECT_EQ(added, DataStore("new"));
    EXPECT_EQ(value, DataStore(""));  // moved from

    DataStore other = SampleArray();
    // std::move is only a cast and takes nothing by itself. Since "k" is present, Insert leaves
    // its argument alone, and `other` keeps its three elements.
    DataStore& existing = store.Insert("k", std::move(other));
    EXPECT_EQ(&existing, &added);
    EXPECT_EQ(existing, DataStore("new"));
    EXPECT_EQ(other, SampleArray());  // untouched
    EXPECT_EQ(store.ToObject().size(), 1u);
}

TEST(DataStoreMembers, InsertTurnsAnotherKindIntoAnObject) {
    for (const DataStore& value : OneOfEachKind()) {
        // An object already has the right kind and would keep its other members, so the expected
        // result below does not apply to it.
        if (value.GetType() == Type::Object) continue;
        DataStore store(value);
        store.Insert("k", DataStore(1));
        DataStore expected;
        expected["k"] = DataStore(1);
        EXPECT_EQ(store, expected);
    }
    // The value may come from the payload that the conversion discards.
    DataStore array = SampleArray();
    array.Insert("k", std::move(array[1]));
    DataStore expected;
    expected["k"] = DataStore("x");
    EXPECT_EQ(array, expected);
}

// The value is taken out of the store first and then inserted, whatever the store held.
TEST(DataStoreMembers, InsertIntoItselfOrFromItsOwnSubtree) {
    // The case where the store already has the name it is inserted under. Since its content is
    // taken out first, the store is empty when "b" is looked up, and the result is {"b": {"b": 1}}
    // instead of the old member being kept.
    DataStore holdingTheKey;
    holdingTheKey["b"] = DataStore(1);
    std::vector<DataStore> values = OneOfEachKind();
    values.push_back(holdingTheKey);
    for (const DataStore& value : values) {
        DataStore store(value);
        DataStore& member = store.Insert("b", std::move(store));
        EXPECT_EQ(&member, store.Find("b"));
        DataStore expected;
        expected["b"] = value;
        EXPECT_EQ(store, expected);
    }

    DataStore store = SampleObject();
    DataStore& moved = store.Insert("m", std::move(store["n"]));
    EXPECT_EQ(moved, SampleObject()["n"]);
    EXPECT_EQ(store["n"], DataStore(Type::Array));  // left behind empty
    // Insert finds "m" and does not take the value, so "k" is not left in a moved-from state.
    store.Insert("m", std::move(store["k"]));       // present: both stay as they are
    EXPECT_EQ(store["k"], DataStore(1));
    EXPECT_EQ(store["m"], SampleObject()["n"]);
}

// Moved into its own subtree, a store would hold itself: a precondition that a Debug build of
// the library checks by walking the moved value. Release builds do not look.
TEST(DataStoreDeathTest, MovingAStoreIntoItsOwnSubtreeStopsADebugBuild) {
#ifdef NDEBUG
    GTEST_SKIP() << "checked in Debug builds only";
#else
    using Move = void (*)(DataStore & store, DataStore & inner);
    // Lambdas without captures convert to plain function pointers, so the moves fit one table. In
    // std::swap the store first goes into a temporary; the last step then moves that temporary
    // into the inner store, which by now lies inside it.
    const std::pair<const char*, Move> moves[] = {
        {"Insert", [](DataStore& store, DataStore& inner) { inner.Insert("c", std::move(store)); }},
        {"Push", [](DataStore& store, DataStore& inner) { inner.Push(std::move(store)); }},
        {"move assignment", [](DataStore& store, DataStore& inner) { inner = std::move(store); }},
        {"std::swap", [](DataStore& store, DataStore& inner) { std::swap(store, inner); }},
    };
    using Inner = DataStore& (*)(DataStore & store);
    // One target directly below the root, and one reached through an object, an array and an
    // object, so that the check has to search through both kinds of container.
    const Inner inners[] = {
        [](DataStore& store) -> DataStore& { return store["a"]; },
        [](DataStore& store) -> DataStore& { return store["x"][1]["y"]; },
    };
    for (const auto& [name, move] : moves) {
        for (const Inner inner : inners) {
            SCOPED_TRACE(name);
            // The statement runs in a child process whose error output has to match the text. The
            // store is built inside it, so nothing in this process is damaged by the forbidden
            // move.
            EXPECT_DEATH(
                {
                    DataStore store;
                    store["a"]["b"] = 1;
                    store["x"].Push(0);
                    store["x"].Push(DataStore())["y"] = "z";
                    move(store, inner(store));
                },
                "own subtree");
        }
    }
#endif
}

TEST(DataStoreMembers, RemoveByKey) {
    DataStore store = SampleObject();
    // The result says whether a member was there. Removing the last one leaves an empty object and
    // does not change the kind.
    EXPECT_FALSE(store.Remove("absent"));
    EXPECT_EQ(store, SampleObject());
    EXPECT_TRUE(store.Remove("n"));
    EXPECT_EQ(store.Find("n"), nullptr);
    EXPECT_FALSE(store.Remove("n"));
    EXPECT_TRUE(store.Remove("k"));
    EXPECT_EQ(store.GetType(), Type::Object);
    EXPECT_TRUE(store.IsEmpty());
}

TEST(DataStoreMembers, KeysAreOrderedAsUnsignedBytes) {
    // The last three names tell unsigned from signed order: as signed characters 0x80 and 0xFF are
    // -128 and -1 and would sort before the letters. The shorter of two names comes first when it
    // is a prefix of the other, as with "a" and "a\0".
    const std::vector<std::string> sorted = {"",
                                             std::string(1, '\0'),
                                             "B",
                                             "a",
                                             std::string("a\0", 2),
                                             "ab",
                                             "b",
                                             "\x7f",
                                             "\x80",
                                             "\xff",
                                             "\xff\x01"};
    DataStore store;
    // Inserted from last to first, so that the ascending sequence read back below must come from
    // the map's ordering and not from the order of insertion.
    for (auto key = sorted.rbegin(); key != sorted.rend(); ++key)
        store[std::string_view(*key)] = DataStore(*key);
    std::vector<std::string> seen;
    for (const auto& member : store.ToObject()) {
        EXPECT_EQ(member.second, DataStore(member.first));
        seen.push_back(member.first);
    }
    EXPECT_EQ(seen, sorted);
}

TEST(DataStoreMembers, StringViewKeyKeepsZeroBytesCharPointerStops) {
    DataStore store;
    store[std::string_view("a\0b", 3)] = DataStore(1);
    // Passed as a char pointer, the literal ends at its zero byte and names "a". It therefore
    // creates a second member and does not overwrite the one before.
    store["a\0b"] = DataStore(2);
    ASSERT_EQ(store.ToObject().size(), 2u);
    EXPECT_EQ(store(std::string("a\0b", 3), 0), 1);
    EXPECT_EQ(store("a", 0), 2);
    const DataStore& view = store;
    EXPECT_EQ(view[std::string_view("a\0b", 3)], DataStore(1));
    EXPECT_EQ(view["a\0b"], DataStore(2));
}

// ---------------------------------------------------------------------------------------------
// Array elements

TEST(DataStoreElements, IndexSubscriptsReturnTheElement) {
    DataStore store = SampleArray();
    store[1] = DataStore("y");
    EXPECT_EQ(store[1ULL], DataStore("y"));
    const DataStore& view = store;
    EXPECT_EQ(&view[2], &store[2]);
    EXPECT_EQ(view[0], DataStore(1));
    EXPECT_EQ(store.ToArray().size(), 3u);
}

TEST(DataStoreElements, IndexAtOrPastTheEndIsRejected) {
    for (const DataStore& value : {DataStore(Type::Array), SampleArray()}) {
        const unsigned long long size = value.ToArray().size();
        // The index equal to the size is the first invalid one, and ~0ULL is the largest there is,
        // where a check that added 1 to the index would wrap to 0.
        for (unsigned long long index : {size, size + 1, ~0ULL}) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", index " << index);
            DataStore store(value);
            // Unlike a key, an index creates nothing, even on a store that can be changed. Arrays
            // grow through Push.
            EXPECT_THROW(store[index], std::out_of_range);
            EXPECT_THROW(std::as_const(store)[index], std::out_of_range);
            EXPECT_THROW(store.Remove(index), std::out_of_range);
            EXPECT_EQ(store, value);
        }
    }
    DataStore store = SampleArray();
    // Converted to an unsigned 64-bit index, -1 becomes 2^64 - 1, which lies past the end of any
    // array.
    EXPECT_THROW(store[-1], std::out_of_range);
    EXPECT_EQ(store, SampleArray());
}

TEST(DataStoreElements, PushAppendsByMovingAndReturnsTheNewElement) {
    DataStore store(Type::Array);
    DataStore text("abc");
    DataStore& element = store.Push(std::move(text));
    EXPECT_EQ(&element, &store[0]);
    EXPECT_EQ(element, DataStore("abc"));
    EXPECT_EQ(text.GetType(), Type::String);
    EXPECT_EQ(text, DataStore(""));

    DataStore number(5);
    // The assignment goes to the returned element and not to `number`, which keeps its 5 because
    // moving from a scalar leaves the value in place.
    store.Push(std::move(number)) = DataStore(6);
    EXPECT_EQ(number, DataStore(5));
    EXPECT_EQ(store[1], DataStore(6));

    // The pushed value may be an element of the same array while it grows.
    for (int i = 0; i < 20; ++i) store.Push(std::move(store[0]));
    EXPECT_EQ(store.ToArray().size(), 22u);
    // The first round moves "abc" from element 0 to the new element 2 and leaves "" behind. The
    // other 19 rounds move that empty string, hence "" at the end and 2 + 20 = 22 elements.
    EXPECT_EQ(store[2], DataStore("abc"));
    EXPECT_EQ(store[21], DataStore(""));
}

TEST(DataStoreElements, PushIntoItselfTakesTheValueOutFirst) {
    for (const DataStore& value : OneOfEachKind()) {
        DataStore store(value);
        // Once its content is taken out, the store has just the pushed element, so [1, "x", {}]
        // becomes [[1, "x", {}]] and 42 becomes [42].
        DataStore& element = store.Push(std::move(store));
        EXPECT_EQ(&element, &store[0]);
        EXPECT_EQ(store, DataStore(DataStore::ArrayVector{value}));
    }
    // Full to capacity, so that the push has to grow the storage that holds the value.
    DataStore full(Type::Array);
    for (int i = 0; i < 4; ++i) full.Push(DataStore(i));
    // Copied before the push, as the push moves the content away and the comparison needs it.
    const DataStore before = full;
    full.Push(std::move(full));
    EXPECT_EQ(full, DataStore(DataStore::ArrayVector{before}));
}

TEST(DataStoreElements, PushTurnsAnotherKindIntoAnArray) {
    for (const DataStore& value : OneOfEachKind()) {
        if (value.GetType() == Type::Array) continue;
        DataStore store(value);
        store.Push(DataStore(5));
        EXPECT_EQ(store.GetType(), Type::Array);
        EXPECT_EQ(store, DataStore(DataStore::ArrayVector{DataStore(5)}));
    }
    DataStore object = SampleObject();
    // "k" belongs to the object that the change of kind discards, so the value has to be taken out
    // before that happens.
    object.Push(std::move(object["k"]));
    EXPECT_EQ(object, DataStore(DataStore::ArrayVector{DataStore(1)}));
}

TEST(DataStoreElements, RemoveByIndexKeepsTheOrder) {
    DataStore store = SampleArray();
    store.Remove(1);
    EXPECT_EQ(store, DataStore(DataStore::ArrayVector{DataStore(1), DataStore()}));
    // Element 1 is now the {} that was at index 2, since the elements behind a removed one move
    // up. The array goes from [1, {}] to [1] and then to [], and stays an array.
    store.Remove(1);
    store.Remove(0);
    EXPECT_EQ(store.GetType(), Type::Array);
    EXPECT_TRUE(store.IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// Pointer lookups

// The example document of RFC 6901, section 5.
DataStore RfcDocument() {
    DataStore document;
    document["foo"].Push(DataStore("bar"));
    document["foo"].Push(DataStore("baz"));
    const char* keys[] = {"", "a/b", "c%d", "e^f", "g|h", "i\\j", "k\"l", " ", "m~n"};
    // Each value is the position of its key in the list, from 0 for the empty name to 8 for "m~n".
    // The expected values in the table below follow from this.
    for (int i = 0; i < 9; ++i) document[keys[i]] = DataStore(i);
    return document;
}

TEST(DataStorePointer, EveryPointerOfTheRfcTable) {
    const DataStore document = RfcDocument();
    struct Case {
        const char* pointer;
        DataStore expected;
    };
    // The empty pointer means the whole document, while "/" has one empty token and names the
    // member "". In tokens "~1" stands for '/' and "~0" for '~', so "/a~1b" finds "a/b" and
    // "/m~0n" finds "m~n".
    const Case cases[] = {
        {"", document},          {"/foo", document["foo"]}, {"/foo/0", DataStore("bar")},
        {"/", DataStore(0)},     {"/a~1b", DataStore(1)},   {"/c%d", DataStore(2)},
        {"/e^f", DataStore(3)},  {"/g|h", DataStore(4)},    {"/i\\j", DataStore(5)},
        {"/k\"l", DataStore(6)}, {"/ ", DataStore(7)},      {"/m~0n", DataStore(8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointer);
        const DataStore* found = document.FindPointer(c.pointer);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, c.expected);
    }
    // The addresses are compared because equal content is not enough: the lookup has to return the
    // value inside the document and no copy of it.
    EXPECT_EQ(document.FindPointer(""), &document);
    EXPECT_EQ(document.FindPointer("/foo/1"), &document["foo"][1]);
}

TEST(DataStorePointer, EscapesDecodeOnceAndKeysKeepAllBytes) {
    DataStore store;
    store["~1"] = DataStore(1);  // reached by "~01": "~0" decodes to '~' and is not read again
    store["/"] = DataStore(2);
    store[std::string_view("a\0b", 3)] = DataStore(3);
    store["x"]["y/z"]["~"] = DataStore(4);
    EXPECT_EQ(*store.FindPointer("/~01"), DataStore(1));
    EXPECT_EQ(*store.FindPointer("/~1"), DataStore(2));
    // The length 4 counts the leading slash and the zero byte, so the token is the full three-byte
    // name. On the next line "/a" does not match it.
    EXPECT_EQ(*store.FindPointer(std::string_view("/a\0b", 4)), DataStore(3));
    EXPECT_EQ(store.FindPointer("/a"), nullptr);
    EXPECT_EQ(*store.FindPointer("/x/y~1z/~0"), DataStore(4));
}

TEST(DataStorePointer, PathsThatLeadNowhereGiveNull) {
    DataStore document = RfcDocument();
    document["foo"].Push(DataStore());  // "/foo/2" exists; indexes 3 and up do not
    // An index must consist of digits without sign, blank or leading zero, and "-" names no
    // existing element. 18446744073709551616 is 2^64: computed without an overflow check it would
    // wrap to 0 and find "bar". In "//" the first token leads to the integer under the empty name,
    // which has no members to step into.
    const char* nowhere[] = {
        "/missing",
        "/foo/3",
        "/foo/-",
        "/foo/01",
        "/foo/00",
        "/foo/+1",
        "/foo/-1",
        "/foo/ 1",
        "/foo/1 ",
        "/foo/1a",
        "/foo/0x1",
        "/foo/",
        "/foo/1e0",
        "/foo/18446744073709551616",  // past unsigned 64 bits
        "/foo/0/0",
        "/a~1b/x",
        "//",
        "/ /0",  // steps into a string and integers
        "/foo/2/x",
        "/missing/x",
        "/FOO",
        "/foo~1",
    };
    for (const char* pointer : nowhere) {
        SCOPED_TRACE(pointer);
        EXPECT_EQ(document.FindPointer(pointer), nullptr);
    }
    EXPECT_EQ(DataStore(1).FindPointer("/0"), nullptr);
    const DataStore scalar(1);
    EXPECT_EQ(scalar.FindPointer(""), &scalar);
    // Confirms that index 2 exists, so "/foo/3" in the list above is the first index past the end.
    EXPECT_EQ(*document.FindPointer("/foo/2"), DataStore());
    EXPECT_EQ(document, [] {
        DataStore expected = RfcDocument();
        expected["foo"].Push(DataStore());
        return expected;
    }());  // lookups add nothing
}

TEST(DataStorePointer, MalformedPointersAreRefusedWhateverTheStoreHolds) {
    // A pointer that is not empty has to begin with '/', and '~' must be followed by 0 or 1. In
    // "/missing/~x" and "/foo/0/~/" the lookup would fail before it reached the bad token, yet the
    // answer must be an exception and not null, so the syntax counts for the whole pointer.
    const char* malformed[] = {"foo", " /foo", "#/foo",  "~1",          "/~",        "/~2",
                               "/a~", "/~a",   "/foo/~", "/missing/~x", "/foo/0/~/", "/m~0n~"};
    for (const DataStore& store : {RfcDocument(), DataStore(1), DataStore(Type::Array)}) {
        for (const char* pointer : malformed) {
            SCOPED_TRACE(pointer);
            EXPECT_THROW(store.FindPointer(pointer), std::invalid_argument);
            // The temporary copy is not const and so selects the other overload of FindPointer,
            // which has to refuse the same pointers.
            EXPECT_THROW(DataStore(store).FindPointer(pointer), std::invalid_argument);
        }
    }
    try {
        RfcDocument().FindPointer("/~2");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("/~2"), std::string::npos) << error.what();
        // get_error_info gives null when the exception carries no such entry, so the pointer is
        // checked before it is followed. The entry holds the name of the function that threw.
        const auto* function = boost::get_error_info<boost::throw_function>(error);
        ASSERT_NE(function, nullptr);
        EXPECT_STREQ(*function, "FindPointer");
    }
}

TEST(DataStorePointer, NonConstLookupGivesTheValueToChange) {
    DataStore document = RfcDocument();
    DataStore* found = document.FindPointer("/foo/1");
    ASSERT_NE(found, nullptr);
    *found = DataStore(9);
    EXPECT_EQ(document["foo"][1], DataStore(9));
    // The empty pointer gives the store itself on the non-const overload too, so the whole
    // document can be replaced through the result.
    EXPECT_EQ(document.FindPointer(""), &document);
    EXPECT_EQ(document.FindPointer("/foo/9"), nullptr);
}

}  // namespace
