// A generic AVL tree over caller-owned items: the caller supplies the
// comparison and the release function, the tree owns only its nodes.
// Balance is the right subtree's height less the left's, kept within -1..+1
// after every insertion and deletion. Every operation recurses one level per
// tree level, so the depth stays within about 1.44 log2 n.
#pragma once
#include <cstdint>

namespace quenby {

struct AvlNode {
  void* data;
  AvlNode* left;
  AvlNode* right;
  std::int16_t balance;
};

// Negative, 0 or positive as the first item is smaller than, equal to or
// greater than the second.
using AvlCompare = int (*)(const void* a, const void* b);
using AvlRelease = void (*)(void* data);
// Walk callbacks: returning 0 stops the walk.
using AvlApply = int (*)(void* data, void* arg);
// Called with the present and the new item when an insertion finds its key.
using AvlDuplicate = void (*)(void* present, void* added);

void avl_init(AvlNode** root);
// Comparison called as (key, node data).
void* avl_find(const AvlNode* root, AvlCompare compare, const void* key);
// Comparison called as (new data, node data). Returns the new data, the data
// already stored under an equal key (nothing inserted), or null when no node
// could be allocated.
void* avl_insert(AvlNode** root, AvlCompare compare, void* data, AvlDuplicate duplicate);
// Comparison called as (node data, key). 1 when a node was removed (its data
// released with `release` when given), 0 when none matched.
int avl_delete(AvlNode** root, AvlCompare compare, const void* key, AvlRelease release);
// 1 when the walk completed, 0 when the callback stopped it.
int avl_apply_inorder(AvlNode* root, AvlApply fn, void* arg);
int avl_apply_preorder(AvlNode* root, AvlApply fn, void* arg);
int avl_apply_postorder(AvlNode* root, AvlApply fn, void* arg);
// In-order over the items not below `key` (comparison called as (key, data)).
int avl_apply_range(AvlNode* root, AvlCompare compare, const void* key, AvlApply fn, void* arg);
// Frees every node, children before their parent; leaves the tree empty.
void avl_free(AvlNode** root, AvlRelease release);
// The greatest item strictly below `key`, null when none.
void* avl_find_below(const AvlNode* root, AvlCompare compare, const void* key);
void* avl_first(const AvlNode* root);
// Builds the tree of an empty root at once from items in strictly ascending
// order (a perfectly balanced AVL tree). 1, or 0 when nodes could not be
// allocated (the tree stays empty).
int avl_build_sorted(AvlNode** root, void* const* items, int count);
void* avl_last(const AvlNode* root);

}  // namespace quenby
