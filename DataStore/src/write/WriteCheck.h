#pragma once

#include <Quorvex/Core/DataStore.h>

#include "../JsonLimits.h"
#include "../MapNodes.h"
#include "../StoreAccess.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace Quorvex::Core {
namespace {

using Type = DataStore::Type;

// JSON has no form for NaN and infinities; printing a tree writes them all the same.
enum class NonFinite { Refuse, Write };

bool IsContainer(const DataStore& store) {
    return store.GetType() == Type::Object || store.GetType() == Type::Array;
}

using Member = DataStore::ObjectMap::value_type;

// What the writer cannot express, as the JsonException says it; counts are written in 32 bits.
constexpr const char* kNestingTooDeep = "Nesting too deep";
constexpr const char* kNonFiniteDouble = "Unsupported double value";
constexpr const char* kTooLargeToWrite = "Value too large";
constexpr std::size_t kMaxCount = std::numeric_limits<rapidjson::SizeType>::max();

// Every object member of a tree in the order the compact text lists them, gathered by the check
// before writing. The writer reads them off this array and fetches the ones it is about to write
// ahead of time, instead of chasing the map's links from scattered node to node a second time.
class MemberOrder {
public:
    void Add(const Member& member) { members_.push_back(&member); }
    // The first member; past the last come kAhead nulls, which prefetching looks at harmlessly.
    const Member* const* Begin() {
        members_.insert(members_.end(), kAhead, nullptr);
        return members_.data();
    }

    static constexpr std::size_t kAhead = 8;

private:
    std::vector<const Member*> members_;
};

#if defined(__GLIBCXX__)
// Maps of this many members are walked in ranges: below it their nodes are mostly cached.
constexpr std::size_t kWideMap = 4096;

// Whether `visit` holds for every member of a large map, taken in key order. Stepping from node
// to node waits on each scattered node in turn; here the map is cut at its top nodes into ranges,
// stepped through side by side so that their waits overlap, and the members are then visited
// from the list, each fetched ahead. Out of line: inside a recursive walk its locals would widen
// every level's frame (under ThreadSanitizer a check at the depth limit then overflowed a 1 MiB
// stack). Throws std::bad_alloc for the list.
template <class Visit>
[[gnu::noinline]] bool EveryWideMember(const DataStore::ObjectMap& map, Visit visit) {
    using Base = std::_Rb_tree_node_base;
    // 2^3 ranges: as many waits as a core keeps under way.
    constexpr int kCutLevels = 3;
    constexpr std::size_t kAhead = 8;
    const Base* const header = map.end()._M_node;
    // Each range runs from one bound up to the next: the first node, the top nodes in key order,
    // the header past the last node.
    std::vector<const Base*> bounds{map.begin()._M_node};
    detail::TopNodes(header->_M_parent, kCutLevels, std::back_inserter(bounds));
    bounds.push_back(header);
    const std::size_t ranges = bounds.size() - 1;
    std::vector<const Base*> at(bounds.begin(), bounds.end() - 1);
    std::vector<std::vector<const Member*>> parts(ranges);
    for (bool stepped = true; stepped;) {
        stepped = false;
        for (std::size_t range = 0; range != ranges; ++range) {
            if (at[range] == bounds[range + 1]) continue;
            parts[range].push_back(&detail::MemberAt(at[range]));
            at[range] = detail::NextNode(at[range]);
            stepped = true;
        }
    }
    for (const std::vector<const Member*>& part : parts) {
        for (std::size_t i = 0, count = part.size(); i != count; ++i) {
            if (i + kAhead < count) __builtin_prefetch(part[i + kAhead]);
            if (!visit(*part[i])) return false;
        }
    }
    return true;
}
#endif

// Checks what the writer cannot express, before the first byte goes out: NaN and infinities
// (unless they are to be written), nesting past MaxDepth, counts beyond the writer's 32 bits,
// strings and keys longer than the reader reads back. Adds the members to `order`. Recurses into
// containers only, so scalars cost no call.
class WriteCheck {
public:
    WriteCheck(NonFinite nonFinite, MemberOrder& order) : nonFinite_(nonFinite), order_(order) {}

    // The JsonException text that the tree is refused with; null when it can be written.
    const char* Check(const DataStore& root) {
        Walk(root, 1);
        return refusal_;
    }

private:
    // False once refused; `store` is at `level`.
    bool Walk(const DataStore& store, int level) {
        using detail::StoreAccess;
        if (!IsContainer(store)) return Scalar(store);
        // Only objects and arrays count as levels, as on reading: a scalar inside the deepest
        // container is fine.
        if (level > kMaxDepth) return Refuse(kNestingTooDeep);
        auto check = [&](const DataStore& child) {
            return IsContainer(child) ? Walk(child, level + 1) : Scalar(child);
        };
        if (store.GetType() == Type::Object) {
            if (const DataStore::ObjectMap* members = StoreAccess::Members(store)) {
                if (members->size() > kMaxCount) return Refuse(kTooLargeToWrite);
                auto visit = [&](const Member& member) {
                    if (member.first.size() > kMaxLength) return Refuse(kTooLargeToWrite);
                    order_.Add(member);
                    return check(member.second);
                };
#if defined(__GLIBCXX__)
                if (members->size() >= kWideMap) return EveryWideMember(*members, visit);
                const detail::NodeBase* const end = members->end()._M_node;
                for (auto node = members->begin()._M_node; node != end;
                     node = detail::NextNode(node))
                    if (!visit(detail::MemberAt(node))) return false;
#else
                for (const Member& member : *members)
                    if (!visit(member)) return false;
#endif
            }
        } else if (const DataStore::ArrayVector* elements = StoreAccess::Elements(store)) {
            if (elements->size() > kMaxCount) return Refuse(kTooLargeToWrite);
            for (const DataStore& element : *elements)
                if (!check(element)) return false;
        }
        return true;
    }

    // The part of the walk for a scalar, inline in the loops over members and elements.
    bool Scalar(const DataStore& store) {
        using detail::StoreAccess;
        if (store.GetType() == Type::Double) {
            if (nonFinite_ == NonFinite::Refuse && !std::isfinite(StoreAccess::Double(store)))
                return Refuse(kNonFiniteDouble);
        } else if (store.GetType() == Type::String) {
            const std::string* text = StoreAccess::Text(store);
            if (text != nullptr && text->size() > kMaxLength) return Refuse(kTooLargeToWrite);
        }
        return true;
    }

    [[gnu::cold, gnu::noinline]] bool Refuse(const char* refusal) {
        refusal_ = refusal;
        return false;
    }

    const NonFinite nonFinite_;
    MemberOrder& order_;
    const char* refusal_ = nullptr;
};

// The JsonException text that the tree is refused with; null when it can be written.
const char* CheckWritable(const DataStore& root, NonFinite nonFinite, MemberOrder& order) {
    return WriteCheck(nonFinite, order).Check(root);
}

}  // namespace
}  // namespace Quorvex::Core
