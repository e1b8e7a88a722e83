#pragma once

// What the library knows of libstdc++'s map nodes, for the walks over whole trees, the copy of
// large maps and the reader's appending: how a member lies in its node, where the header keeps
// the count, and stepping and cutting a map inline. libstdc++'s ABI fixes all of it.

#if defined(__GLIBCXX__)
#include <Quorvex/Core/DataStore.h>

#include <map>

namespace Quorvex::Core::detail {

using NodeBase = std::_Rb_tree_node_base;
using MemberNode = std::_Rb_tree_node<DataStore::ObjectMap::value_type>;

// The member a map's node holds.
inline const DataStore::ObjectMap::value_type& MemberAt(const NodeBase* node) noexcept {
    return *static_cast<const MemberNode*>(node)->_M_valptr();
}

// The map's header (its end's node: the root, first and last links) with the member count.
inline std::_Rb_tree_header& HeaderOf(DataStore::ObjectMap& map) noexcept {
    return *reinterpret_cast<std::_Rb_tree_header*>(map.end()._M_node);
}

// The node after `node` in key order: libstdc++'s own _Rb_tree_increment, which a map's iterator
// calls out of line in the shared libstdc++ for every member. Inline, == takes 15-40% less time
// on citm_catalog, twitter, deep and small.
inline const std::_Rb_tree_node_base* NextNode(const std::_Rb_tree_node_base* node) noexcept {
    if (node->_M_right != nullptr) {
        node = node->_M_right;
        while (node->_M_left != nullptr) node = node->_M_left;
        return node;
    }
    const std::_Rb_tree_node_base* parent = node->_M_parent;
    while (node == parent->_M_right) {
        node = parent;
        parent = parent->_M_parent;
    }
    // When the last member is the root, the climb passes the header and ends at the root.
    return node->_M_right != parent ? parent : node;
}

// The nodes of the top `levels` levels below `node` (a map's root), in key order, written from
// `out`; returns where the writing ended. Fewer than 2^levels - 1 where the tree is shallower.
template <class Out>
Out TopNodes(const std::_Rb_tree_node_base* node, int levels, Out out) {
    if (node == nullptr || levels == 0) return out;
    out = TopNodes(node->_M_left, levels - 1, out);
    *out++ = node;
    return TopNodes(node->_M_right, levels - 1, out);
}

}  // namespace Quorvex::Core::detail
#endif
