// Copying, tearing down and comparing whole trees: recursion while shallow, past the recursion
// limit a flat work list, so that no depth overflows the stack.

#include <Quorvex/Core/DataStore.h>

#include "MapClone.h"
#include "MapNodes.h"
#include "StoreAccess.h"
#include "TreeWalks.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quorvex::Core {

namespace {

using Type = DataStore::Type;
using detail::HoldsChildren;
using detail::LiesInside;
using detail::StoreAccess;

// The tolerance rule, for doubles that are not bit-equal; out of line, as equal trees seldom ask.
__attribute__((noinline)) bool DoublesEqual(double x, double y) noexcept {
    // Infinities have no relative tolerance: the rule below would make them equal to everything.
    if (std::isinf(x) || std::isinf(y)) return false;
    const double magnitude = std::fabs(x) + std::fabs(y);
    if (magnitude < 0x1p-1021) return true;
    if (!std::isinf(magnitude)) return std::fabs(x - y) <= magnitude * 0x1p-52;
    // An infinite tolerance would make the largest doubles equal to each other. Operands this
    // large halve exactly, which leaves the rule's outcome as it is.
    return std::fabs(x / 2 - y / 2) <= (std::fabs(x / 2) + std::fabs(y / 2)) * 0x1p-52;
}

// Sizes first, then memcmp whatever the length: glibc's compares short runs without branching on
// their length, where a split by length mispredicts on strings of mixed lengths.
bool SameBytes(const std::string& a, const std::string& b) noexcept {
    const std::size_t size = a.size();
    return size == b.size() && std::memcmp(a.data(), b.data(), size) == 0;
}

// Null is the empty string.
bool SameText(const std::string* a, const std::string* b) noexcept {
    if (a != nullptr && b != nullptr) return SameBytes(*a, *b);
    return (a ? a->size() : 0) == (b ? b->size() : 0);
}

// Two stores of one kind, a scalar or string kind; inline in the walks' loops, as most members
// and elements are these. `x == y` on doubles is the bit-equal fast path (NaN aside, which
// equals nothing); the tolerance rule runs only when it fails.
inline bool SameScalars(const DataStore& x, const DataStore& y) noexcept {
    switch (x.GetType()) {
        case Type::Bool:
            return StoreAccess::Bool(x) == StoreAccess::Bool(y);
        case Type::Int:
            return StoreAccess::Int(x) == StoreAccess::Int(y);
        case Type::Double: {
            const double a = StoreAccess::Double(x), b = StoreAccess::Double(y);
            return a == b || DoublesEqual(a, b);
        }
        default:
            return SameText(StoreAccess::Text(x), StoreAccess::Text(y));
    }
}

bool IsContainer(const DataStore& store) noexcept {
    return store.GetType() == Type::Object || store.GetType() == Type::Array;
}

#if defined(__GLIBCXX__)
using detail::MemberAt;
using detail::NextNode;
using detail::NodeBase;
using detail::TopNodes;

// Maps of at least this many members, past what the caches hold, are walked as several
// stretches at once.
constexpr std::size_t kStretchedMembers = 4096;

// A walk in key order is a chain of dependent loads, one node after the other, and on a large
// map each is a cache miss. Split at the keys of the first map's top nodes, the maps are equal
// when each stretch between those keys is, and the stretches' chains are independent: walked a
// pair from each in turn, their misses overlap.
template <class Same>
__attribute__((noinline)) bool AllPairsStretched(const DataStore::ObjectMap& a,
                                                 const DataStore::ObjectMap& b,
                                                 Same& same) noexcept {
    using Base = const NodeBase*;
    constexpr int kLevels = 4;
    constexpr std::size_t kStretches = std::size_t(1) << kLevels;
    // A red-black tree's leaves lie at most twice as deep as one another.
    static_assert((std::size_t(1) << (2 * kLevels)) <= kStretchedMembers + 1,
                  "the top levels of the smallest map walked so are whole");
    // Members [i, iEnd) of `a` against [j, jEnd) of `b`.
    struct Stretch {
        Base i, iEnd, j, jEnd;
    };
    Base splits[kStretches + 1], others[kStretches + 1];
    splits[0] = a.begin()._M_node;
    others[0] = b.begin()._M_node;
    TopNodes(a.end()._M_node->_M_parent, kLevels, splits + 1);
    splits[kStretches] = a.end()._M_node;
    for (std::size_t k = 1; k < kStretches; ++k)
        others[k] = b.lower_bound(MemberAt(splits[k]).first)._M_node;
    others[kStretches] = b.end()._M_node;
    Stretch stretches[kStretches];
    std::size_t live = 0;
    for (std::size_t k = 0; k < kStretches; ++k) {
        stretches[k] = {splits[k], splits[k + 1], others[k], others[k + 1]};
        if (splits[k] != splits[k + 1]) ++live;
    }
    // Both maps have one size: when a stretch of `b` holds more members than its match in `a`,
    // another holds fewer, and that one differs from its match or ends first.
    while (live > 0) {
        for (Stretch& t : stretches) {
            if (t.i == t.iEnd) continue;
            if (t.j == t.jEnd) return false;
            const Base nextI = NextNode(t.i), nextJ = NextNode(t.j);
            if (!same(MemberAt(t.i), MemberAt(t.j))) return false;
            t.i = nextI;
            t.j = nextJ;
            if (t.i == t.iEnd) --live;
        }
    }
    return true;
}
#endif

#if defined(__GLIBCXX__)
// Maps of up to this many members are compared in the order of their nodes in memory (below),
// once one == has met more members of such maps than the second count: while a tree is that
// small it sits in the first caches, where the order gains nothing and the sorting costs (up to
// a sixth of == on a 1 KB object).
constexpr std::size_t kPlacedMembers = 16;
constexpr std::size_t kPlacedAfter = 1024;

// Members of small maps that this thread's == has met so far, counted up to kPlacedAfter.
__attribute__((tls_model("initial-exec"))) thread_local std::size_t smallMapMembers = 0;

// The `size` pairs from nodes `i` and `j` on (in key order), compared in the order of `i` and its
// followers in memory. Out of line, so that its lists stay off the frames of other levels (inline,
// == on the deep document took 1.3 times as long).
template <class Same>
__attribute__((noinline)) bool PairsInPlaceOrder(const NodeBase* i, const NodeBase* j,
                                                 std::size_t size, Same& same) noexcept {
    const NodeBase* mine[kPlacedMembers];
    const NodeBase* theirs[kPlacedMembers];
    for (std::size_t k = 0;;) {
        // Sorted by insertion.
        std::size_t at = k;
        for (; at > 0 && std::less<const NodeBase*>()(i, mine[at - 1]); --at) {
            mine[at] = mine[at - 1];
            theirs[at] = theirs[at - 1];
        }
        mine[at] = i;
        theirs[at] = j;
        if (++k == size) break;
        i = NextNode(i);
        j = NextNode(j);
    }
    for (std::size_t k = 0; k < size; ++k)
        if (!same(MemberAt(mine[k]), MemberAt(theirs[k]))) return false;
    return true;
}

#endif

// Whether `same` holds for each pair of members of `a` and `b`, maps of one size and not empty,
// taken in key order.
template <class Same>
inline bool AllPairs(const DataStore::ObjectMap& a, const DataStore::ObjectMap& b,
                     Same same) noexcept {
#if defined(__GLIBCXX__)
    const std::size_t size = a.size();
    if (size >= kStretchedMembers) return AllPairsStretched(a, b, same);
    // A map read from text has its nodes, their strings and the strings' bytes in memory in the
    // order the text gave its members, seldom key order. Walked in key order, the reads jump
    // back and forth in the map, and on trees past the caches the processor's fetching ahead no
    // longer keeps up (on the strings document, records of five members, == took 1.4-1.7 times
    // as long). So a small map's pairs are compared in key order while the first map's nodes
    // ascend in memory, and from the first node that the next one lies below on, in their order
    // in memory.
    bool placed = false;
    if (size <= kPlacedMembers) {
        placed = smallMapMembers >= kPlacedAfter;
        if (!placed) smallMapMembers += size;
    }
    const NodeBase* i = a.begin()._M_node;
    const NodeBase* j = b.begin()._M_node;
    // Counted, so that no step is taken past the last node (the longest climb of all).
    for (std::size_t left = size; --left != 0;) {
        // Found first, so that the loads of the next nodes are under way while this pair's
        // comparison waits on its strings.
        const NodeBase *nextI = NextNode(i), *nextJ = NextNode(j);
        if (placed && std::less<const NodeBase*>()(nextI, i))
            return PairsInPlaceOrder(i, j, left + 1, same);
        if (!same(MemberAt(i), MemberAt(j))) return false;
        i = nextI;
        j = nextJ;
    }
    return same(MemberAt(i), MemberAt(j));
#else
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (!same(*i, *j)) return false;
    return true;
#endif
}

// Teardown, copying and equality recurse once per level through the containers' own operations
// while shallow; past this many levels on the stack they continue from a flat work list, so that
// no depth overflows the stack.
constexpr int kRecursionLimit = 256;

// A container's copy waiting to be filled in, and what it copies.
struct PendingCopy {
    DataStore* copy;
    const DataStore* source;
};

// This thread's copying: the levels on its stack, and past the recursion limit the work list
// that the containers' own copies leave their children that hold children on, copied empty.
// Read for every container copied: the initial-exec model makes that a plain load instead of a
// call into the loader; sixteen bytes fit the static TLS that loaders keep spare.
struct Copying {
    int depth = 0;
    std::vector<PendingCopy>* pending = nullptr;
};
__attribute__((tls_model("initial-exec"))) thread_local Copying copying;

// This thread's teardown: the levels on its stack, and the children freed since the last merge.
struct TearingDown {
    int depth = 0;
    std::size_t freed = 0;
};
__attribute__((tls_model("initial-exec"))) thread_local TearingDown tearingDown;

// glibc leaves small freed blocks on its fast lists and merges them with their neighbours when a
// request past its small sizes and per-thread cache comes, or a large block is freed: then all at
// once. By then a large tree's first blocks have left the cache: merging a citm tree's blocks
// inside the next read made a loop of reads twice as slow, and on the deep document merging took
// twice as long as freeing. Such a request every few hundred children freed has them merged
// while still in cache; under another allocator it costs a request now and then.
constexpr std::size_t kMergeAfter = 256;     // children of containers with several
constexpr std::size_t kMergeRequest = 2048;  // past glibc's small sizes and per-thread cache

// Children counted towards the next merge. A chain of single children frees two blocks a level,
// which glibc's merge at the end takes in order, often into the top of the heap: cheaper than in
// batches. Several children leave blocks of several sizes, which that merge, one size at a time,
// meets scattered.
std::size_t Spread(std::size_t children) noexcept {
    return children > 1 ? children : 0;
}

void MergeFreedBlocks() noexcept {
    void* block = std::malloc(kMergeRequest);
    // Opaque to the compiler, which would otherwise drop the pair.
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
}

}  // namespace

#ifndef NDEBUG
namespace {

// As LiesInside, from a work list. Out of memory for it, it answers false: the check is skipped.
bool LiesInsideIteratively(const DataStore& root, const DataStore* node) noexcept try {
    std::vector<const DataStore*> pending{&root};
    while (!pending.empty()) {
        const DataStore& at = *pending.back();
        pending.pop_back();
        auto visit = [&](const DataStore& child) {
            if (&child == node) return true;
            if (HoldsChildren(child)) pending.push_back(&child);
            return false;
        };
        if (at.GetType() == Type::Array) {
            for (const DataStore& element : at.ToArray())
                if (visit(element)) return true;
        } else {
            for (const auto& member : at.ToObject())
                if (visit(member.second)) return true;
        }
    }
    return false;
} catch (const std::bad_alloc&) {
    return false;
}

// Recurses, so that it allocates nothing (a failed allocation is the caller's to see), and
// continues from a work list past the recursion limit.
bool LiesInsideFrom(const DataStore& root, const DataStore* node, int depth) noexcept {
    if (depth == kRecursionLimit) return LiesInsideIteratively(root, node);
    auto holds = [&](const DataStore& child) {
        return &child == node || (HoldsChildren(child) && LiesInsideFrom(child, node, depth + 1));
    };
    if (root.GetType() == Type::Array) {
        for (const DataStore& element : root.ToArray())
            if (holds(element)) return true;
    } else {
        for (const auto& member : root.ToObject())
            if (holds(member.second)) return true;
    }
    return false;
}

}  // namespace

bool detail::LiesInside(const DataStore& root, const DataStore* node) noexcept {
    return LiesInsideFrom(root, node, 0);
}
#endif

namespace {

using Payload = std::remove_reference_t<decltype(StoreAccess::Payload(std::declval<DataStore&>()))>;

// The container's own copy, which clones its shape (a map's with no key compared and nothing
// rebalanced) and comes back to the copy constructor for each child. (Map nodes inserted in
// order at the end instead cost 28-43% more instructions on citm and twitter.) Inline, so that
// a level of recursion costs no call of its own: past the 32 or so that the processor keeps in
// mind, every return mispredicts.

__attribute__((always_inline)) inline Payload CopyContainer(const DataStore& source) {
    if (source.GetType() == Type::Array)
        return Payload(std::in_place_index<1>,
                       std::make_unique<DataStore::ArrayVector>(*StoreAccess::Elements(source)));
    const DataStore::ObjectMap& members = *StoreAccess::Members(source);
#if defined(__GLIBCXX__)
    if (members.size() >= detail::kCloneFrom)
        return Payload(std::in_place_index<0>, detail::CloneMap(members));
#endif
    return Payload(std::in_place_index<0>, std::make_unique<DataStore::ObjectMap>(members));
}

// Past the recursion limit: one level at a time from the work list, each container copied with
// its children that hold children left empty on the list. Should this fail, what `copy` holds so
// far is destroyed like any other tree.
Payload CopyIteratively(const DataStore& source) {
    std::vector<PendingCopy> pending;
    struct Deferring {
        explicit Deferring(std::vector<PendingCopy>& list) noexcept { copying.pending = &list; }
        ~Deferring() { copying.pending = nullptr; }
    } deferring(pending);
    Payload copy = CopyContainer(source);
    while (!pending.empty()) {
        const PendingCopy next = pending.back();
        pending.pop_back();
        StoreAccess::Payload(*next.copy) = CopyContainer(*next.source);
    }
    return copy;
}

// Strings and containers, which take allocations: out of the scalars' way.
__attribute__((noinline)) Payload CopyHeld(const DataStore& source) {
    if (source.GetType() == Type::String) {
        const std::string* text = StoreAccess::Text(source);
        if (text == nullptr || text->empty()) return Payload(std::in_place_index<5>);
        return Payload(std::in_place_index<5>, std::make_unique<std::string>(*text));
    }
    if (!HoldsChildren(source) || copying.pending != nullptr) {
        if (source.GetType() == Type::Array) return Payload(std::in_place_index<1>);
        return Payload(std::in_place_index<0>);
    }
    if (__builtin_expect(copying.depth >= kRecursionLimit, 0)) return CopyIteratively(source);
    struct Level {
        Level() noexcept { ++copying.depth; }
        ~Level() { --copying.depth; }
    } level;
    return CopyContainer(source);
}

}  // namespace

// Scalars inline, so that the containers' copies take them without a call.
DataStore::Payload DataStore::Copy(const DataStore& other) {
    switch (other.GetType()) {
        case Type::Bool:
            return Payload(std::in_place_index<2>, StoreAccess::Bool(other));
        case Type::Int:
            return Payload(std::in_place_index<3>, StoreAccess::Int(other));
        case Type::Double:
            return Payload(std::in_place_index<4>, StoreAccess::Double(other));
        default:
            return CopyHeld(other);
    }
}

DataStore::DataStore(const DataStore& other) : payload_(Copy(other)) {
    // Past the recursion limit a child that holds children comes back empty of its kind, to be
    // filled in from the work list; its place in the parent's new container stays put.
    if (__builtin_expect(GetType() <= Type::Array && copying.pending != nullptr, 0) &&
        HoldsChildren(other))
        copying.pending->push_back({this, &other});
}

// A moved pointer is null, so a string, object or array source is left empty of its kind.
DataStore::DataStore(DataStore&& other) noexcept : payload_(std::move(other.payload_)) {}

namespace {

std::size_t Children(const DataStore& container) noexcept {
    if (container.GetType() == Type::Array) return StoreAccess::Elements(container)->size();
    return StoreAccess::Members(container)->size();
}

}  // namespace

DataStore::~DataStore() {
    if (!HoldsChildren(*this)) return;
    if (tearingDown.depth < kRecursionLimit) {
        if (tearingDown.depth == 0) tearingDown.freed = 0;
        const std::size_t children = Children(*this);
        ++tearingDown.depth;
        // Destroys the subtree here, while `tearingDown.depth` counts this level.
        payload_.emplace<bool>(false);
        --tearingDown.depth;
        // Inner containers count towards the next merge, the root not: the blocks of a root with
        // scalar children alone (the wide object's million) are best left for the caller's next
        // allocations to reuse as they lie; merging them there would walk them all, cold.
        if (tearingDown.depth != 0) {
            tearingDown.freed += Spread(children);
            if (tearingDown.freed >= kMergeAfter) {
                MergeFreedBlocks();
                tearingDown.freed = 0;
            }
        }
    } else {
        TearDown();
    }
}

// Destroying through the containers' own destructors would recurse once per level and overflow
// the stack on deep trees. Instead, grandchildren are detached into a flat work list, so every
// container is destroyed with children that hold no containers of their own.
void DataStore::TearDown() noexcept {
    ArrayVector pending;
    std::size_t freed = 0;  // counted by Spread since the last merge
    auto detach = [&pending, &freed](DataStore& node) noexcept {
        auto take = [&pending](DataStore& child) noexcept {
            if (!HoldsChildren(child)) return;
            try {
                pending.push_back(std::move(child));
            } catch (...) {
                // Out of memory for the work list: this child is destroyed recursively instead.
            }
        };
        if (auto* elements = std::get_if<1>(&node.payload_); elements && *elements) {
            freed += Spread((*elements)->size());
            for (DataStore& child : **elements) take(child);
        } else if (auto* members = std::get_if<0>(&node.payload_); members && *members) {
            freed += Spread((*members)->size());
            for (auto& member : **members) take(member.second);
        }
    };
    detach(*this);
    while (!pending.empty()) {
        DataStore node(std::move(pending.back()));
        pending.pop_back();
        detach(node);
        if (freed >= kMergeAfter) {
            MergeFreedBlocks();
            freed = 0;
        }
    }
}

DataStore& DataStore::operator=(const DataStore& other) {
    if (this != &other) {
        DataStore copy(other);  // first, so that a failure changes nothing
        *this = std::move(copy);
    }
    return *this;
}

DataStore& DataStore::operator=(DataStore&& other) noexcept {
    if (this == &other) return *this;
    assert(!(HoldsChildren(other) && LiesInside(other, this)) &&
           "DataStore: a store moved into its own subtree");
    if (!HoldsChildren(*this)) {
        // Nothing here can hold the source: take its payload directly.
        payload_ = std::move(other.payload_);
        other.payload_.emplace<0>();
        return *this;
    }
    // Detach the source before our old payload is destroyed: the source may live inside it.
    Payload taken(std::move(other.payload_));
    other.payload_.emplace<0>();
    payload_ = std::move(taken);
    return *this;
}

bool DataStore::operator==(const DataStore& other) const noexcept {
#if defined(__GLIBCXX__)
    smallMapMembers = 0;
#endif
    return payload_.index() == other.payload_.index() && Equal(other, 0);
}

// Both stores are of one kind; `depth` counts the levels of recursion above this one.
bool DataStore::Equal(const DataStore& other, int depth) const noexcept {
    auto same = [depth](const DataStore& x, const DataStore& y) noexcept {
        if (x.payload_.index() != y.payload_.index()) return false;
        return IsContainer(x) ? x.Equal(y, depth + 1) : SameScalars(x, y);
    };
    switch (GetType()) {
        case Type::Object: {
            const ObjectMap* a = StoreAccess::Members(*this);
            const ObjectMap* b = StoreAccess::Members(other);
            // Null is the empty object, and a container emptied by removals stays allocated.
            const std::size_t size = a ? a->size() : 0;
            if (size != (b ? b->size() : 0)) return false;
            if (size == 0) return true;
            if (__builtin_expect(depth >= kRecursionLimit, 0)) return EqualIteratively(other);
            return AllPairs(*a, *b, [&](const auto& x, const auto& y) noexcept {
                return SameBytes(x.first, y.first) && same(x.second, y.second);
            });
        }
        case Type::Array: {
            const ArrayVector* a = StoreAccess::Elements(*this);
            const ArrayVector* b = StoreAccess::Elements(other);
            // Null is the empty array, and a container emptied by removals stays allocated.
            const std::size_t size = a ? a->size() : 0;
            if (size != (b ? b->size() : 0)) return false;
            if (size == 0) return true;
            if (__builtin_expect(depth >= kRecursionLimit, 0)) return EqualIteratively(other);
            const DataStore* x = a->data();
            const DataStore* y = b->data();
            for (const DataStore* end = x + size; x != end; ++x, ++y)
                if (!same(*x, *y)) return false;
            return true;
        }
        default:
            return SameScalars(*this, other);
    }
}

// Pairs of stores that hold children wait in a work list instead of on the stack; the others are
// compared on the spot, which goes no deeper.
bool DataStore::EqualIteratively(const DataStore& other) const noexcept {
    std::vector<std::pair<const DataStore*, const DataStore*>> pending;
    auto compare = [&pending](const DataStore& a, const DataStore& b) noexcept {
        if (a.payload_.index() != b.payload_.index()) return false;
        if (!IsContainer(a)) return SameScalars(a, b);
        if (!HoldsChildren(a)) return a.Equal(b, 0);
        try {
            pending.emplace_back(&a, &b);
            return true;  // so far
        } catch (...) {
            return a.Equal(b, 0);  // out of memory for the work list: this pair recurses instead
        }
    };
    if (!compare(*this, other)) return false;
    while (!pending.empty()) {
        auto [a, b] = pending.back();
        pending.pop_back();
        // `a` holds children; `b`, of its kind, may be null when empty.
        if (a->GetType() == Type::Object) {
            const ObjectMap& members = *StoreAccess::Members(*a);
            const ObjectMap* others = StoreAccess::Members(*b);
            if (others == nullptr || members.size() != others->size()) return false;
            if (!AllPairs(members, *others, [&](const auto& x, const auto& y) noexcept {
                    return SameBytes(x.first, y.first) && compare(x.second, y.second);
                }))
                return false;
        } else {
            const ArrayVector& elements = *StoreAccess::Elements(*a);
            const ArrayVector* others = StoreAccess::Elements(*b);
            if (others == nullptr || elements.size() != others->size()) return false;
            for (auto i = elements.begin(), j = others->begin(); i != elements.end(); ++i, ++j)
                if (!compare(*i, *j)) return false;
        }
    }
    return true;
}

}  // namespace Quorvex::Core
