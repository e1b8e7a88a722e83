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
// misses. A member is found or added through a hash table and the map is built at the close,
// sorted, each node added at the end in constant time. A repeated name finds the member the first
// one made, as in the map, so it keeps its meaning. Members never move once made.
class GatheredMembers {
public:
    // Takes over the members of `members`, which is left empty.
    explicit GatheredMembers(DataStore::ObjectMap& members) {
        std::size_t capacity = 1024;
        while (capacity < 4 * members.size()) capacity *= 2;
        Grow(capacity);
        while (!members.empty()) {
            auto node = members.extract(members.begin());
            Add(std::move(node.key()), Hash(node.key())).second = std::move(node.mapped());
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
                Entry& entry = EntryAt(static_cast<std::uint32_t>(slot) - 1);
                if (entry.first == key) return entry.second;
            }
        }
        return Add(std::string(key), hash).second;
    }

    // Moves the members into `members`, an empty map, in ascending order of name; no member is
    // found after. Throws std::bad_alloc with part of them moved.
    void Finish(DataStore::ObjectMap& members) {
        slots_ = {};
        // Sorted by the names' first eight bytes, read as a big-endian number, and only on a tie
        // by the whole names: most comparisons then touch no name.
        std::vector<std::pair<std::uint64_t, Entry*>> order;
        order.reserve(size_);
        for (std::size_t i = 0; i < size_; ++i) {
            Entry& entry = EntryAt(i);
            order.emplace_back(Prefix(entry.first), &entry);
        }
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            return a.second->first < b.second->first;
        });
        // The map compares each name with the last, which reads it: the entries lie in no order,
        // so entries and then their names are fetched a few steps ahead.
        constexpr std::size_t kAhead = 8;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i + 2 * kAhead < order.size()) __builtin_prefetch(order[i + 2 * kAhead].second);
            if (i + kAhead < order.size())
                __builtin_prefetch(order[i + kAhead].second->first.data());
            Entry& entry = *order[i].second;
            members.emplace_hint(members.end(), std::move(entry.first), std::move(entry.second));
        }
    }

private:
    using Entry = std::pair<std::string, DataStore>;
    static constexpr std::size_t kBlock = 4096;  // entries a block: blocks never move

    static std::uint64_t Hash(std::string_view key) noexcept {
        return std::hash<std::string_view>()(key);
    }
    static std::uint64_t Prefix(const std::string& name) noexcept {
        unsigned char bytes[8] = {};
        std::memcpy(bytes, name.data(), std::min<std::size_t>(8, name.size()));
        std::uint64_t prefix = 0;
        for (unsigned char byte : bytes) prefix = prefix << 8 | byte;
        return prefix;
    }

    Entry& EntryAt(std::size_t index) noexcept { return blocks_[index / kBlock][index % kBlock]; }

    Entry& Add(std::string&& name, std::uint64_t hash) {
        if (2 * (size_ + 1) > slots_.size()) Grow(2 * slots_.size());
        if (size_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<Entry[]>(kBlock));
        Entry& entry = EntryAt(size_);
        entry.first = std::move(name);
        const auto tag = static_cast<std::uint32_t>(hash);
        std::size_t at = tag & mask_;
        while (slots_[at] != 0) at = (at + 1) & mask_;
        slots_[at] = std::uint64_t{tag} << 32 | static_cast<std::uint32_t>(++size_);
        return entry;
    }

    // A slot holds the hash's low 32 bits over the entry's index plus one (0: free), so that the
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

    std::vector<std::unique_ptr<Entry[]>> blocks_;
    std::vector<std::uint64_t> slots_;  // a power of two, at most half full
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace Quorvex::Core::detail
