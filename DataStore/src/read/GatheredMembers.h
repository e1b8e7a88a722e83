#pragma once

#include <Quorvex/Core/DataStore.h>

#include "../StoreAccess.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quorvex::Core::detail {

// The members of a large object being read in no order, gathered instead of put into the map one
// by one: at a million members each insertion's descent through the map is a chain of cache
// misses. Members are made in batches, each a map node of its own, found again through a small
// hash table; a full batch is sorted and linked into a run, a map of its own, each node at the end
// in constant time. At the close the runs are merged into the object's map, again each node at the
// end. What is held on top of the members is one batch, whatever the object's size (and a name
// repeated in a later batch keeps each of its members until the close).
//
// A name repeated within a batch finds the member the first one made, as the map would. One
// repeated across runs meets its earlier members only when the runs are merged; reading the later
// one into the earlier there gives what reading it onto them would have (Merge), as long as it was
// read onto an empty object the same way: no object read onto a value of another kind anywhere in
// it. Before that happens, and before a large object inside it starts gathering, the reader calls
// Settle, which brings the earlier members into it first. Members never move once made.
class GatheredMembers {
public:
    // Takes over the members of `members`, which is left empty. Throws std::bad_alloc with
    // `members` unchanged.
    explicit GatheredMembers(DataStore::ObjectMap& members)
        : nodes_(), slots_(2 * kBatch, 0), settled_(kBatch, false) {
        nodes_.reserve(kBatch);
        runs_.reserve(8);
        runs_.emplace_back().swap(members);
        held_ = runs_.back().size();
    }

    // The member under the `length` bytes at `name`, added as an empty object when absent from
    // the batch. Throws std::bad_alloc, leaving the members only fit to be freed.
    DataStore& Member(const char* name, std::size_t length) {
        const std::string_view key(name, length);
        if (direct_) return Direct(key);
        const std::uint64_t hash = std::hash<std::string_view>()(key);
        const auto tag = static_cast<std::uint32_t>(hash);
        for (std::size_t at = tag & kMask;; at = (at + 1) & kMask) {
            const std::uint64_t slot = slots_[at];
            if (slot == 0) break;
            if (static_cast<std::uint32_t>(slot >> 32) == tag) {
                const std::size_t index = static_cast<std::uint32_t>(slot) - 1;
                if (nodes_[index].key() == key) {
                    current_ = index;
                    return nodes_[index].mapped();
                }
            }
        }
        if (nodes_.size() == kBatch) {
            Flush();
            if (direct_) return Direct(key);
        }
        Node node = Made(key);
        Index(tag);
        current_ = nodes_.size();
        nodes_.push_back(std::move(node));  // reserved: cannot throw
        return nodes_.back().mapped();
    }

    // Brings the earlier members of the name given last to Member into its member, which then
    // stands for them all. Called before that member stops being what reading onto an empty
    // object made (see above). Throws std::bad_alloc, leaving the members only fit to be freed.
    void Settle() {
        if (direct_ || settled_[current_]) return;
        settled_[current_] = true;
        searched_ += runs_.size();
        Node& later = nodes_[current_];
        DataStore earlier;
        bool found = false;
        for (DataStore::ObjectMap& run : runs_) {
            const auto at = run.find(later.key());
            if (at == run.end()) continue;
            Node node = run.extract(at);
            if (found)
                Merge(earlier, node.mapped(), false);
            else
                earlier = std::move(node.mapped());
            found = true;
        }
        if (found) Merge(later.mapped(), earlier, true);
    }

    // Links the members into `members`, an empty map, in ascending order of name; no member is
    // found after. Throws std::bad_alloc, leaving the members only fit to be freed.
    void Finish(DataStore::ObjectMap& members) {
        if (!direct_ && !nodes_.empty()) Flush();
        // Freed, not just emptied: the batch is done.
        std::vector<Node>().swap(nodes_);
        std::vector<std::uint64_t>().swap(slots_);
        MergeRuns(members);
    }

private:
    using Node = DataStore::ObjectMap::node_type;
    using Head = std::pair<std::uint64_t, std::size_t>;  // a run's first name's prefix, the run

    // Members in a batch: its table, a power of two twice as large, stays small enough for the
    // cache, and the runs few enough for the merge at the close.
    static constexpr std::size_t kBatch = 8192;  // a power of two
    static constexpr std::size_t kMask = 2 * kBatch - 1;
    static constexpr std::uint64_t kIndexBits = kBatch - 1;
    // A run's search by Settle, a descent, against moving a member from a run into a map.
    static constexpr std::size_t kSearchesPerMove = 16;

    // Links the members of the runs into `members`, an empty map, and empties the runs.
    void MergeRuns(DataStore::ObjectMap& members) {
        if (runs_.size() == 1) {
            members.swap(runs_.front());
            runs_.clear();
            return;
        }
        // The runs' first members, each under its name's prefix, smallest at the front; among equal
        // names the earliest run's, so that repeats are merged in the order they came.
        std::vector<Head> heads;
        heads.reserve(runs_.size());
        for (std::size_t r = 0; r < runs_.size(); ++r)
            if (!runs_[r].empty()) heads.emplace_back(Prefix(runs_[r].begin()->first), r);
        const auto later = [this](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first > b.first;
            const int order =
                runs_[a.second].begin()->first.compare(runs_[b.second].begin()->first);
            return order != 0 ? order > 0 : a.second > b.second;
        };
        std::make_heap(heads.begin(), heads.end(), later);
        std::uint64_t last = 0;  // the prefix of the last member linked
        while (!heads.empty()) {
            const std::uint64_t prefix = heads.front().first;
            DataStore::ObjectMap& run = runs_[heads.front().second];
            Node node = run.extract(run.begin());
            if (run.empty()) {
                std::pop_heap(heads.begin(), heads.end(), later);
                heads.pop_back();
            } else {
                heads.front().first = Prefix(run.begin()->first);
                SiftDown(heads, later);
            }
            if (prefix == last && !members.empty() && members.rbegin()->first == node.key())
                Merge(members.rbegin()->second, node.mapped(), false);
            else
                members.insert(members.end(), std::move(node));
            last = prefix;
        }
        runs_.clear();
    }

    // Moves the front of `heap` down to its place, as pop_heap and push_heap would together.
    template <class Later>
    static void SiftDown(std::vector<Head>& heap, Later later) {
        const Head moving = heap.front();
        std::size_t at = 0;
        for (std::size_t child = 1; child < heap.size(); child = 2 * at + 1) {
            if (child + 1 < heap.size() && later(heap[child], heap[child + 1])) ++child;
            if (!later(moving, heap[child])) break;
            heap[at] = heap[child];
            at = child;
        }
        heap[at] = moving;
    }

    // The name's first eight bytes, read as a big-endian number: orders most names without
    // touching them again.
    static std::uint64_t Prefix(const std::string& name) noexcept {
        unsigned char bytes[8] = {};
        std::memcpy(bytes, name.data(), std::min<std::size_t>(8, name.size()));
        std::uint64_t prefix = 0;
        for (unsigned char byte : bytes) prefix = prefix << 8 | byte;
        return prefix;
    }

    // Enters the node about to be added as nodes_[nodes_.size()]; a slot holds the hash's low 32
    // bits over the node's index plus one (0: free).
    void Index(std::uint32_t tag) noexcept {
        std::size_t at = tag & kMask;
        while (slots_[at] != 0) at = (at + 1) & kMask;
        slots_[at] = std::uint64_t{tag} << 32 | static_cast<std::uint32_t>(nodes_.size() + 1);
    }

    // Sorts the batch into a new run and empties it. Throws std::bad_alloc, leaving the members
    // only fit to be freed.
    void Flush() {
        DataStore::ObjectMap& run = runs_.emplace_back();
        held_ += nodes_.size();
        // Sorted in the table, which is done with: each node's index under its name's prefix, the
        // low bits of which it takes. Only a tie there compares the names.
        const auto order = slots_.begin(), end = order + static_cast<std::ptrdiff_t>(nodes_.size());
        for (std::size_t i = 0; i < nodes_.size(); ++i)
            order[static_cast<std::ptrdiff_t>(i)] = (Prefix(nodes_[i].key()) & ~kIndexBits) | i;
        std::sort(order, end, [this](std::uint64_t a, std::uint64_t b) {
            if ((a ^ b) & ~kIndexBits) return a < b;
            return nodes_[a & kIndexBits].key() < nodes_[b & kIndexBits].key();
        });
        for (auto at = order; at != end; ++at)
            run.insert(run.end(), std::move(nodes_[*at & kIndexBits]));
        nodes_.clear();
        std::fill(slots_.begin(), slots_.end(), 0);
        std::fill(settled_.begin(), settled_.end(), false);
        if (searched_ > held_ / kSearchesPerMove) {
            // Settle searches every run: once that has cost more than moving every member would,
            // the members go into one map, where names are looked up from then on.
            DataStore::ObjectMap merged;
            MergeRuns(merged);
            runs_.emplace_back().swap(merged);  // the room is there
            direct_ = true;
        }
    }

    // A node of its own for `key`, its member an empty object.
    Node Made(std::string_view key) {
        return maker_.extract(maker_.try_emplace(std::string(key)).first);
    }

    // The member under `key` in the one map, added as an empty object when absent.
    DataStore& Direct(std::string_view key) {
        Node node = Made(key);
        return runs_.front().insert(std::move(node)).position->second;
    }

    // Gives `target` what reading the later of it and `source` onto the earlier gives, when the
    // later was read onto an empty object: a later value of another kind than an object replaces,
    // a later empty object keeps, and a later object's members are merged into an earlier
    // object's, each by the same rule. `targetIsLater` says which is which; what `source` holds
    // is taken or left to be freed.
    void Merge(DataStore& target, DataStore& source, bool targetIsLater) {
        std::vector<std::pair<DataStore*, DataStore*>> work{{&target, &source}};
        while (!work.empty()) {
            const auto [into, from] = work.back();
            work.pop_back();
            DataStore::ObjectMap* const laterMembers = MembersOf(targetIsLater ? *into : *from);
            DataStore::ObjectMap* const earlierMembers = MembersOf(targetIsLater ? *from : *into);
            const bool laterIsObject = IsObject(targetIsLater ? *into : *from);
            if (laterIsObject && laterMembers == nullptr) {
                if (targetIsLater) *into = std::move(*from);  // a later empty object keeps
            } else if (!laterIsObject || earlierMembers == nullptr) {
                if (!targetIsLater) *into = std::move(*from);  // the later replaces
            } else {
                DataStore::ObjectMap& to = *MembersOf(*into);
                DataStore::ObjectMap& out = *MembersOf(*from);
                for (auto member = out.begin(); member != out.end();) {
                    const auto at = to.lower_bound(member->first);
                    if (at != to.end() && at->first == member->first) {
                        work.emplace_back(&at->second, &member->second);
                        ++member;
                    } else {
                        const auto next = std::next(member);
                        to.insert(at, out.extract(member));
                        member = next;
                    }
                }
            }
        }
    }
    static bool IsObject(DataStore& store) noexcept {
        return StoreAccess::Payload(store).index() == std::size_t(DataStore::Type::Object);
    }
    static DataStore::ObjectMap* MembersOf(DataStore& store) noexcept {
        return IsObject(store) ? StoreAccess::Members(store) : nullptr;
    }

    // Runs move when runs_ grows: never copied.
    static_assert(std::is_nothrow_move_constructible_v<DataStore::ObjectMap>);

    DataStore::ObjectMap maker_;              // always empty: nodes are made in it and taken out
    std::vector<DataStore::ObjectMap> runs_;  // sorted, earliest first
    std::vector<Node> nodes_;                 // the batch, in the order of its first names
    std::vector<std::uint64_t> slots_;        // the batch's table, at most half full, then its sort
    std::vector<bool> settled_;               // by batch index: Settle has brought its earlier ones
    std::size_t current_ = 0;                 // batch index of the member named last
    std::size_t held_ = 0;                    // members in the runs, about (repeats merge away)
    std::size_t searched_ = 0;                // runs searched by Settle
    bool direct_ = false;                     // the members are in one map, without batches
};

}  // namespace Quorvex::Core::detail
