#pragma once

// Stepping through a map's nodes inline, and cutting a map at its top nodes, for the walks over
// whole trees that visit every member.

#if defined(__GLIBCXX__)
#include <map>

namespace Quorvex::Core::detail {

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
