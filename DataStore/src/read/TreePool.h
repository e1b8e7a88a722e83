#pragma once

#include <Quorvex/Core/DataStore.h>

#include "../MapNodes.h"
#include "../StoreAccess.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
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

    // How many pieces of each kind.
    struct Counts {
        std::size_t nodes = 0, maps = 0, arrays = 0, texts = 0;
    };

    // The pieces handed out since the last call, pooled or new: what a tree built meanwhile holds.
    Counts TakeMade() noexcept { return std::exchange(made_, Counts{}); }

    // Frees what the pool holds and makes room on its lists for the pieces of a tree of
    // `counts`, so that taking that tree apart needs no memory. Throws std::bad_alloc, empty.
    void Reserve(const Counts& counts) {
        Room(nodes_, counts.nodes);
        Room(maps_, counts.maps);
        Room(arrays_, counts.arrays);
        Room(texts_, counts.texts);
    }

    // Takes `tree` apart into the pool, without recursion or memory, and leaves it an empty
    // object. Pieces past the room on the lists are freed instead.
    void TakeApart(DataStore& tree) noexcept {
        const std::size_t mapsBefore = maps_.size(), arraysBefore = arrays_.size();
        DataStore overflow;  // what finds no room
        Release(tree, overflow);
        for (std::size_t m = mapsBefore, a = arraysBefore;
             m < maps_.size() || a < arrays_.size();) {
            // Lists grow as they are walked: index them, never hold references into them.
            for (; m < maps_.size(); ++m) {
                ObjectMap& members = *maps_[m];
                while (!members.empty()) {
                    ObjectMap::node_type node = members.extract(members.begin());
                    Release(node.mapped(), overflow);
                    if (nodes_.size() < nodes_.capacity()) nodes_.push_back(std::move(node));
                }
            }
            for (; a < arrays_.size(); ++a) {
                ArrayVector& elements = *arrays_[a];
                for (DataStore& element : elements) Release(element, overflow);
                elements.clear();
            }
        }
    }

    // Frees what the pool holds.
    void Clear() noexcept {
        nodes_.clear();
        maps_.clear();
        arrays_.clear();
        texts_.clear();
    }

    // The member of `store` under the `length` bytes at `key`, added as an empty object when
    // absent; a store of another kind first becomes an empty object. Constant time when the key
    // sorts after every member (as in the texts this library writes), logarithmic otherwise.
    // Throws std::bad_alloc with `store` unchanged.
    [[gnu::always_inline]] DataStore& Member(DataStore& store, const char* key,
                                             std::size_t length) {
        auto& payload = StoreAccess::Payload(store);
        auto* held = std::get_if<std::size_t(DataStore::Type::Object)>(&payload);
        if (held == nullptr || !*held) {
            std::unique_ptr<ObjectMap> fresh = NewMap();
            DataStore& member = Append(*fresh, key, length);
            payload = std::move(fresh);
            return member;
        }
        ObjectMap& members = **held;
        const std::string_view name(key, length);
        if (members.empty() || Before(LastKey(members), name)) return Append(members, key, length);
        if (nodes_.empty()) return Insert(members, key, length);
        // The pooled node's key is the name to look for: no string is made for the search.
        ObjectMap::node_type node = Take(nodes_);
        Overwrite(node.key(), key, length);  // on failure the node is freed with its handle
        const auto at = members.lower_bound(node.key());
        if (at != members.end() && at->first == name) {
            nodes_.push_back(std::move(node));  // where it was taken from: no memory needed
            return at->second;
        }
        ++made_.nodes;
        return members.insert(at, std::move(node))->second;
    }

    // Makes `store` the string of the `length` bytes at `text`. Throws std::bad_alloc with
    // `store` unchanged.
    void SetText(DataStore& store, const char* text, std::size_t length) {
        std::unique_ptr<std::string> held;
        if (length != 0) {
            ++made_.texts;
            if (texts_.empty()) {
                held = std::make_unique<std::string>(text, length);
            } else {
                held = Take(texts_);
                Overwrite(*held, text, length);
            }
        }
        StoreAccess::Payload(store).emplace<std::size_t(DataStore::Type::String)>(std::move(held));
    }

    // Makes `store` the array of the elements in [first, last), moved. Throws std::bad_alloc with
    // `store` unchanged and the elements in place; they must not lie inside `store`.
    void AdoptElements(DataStore& store, ArrayVector::iterator first, ArrayVector::iterator last) {
        std::unique_ptr<ArrayVector> held;
        if (first != last) {
            ++made_.arrays;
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

    // Makes `store` the array of all of `elements`, taken with their buffer, and leaves
    // `elements` empty. Throws std::bad_alloc with both unchanged; `elements` must not lie inside
    // `store`.
    void AdoptAll(DataStore& store, ArrayVector& elements) {
        auto held = std::make_unique<ArrayVector>(std::move(elements));
        ++made_.arrays;
        StoreAccess::Payload(store).emplace<std::size_t(DataStore::Type::Array)>(std::move(held));
    }

private:
    // Lists with room for more than this, and more than twice what is asked, give it back.
    static constexpr std::size_t kKeptCapacity = 4096;

    // Makes `text` the `length` bytes at `bytes`, which lie elsewhere: an append to the cleared
    // string takes the short path that assign, which allows for overlap, does not.
    static void Overwrite(std::string& text, const char* bytes, std::size_t length) {
        text.clear();
        text.append(bytes, length);
    }

    template <class Piece>
    static Piece Take(std::vector<Piece>& pieces) noexcept {
        Piece piece = std::move(pieces.back());
        pieces.pop_back();
        return piece;
    }

    std::unique_ptr<ObjectMap> NewMap() {
        ++made_.maps;
        return maps_.empty() ? std::make_unique<ObjectMap>() : Take(maps_);
    }

    // Whether `a` sorts before `b` in the map, whose names compare as unsigned bytes: names
    // mostly part within their first bytes, which decide without a call to memcmp.
    [[gnu::always_inline]] static bool Before(std::string_view a, std::string_view b) {
        const std::size_t prefix = std::min({a.size(), b.size(), std::size_t{8}});
        for (std::size_t i = 0; i < prefix; ++i)
            if (a[i] != b[i])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
        return a < b;
    }

    // The member `key` of `members`, added as an empty object when absent, from the heap. The
    // node is made first, so that one descent both finds its place and any member of that name
    // (the node is then freed again); a search followed by an insert at the place found compares
    // the name twice more. Out of line, as the map's search then compiles best.
    [[gnu::noinline]] DataStore& Insert(ObjectMap& members, const char* key, std::size_t length) {
        const auto [at, added] = members.emplace(
            std::piecewise_construct, std::forward_as_tuple(key, length), std::forward_as_tuple());
        made_.nodes += added;
        return at->second;
    }

    // Adds the member `key`, an empty object, to `members`, after all of which it sorts.
    DataStore& Append(ObjectMap& members, const char* key, std::size_t length) {
        const auto at = members.end();
        ++made_.nodes;
        if (nodes_.empty()) return NewLast(members, key, length);
        ObjectMap::node_type node = Take(nodes_);
        Overwrite(node.key(), key, length);  // on failure the node is freed with its handle
        return members.insert(at, std::move(node))->second;
    }

#ifdef __GLIBCXX__
    // The name of the last member of `members`, which is not empty: the header's right link, where
    // the reverse iterator's step is a call into the shared libstdc++.
    static const std::string& LastKey(const ObjectMap& members) {
        return MemberAt(members.end()._M_node->_M_right).first;
    }

    // A new node linked after the last one by libstdc++'s own step, which an insert reaches only
    // after comparing the name with the last member's again (a call to memcmp: ~8% of a read of
    // small objects). The node is made as the map makes its own, so that the map frees it.
    static DataStore& NewLast(ObjectMap& members, const char* key, std::size_t length) {
        typename std::allocator_traits<ObjectMap::allocator_type>::template rebind_alloc<MemberNode>
            nodes;
        MemberNode* node = nodes.allocate(1);
        try {
            ::new (node) MemberNode;
            ::new (node->_M_valptr())
                ObjectMap::value_type(std::piecewise_construct, std::forward_as_tuple(key, length),
                                      std::forward_as_tuple());
        } catch (...) {
            nodes.deallocate(node, 1);
            throw;
        }
        std::_Rb_tree_header& tree = HeaderOf(members);
        // An empty map's header is its own rightmost, and the node goes to its left.
        std::_Rb_tree_insert_and_rebalance(tree._M_node_count == 0, node, tree._M_header._M_right,
                                           tree._M_header);
        ++tree._M_node_count;
        return node->_M_valptr()->second;
    }
#else
    static const std::string& LastKey(const ObjectMap& members) {
        return members.rbegin()->first;
    }

    static DataStore& NewLast(ObjectMap& members, const char* key, std::size_t length) {
        return members
            .emplace_hint(members.end(), std::piecewise_construct,
                          std::forward_as_tuple(key, length), std::forward_as_tuple())
            ->second;
    }
#endif

    // Moves the heap pieces `store` holds onto the lists, where there is room, and leaves it an
    // empty object (its map stays on the list until its nodes are taken). A piece without room
    // is freed, through `overflow` for a container, whose destructor bounds its recursion.
    void Release(DataStore& store, DataStore& overflow) noexcept {
        auto& payload = StoreAccess::Payload(store);
        switch (static_cast<DataStore::Type>(payload.index())) {
            case DataStore::Type::Object:
                if (auto& members = *std::get_if<std::size_t(DataStore::Type::Object)>(&payload)) {
                    if (maps_.size() < maps_.capacity()) {
                        maps_.push_back(std::move(members));
                        return;
                    }
                    overflow = std::move(store);
                }
                return;
            case DataStore::Type::Array:
                if (auto& elements = *std::get_if<std::size_t(DataStore::Type::Array)>(&payload)) {
                    if (arrays_.size() < arrays_.capacity()) {
                        arrays_.push_back(std::move(elements));
                        break;
                    }
                    overflow = std::move(store);
                    return;
                }
                break;
            case DataStore::Type::String:
                if (auto& text = *std::get_if<std::size_t(DataStore::Type::String)>(&payload))
                    if (texts_.size() < texts_.capacity()) texts_.push_back(std::move(text));
                break;
            default:
                break;
        }
        payload.emplace<std::size_t(DataStore::Type::Object)>();
    }

    // Empties `pieces` and gives it room for `count`, giving back memory it no longer needs.
    template <class Piece>
    static void Room(std::vector<Piece>& pieces, std::size_t count) {
        pieces.clear();
        if (pieces.capacity() > kKeptCapacity && pieces.capacity() / 2 > count)
            std::vector<Piece>().swap(pieces);
        pieces.reserve(count);
    }

    std::vector<ObjectMap::node_type> nodes_;  // each an empty object under some key
    std::vector<std::unique_ptr<ObjectMap>> maps_;
    std::vector<std::unique_ptr<ArrayVector>> arrays_;
    std::vector<std::unique_ptr<std::string>> texts_;
    Counts made_;
};

}  // namespace Quorvex::Core::detail
