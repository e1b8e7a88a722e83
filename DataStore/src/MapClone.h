#pragma once

// A large map's copy, cloned breadth first with the next source nodes fetched ahead.

#if defined(__GLIBCXX__)
#include "MapNodes.h"
#include "StoreAccess.h"

#include <Quorvex/Core/DataStore.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

namespace Quorvex::Core::detail {

// Maps of at least this many members are cloned breadth first (CloneMap); below, the map's own
// copy, whose nodes mostly lie close together and where the gain is not measurable.
constexpr std::size_t kCloneFrom = 1024;

// How far ahead of the member being cloned its source node is fetched, and then (once that node
// is in) its key's bytes and its value's block, and then a string value's bytes.
constexpr std::size_t kFetchNode = 16, kFetchHeld = 8, kFetchText = 4;

// A source node waiting to be cloned, and where its clone goes: the parent's clone, with 1
// added for its right child (nodes are aligned), or the map's header for the root.
struct CloneJob {
    const NodeBase* source;
    std::uintptr_t place;
};

// Sets off the loads that cloning `member` will wait on, once its node is in: its key's bytes
// (inside the node when short) and the block its value holds.
inline void FetchHeld(const DataStore::ObjectMap::value_type& member) noexcept {
    __builtin_prefetch(member.first.data());
    const DataStore& value = member.second;
    if (value.GetType() == DataStore::Type::String)
        __builtin_prefetch(StoreAccess::Text(value));
    else if (value.GetType() == DataStore::Type::Object)
        __builtin_prefetch(StoreAccess::Members(value));
    else if (value.GetType() == DataStore::Type::Array)
        __builtin_prefetch(StoreAccess::Elements(value));
}

// The map's own copy clones depth first, right subtree before left: each next node's address is
// in the node just cloned, so that on a scattered source (a large object read in no order) the
// misses come one after another. Breadth first, the next nodes are known many members ahead and
// their loads overlap. The clone has the source's shape and colours, as the map's own copy has.
// Each node is linked in as soon as it is whole, so that on a failure `copy` destroys what is
// made so far. Takes 16 bytes a member or less for the jobs while it runs.
inline std::unique_ptr<DataStore::ObjectMap> CloneMap(const DataStore::ObjectMap& source) {
    // The jobs waiting at any time are nodes none of which lies under another: at most as many
    // as the tree has leaves, (size + 1) / 2.
    std::size_t capacity = 1;
    while (capacity < source.size() / 2 + 1) capacity *= 2;
    const std::size_t mask = capacity - 1;
    const std::unique_ptr<CloneJob[]> jobs(new CloneJob[capacity]);

    auto copy = std::make_unique<DataStore::ObjectMap>();
    NodeBase* const header = copy->end()._M_node;
    std::allocator<MemberNode> nodes;
    std::size_t next = 0, end = 0;
    jobs[end++] = {source.end()._M_node->_M_parent, reinterpret_cast<std::uintptr_t>(header)};
    while (next != end) {
        if (next + kFetchNode < end) {
            const char* ahead =
                reinterpret_cast<const char*>(jobs[(next + kFetchNode) & mask].source);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + sizeof(MemberNode) - 1);
        }
        if (next + kFetchHeld < end) FetchHeld(MemberAt(jobs[(next + kFetchHeld) & mask].source));
        if (next + kFetchText < end) {
            const DataStore& value = MemberAt(jobs[(next + kFetchText) & mask].source).second;
            if (value.GetType() == DataStore::Type::String && StoreAccess::Text(value) != nullptr)
                __builtin_prefetch(StoreAccess::Text(value)->data());
        }

        const CloneJob job = jobs[next++ & mask];
        MemberNode* const node = nodes.allocate(1);
        try {
            ::new (node->_M_valptr()) DataStore::ObjectMap::value_type(MemberAt(job.source));
        } catch (...) {
            nodes.deallocate(node, 1);
            throw;
        }
        NodeBase* const parent = reinterpret_cast<NodeBase*>(job.place & ~std::uintptr_t{1});
        node->_M_color = job.source->_M_color;
        node->_M_parent = parent;
        node->_M_left = node->_M_right = nullptr;
        if (parent == header)
            header->_M_parent = node;
        else
            (job.place & 1 ? parent->_M_right : parent->_M_left) = node;

        const auto place = reinterpret_cast<std::uintptr_t>(node);
        if (job.source->_M_left != nullptr) jobs[end++ & mask] = {job.source->_M_left, place};
        if (job.source->_M_right != nullptr) jobs[end++ & mask] = {job.source->_M_right, place | 1};
    }
    header->_M_left = NodeBase::_S_minimum(header->_M_parent);
    header->_M_right = NodeBase::_S_maximum(header->_M_parent);
    HeaderOf(*copy)._M_node_count = source.size();
    return copy;
}

}  // namespace Quorvex::Core::detail
#endif
