#pragma once

#include <Quorvex/Core/DataStore.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Quorvex::Core::detail {

// The members of a large object being read in no order, gathered instead of put into the map one
// by one: at a million members each insertion's descent through the map is a chain of cache
// misses. Each member is made as a map node of its own (in a map that is empty, so no descent),
// found again through a hash table, and the nodes are linked into the map at the close, sorted,
// each at the end in constant time. A repeated name finds the member the first one made, as in
// the map, so it keeps its meaning. Members never move once made.
class GatheredMembers {
public:
    // Takes over the members of `members`, which is left empty.
    explicit GatheredMembers(DataStore::ObjectMap& members) {
        std::size_t capacity = 1024;
        while (capacity < 4 * members.size()) capacity *= 2;
        Grow(capacity);
        nodes_.reserve(capacity / 2);
        while (!members.empty()) {
            const std::uint64_t hash = Hash(members.begin()->first);
            Index(hash);
            nodes_.push_back(members.extract(members.begin()));
        }
    }

    // The member under the `length` bytes at `name`, added as an empty object when absent.
    // Throws std::bad_alloc with the members unchanged.
    DataStore& Member(const char* name, std::size_t length) {
        const std::string_view key(name, length);
        const std::uint64_t hash = Hash(key);
        const auto tag = static_cast<std::uint32_t>(hash);
        for (std::size_t at = tag & mask_;; at = (at + 1) & mask_) {
            const std::uint64_t slot = slots_[at];
            if (slot == 0) break;
            if (static_cast<std::uint32_t>(slot >> 32) == tag) {
                Node& node = nodes_[static_cast<std::uint32_t>(slot) - 1];
                if (node.key() == key) return node.mapped();
            }
        }
        if (2 * (nodes_.size() + 1) > slots_.size()) Grow(2 * slots_.size());
        if (nodes_.size() == nodes_.capacity()) nodes_.reserve(2 * nodes_.size());
        Node node = maker_.extract(maker_.try_emplace(std::string(key)).first);
        Index(hash);
        nodes_.push_back(std::move(node));  // reserved: cannot throw
        return nodes_.back().mapped();
    }

    // Links the members into `members`, an empty map, in ascending order of name; no member is
    // found after. Throws std::bad_alloc with none of them moved.
    void Finish(DataStore::ObjectMap& members) {
        // Freed, not just emptied: the order below takes as much again, and the table is done.
        std::vector<std::uint64_t>().swap(slots_);
        // Sorted by the names' first eight bytes, read as a big-endian number, and only on a tie
        // by the whole names: most comparisons then touch no name.
        std::vector<std::pair<std::uint64_t, std::size_t>> order;
        order.reserve(nodes_.size());
        for (std::size_t i = 0; i < nodes_.size(); ++i) order.emplace_back(Prefix(nodes_[i]), i);
        std::sort(order.begin(), order.end(), [this](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            return nodes_[a.second].key() < nodes_[b.second].key();
        });
        // The map compares each name with the last, which reads it: the nodes lie in no order,
        // so each node and then its name is fetched a few steps ahead.
        constexpr std::size_t kAhead = 8;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i + 2 * kAhead < order.size())
                __builtin_prefetch(&nodes_[order[i + 2 * kAhead].second].key());
            if (i + kAhead < order.size())
                __builtin_prefetch(nodes_[order[i + kAhead].second].key().data());
            members.insert(members.end(), std::move(nodes_[order[i].second]));
        }
        nodes_.clear();
    }

private:
    using Node = DataStore::ObjectMap::node_type;

    static std::uint64_t Hash(std::string_view key) noexcept {
        return std::hash<std::string_view>()(key);
    }
    static std::uint64_t Prefix(const Node& node) noexcept {
        const std::string& name = node.key();
        unsigned char bytes[8] = {};
        std::memcpy(bytes, name.data(), std::min<std::size_t>(8, name.size()));
        std::uint64_t prefix = 0;
        for (unsigned char byte : bytes) prefix = prefix << 8 | byte;
        return prefix;
    }

    // Enters the node about to be added as nodes_[nodes_.size()].
    void Index(std::uint64_t hash) noexcept {
        const auto tag = static_cast<std::uint32_t>(hash);
        std::size_t at = tag & mask_;
        while (slots_[at] != 0) at = (at + 1) & mask_;
        slots_[at] = std::uint64_t{tag} << 32 | static_cast<std::uint32_t>(nodes_.size() + 1);
    }

    // A slot holds the hash's low 32 bits over the node's index plus one (0: free), so that the
    // table grows without reading a name.
    void Grow(std::size_t capacity) {
        std::vector<std::uint64_t> slots(capacity, 0);
        const std::size_t mask = capacity - 1;
        for (std::uint64_t slot : slots_) {
            if (slot == 0) continue;
            std::size_t at = (slot >> 32) & mask;
            while (slots[at] != 0) at = (at + 1) & mask;
            slots[at] = slot;
        }
        slots_ = std::move(slots);
        mask_ = mask;
    }

    DataStore::ObjectMap maker_;        // always empty: nodes are made in it and taken out
    std::vector<Node> nodes_;           // the members, in the order of their first names
    std::vector<std::uint64_t> slots_;  // a power of two, at most half full
    std::size_t mask_ = 0;
};

}  // namespace Quorvex::Core::detail
