#pragma once

#include <Quorvex/Core/DataStore.h>

#include "../StoreAccess.h"

#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace Quorvex::Core::detail {

// Where the tree builder gets a tree's heap pieces: from a tree no longer wanted, taken apart
// (map nodes keep their key's buffer, strings and arrays their capacity), and from the heap once
// none is left. A sequence reader gives it the tree its caller's store held before, so that a
// stream of similar records stops paying the allocator for each one; Deserialize's pool stays
// empty. Every piece comes out as a fresh one would: an empty map, a member that is an empty
// object, a string or array holding exactly what it is given.
class TreePool {
public:
    using ObjectMap = DataStore::ObjectMap;
    using ArrayVector = DataStore::ArrayVector;

    TreePool() = default;
    TreePool(const TreePool&) = delete;
    TreePool& operator=(const TreePool&) = delete;

    // Takes `tree` apart into the pool, without recursion, and leaves it an empty object. Out of
    // memory for the pool's own lists, it frees the tree and whatever the pool held instead.
    void TakeApart(DataStore& tree) noexcept {
        const std::size_t mapsBefore = maps_.size(), arraysBefore = arrays_.size();
        try {
            Release(tree);
            for (std::size_t m = mapsBefore, a = arraysBefore;
                 m < maps_.size() || a < arrays_.size();) {
                // Lists grow as they are walked: index them, never hold references into them.
                for (; m < maps_.size(); ++m) {
                    ObjectMap& members = *maps_[m];
                    while (!members.empty()) {
                        ObjectMap::node_type node = members.extract(members.begin());
                        Release(node.mapped());
                        nodes_.push_back(std::move(node));
                    }
                }
                for (; a < arrays_.size(); ++a) {
                    ArrayVector& elements = *arrays_[a];
                    for (DataStore& element : elements) Release(element);
                    elements.clear();
                }
            }
        } catch (const std::bad_alloc&) {
            // Pieces not yet taken apart may still hold others: let their destructors free them.
            Clear();
            tree = DataStore();
        }
    }

    // Frees what the pool holds.
    void Clear() noexcept {
        Free(nodes_);
        Free(maps_);
        Free(arrays_);
        Free(texts_);
    }

    // The member of `store` under the `length` bytes at `key`, added as an empty object when
    // absent; a store of another kind first becomes an empty object. Constant time when the key
    // sorts after every member (as in the texts this library writes), logarithmic otherwise.
    // Throws std::bad_alloc with `store` unchanged.
    DataStore& Member(DataStore& store, const char* key, std::size_t length) {
        auto& payload = StoreAccess::Payload(store);
        auto* held = std::get_if<std::size_t(DataStore::Type::Object)>(&payload);
        if (held == nullptr || !*held) {
            std::unique_ptr<ObjectMap> fresh = NewMap();
            DataStore& member = Add(*fresh, fresh->end(), key, length);
            payload = std::move(fresh);
            return member;
        }
        ObjectMap& members = **held;
        const std::string_view name(key, length);
        if (members.empty() || std::string_view(members.rbegin()->first) < name)
            return Add(members, members.end(), key, length);
        const auto at = members.lower_bound(std::string(name));  // short names need no heap
        if (at != members.end() && at->first == name) return at->second;
        return Add(members, at, key, length);
    }

    // Makes `store` the string of the `length` bytes at `text`. Throws std::bad_alloc with
    // `store` unchanged.
    void SetText(DataStore& store, const char* text, std::size_t length) {
        std::unique_ptr<std::string> held;
        if (length != 0) {
            if (texts_.empty()) {
                held = std::make_unique<std::string>(text, length);
            } else {
                held = Take(texts_);
                held->assign(text, length);
            }
        }
        StoreAccess::Payload(store).emplace<std::size_t(DataStore::Type::String)>(std::move(held));
    }

    // A string store of the `length` bytes at `text`.
    DataStore String(const char* text, std::size_t length) {
        DataStore store;
        SetText(store, text, length);
        return store;
    }

    // Makes `store` the array of the elements in [first, last), moved. Throws std::bad_alloc with
    // `store` unchanged and the elements in place; they must not lie inside `store`.
    void AdoptElements(DataStore& store, ArrayVector::iterator first, ArrayVector::iterator last) {
        std::unique_ptr<ArrayVector> held;
        if (first != last) {
            if (arrays_.empty()) {
                held = std::make_unique<ArrayVector>(std::make_move_iterator(first),
                                                     std::make_move_iterator(last));
            } else {
                held = Take(arrays_);
                held->assign(std::make_move_iterator(first), std::make_move_iterator(last));
            }
        }
        StoreAccess::Payload(store).emplace<std::size_t(DataStore::Type::Array)>(std::move(held));
    }

private:
    // Lists longer than this give their memory back when cleared; shorter ones keep it for the
    // next tree.
    static constexpr std::size_t kKeptCapacity = 4096;

    template <class Piece>
    static void Free(std::vector<Piece>& pieces) noexcept {
        pieces.clear();
        if (pieces.capacity() > kKeptCapacity) std::vector<Piece>().swap(pieces);
    }

    template <class Piece>
    static Piece Take(std::vector<Piece>& pieces) noexcept {
        Piece piece = std::move(pieces.back());
        pieces.pop_back();
        return piece;
    }

    std::unique_ptr<ObjectMap> NewMap() {
        return maps_.empty() ? std::make_unique<ObjectMap>() : Take(maps_);
    }

    // Adds the member `key`, an empty object, to `members` right before `at`, where it belongs.
    DataStore& Add(ObjectMap& members, ObjectMap::const_iterator at, const char* key,
                   std::size_t length) {
        if (nodes_.empty())
            return members
                .emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(key, length),
                              std::forward_as_tuple())
                ->second;
        ObjectMap::node_type node = Take(nodes_);
        node.key().assign(key, length);  // on failure the node is freed with its handle
        return members.insert(at, std::move(node))->second;
    }

    // Moves the heap pieces `store` holds onto the lists and leaves it an empty object (its
    // map, if any, stays on the list until its nodes are taken). Throws std::bad_alloc with
    // `store` unchanged.
    void Release(DataStore& store) {
        auto& payload = StoreAccess::Payload(store);
        switch (static_cast<DataStore::Type>(payload.index())) {
            case DataStore::Type::Object:
                if (auto& members = *std::get_if<std::size_t(DataStore::Type::Object)>(&payload))
                    maps_.push_back(std::move(members));
                return;
            case DataStore::Type::Array:
                if (auto& elements = *std::get_if<std::size_t(DataStore::Type::Array)>(&payload))
                    arrays_.push_back(std::move(elements));
                break;
            case DataStore::Type::String:
                if (auto& text = *std::get_if<std::size_t(DataStore::Type::String)>(&payload))
                    texts_.push_back(std::move(text));
                break;
            default:
                break;
        }
        payload.emplace<std::size_t(DataStore::Type::Object)>();
    }

    std::vector<ObjectMap::node_type> nodes_;  // each an empty object under some key
    std::vector<std::unique_ptr<ObjectMap>> maps_;
    std::vector<std::unique_ptr<ArrayVector>> arrays_;
    std::vector<std::unique_ptr<std::string>> texts_;
};

}  // namespace Quorvex::Core::detail
