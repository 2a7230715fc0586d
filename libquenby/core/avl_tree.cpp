// The tree's nodes are the one place this code allocates by hand: items are
// opaque to it and owned through the caller's release function.
#include "core/avl_tree.h"

#include <cstddef>
#include <new>

namespace quenby {
namespace {

// Rotations for a node whose balance has reached -2 (left) or +2 (right).
// Each returns true when the subtree ends up one level shorter than it was
// with the heavy side in place (always so after an insertion's imbalance).
bool fix_left_heavy(AvlNode** p) {
  // Callers notice the second step of imbalance without storing it, so n->balance still reads -1
  // here. The left child is two levels taller than the right and therefore exists.
  AvlNode* n = *p;
  AvlNode* l = n->left;
  if (l->balance <= 0) {
    // A left child with balance 0 occurs only after a deletion on the right. The rotation then
    // keeps the subtree's height, so the ancestors must not adjust their balances.
    const bool shorter = l->balance != 0;
    n->left = l->right;
    l->right = n;
    if (l->balance == 0) {
      n->balance = -1;
      l->balance = 1;
    } else {
      n->balance = 0;
      l->balance = 0;
    }
    *p = l;
    return shorter;
  }
  // The left child leans right, so a single rotation would only move the excess to the other side.
  // Its right child lr rises above both instead and shares out its two subtrees, which keeps the
  // order l, lr, n.
  AvlNode* lr = l->right;
  l->right = lr->left;
  n->left = lr->right;
  lr->left = l;
  lr->right = n;
  // The node that receives the shorter subtree of lr ends up leaning away from it. With lr at -1,
  // its short right subtree becomes the left side of n, so n gets +1 and l gets 0.
  n->balance = lr->balance == -1 ? 1 : 0;
  l->balance = lr->balance == 1 ? -1 : 0;
  lr->balance = 0;
  *p = lr;
  return true;
}

// Mirror of fix_left_heavy: n still stores +1, a right child at 0 or +1 takes the single rotation,
// and one at -1 has its left child lifted above both nodes.
bool fix_right_heavy(AvlNode** p) {
  AvlNode* n = *p;
  AvlNode* r = n->right;
  if (r->balance >= 0) {
    const bool shorter = r->balance != 0;
    n->right = r->left;
    r->left = n;
    if (r->balance == 0) {
      n->balance = 1;
      r->balance = -1;
    } else {
      n->balance = 0;
      r->balance = 0;
    }
    *p = r;
    return shorter;
  }
  AvlNode* rl = r->left;
  r->left = rl->right;
  n->right = rl->left;
  rl->right = r;
  rl->left = n;
  n->balance = rl->balance == 1 ? -1 : 0;
  r->balance = rl->balance == -1 ? 1 : 0;
  rl->balance = 0;
  *p = rl;
  return true;
}

// p is the link that leads to the node, in its parent or the caller's root, so a new node or a
// rotation can replace what it points to. On the way back up, *grew tells each level whether the
// subtree below became taller.
void* insert_rec(AvlNode** p, AvlCompare compare, void* data, AvlDuplicate duplicate, bool* grew) {
  AvlNode* n = *p;
  if (!n) {
    n = new (std::nothrow) AvlNode{data, nullptr, nullptr, 0};
    // *grew keeps the false set by avl_insert, so no ancestor changes its balance after a failed
    // allocation.
    if (!n) return nullptr;
    *p = n;
    *grew = true;
    return data;
  }
  const int c = compare(data, n->data);
  if (c == 0) {
    // The tree keeps the present item. The new one is not stored, so its disposal falls to this
    // callback or the caller.
    if (duplicate) duplicate(n->data, data);
    *grew = false;
    return n->data;
  }
  void* result;
  if (c < 0) {
    result = insert_rec(&n->left, compare, data, duplicate, grew);
    if (*grew) {
      // The new level fills up the shorter side, so the height seen by the parent is unchanged.
      if (n->balance == 1) {
        n->balance = 0;
        *grew = false;
      } else if (n->balance == 0) {
        // The subtree is now one level taller, so *grew stays true for the parent.
        n->balance = -1;
      } else {
        // The result is not needed: after an insertion the rotation restores the height the
        // subtree had before.
        fix_left_heavy(p);
        *grew = false;
      }
    }
  } else {
    result = insert_rec(&n->right, compare, data, duplicate, grew);
    if (*grew) {
      if (n->balance == -1) {
        n->balance = 0;
        *grew = false;
      } else if (n->balance == 0) {
        n->balance = 1;
      } else {
        fix_right_heavy(p);
        *grew = false;
      }
    }
  }
  return result;
}

// After the left subtree of *p got shorter.
void left_shrunk(AvlNode** p, bool* shrunk) {
  AvlNode* n = *p;
  if (n->balance == -1) {
    // The taller side lost its extra level, so the whole subtree is shorter and *shrunk stays
    // true.
    n->balance = 0;
  } else if (n->balance == 0) {
    n->balance = 1;
    *shrunk = false;
  } else {
    *shrunk = fix_right_heavy(p);
  }
}

void right_shrunk(AvlNode** p, bool* shrunk) {
  AvlNode* n = *p;
  if (n->balance == 1) {
    n->balance = 0;
  } else if (n->balance == 0) {
    n->balance = -1;
    *shrunk = false;
  } else {
    *shrunk = fix_left_heavy(p);
  }
}

// Unlinks the greatest node of the subtree and hands out its data.
void remove_max(AvlNode** p, void** data, bool* shrunk) {
  AvlNode* n = *p;
  // The greatest node has no right child, so its left child, or null, can take over its link.
  if (n->right) {
    remove_max(&n->right, data, shrunk);
    if (*shrunk) right_shrunk(p, shrunk);
    return;
  }
  *data = n->data;
  *p = n->left;
  delete n;
  *shrunk = true;
}

int delete_rec(AvlNode** p, AvlCompare compare, const void* key, AvlRelease release, bool* shrunk) {
  AvlNode* n = *p;
  if (!n) {
    *shrunk = false;
    return 0;
  }
  // The arguments are the other way round than in avl_find and avl_insert: a positive result means
  // that the key lies to the left.
  const int c = compare(n->data, key);
  if (c > 0) {
    const int r = delete_rec(&n->left, compare, key, release, shrunk);
    if (*shrunk) left_shrunk(p, shrunk);
    return r;
  }
  if (c < 0) {
    const int r = delete_rec(&n->right, compare, key, release, shrunk);
    if (*shrunk) right_shrunk(p, shrunk);
    return r;
  }
  // The key is not read again after a match, so it may point into the item released here.
  if (release) release(n->data);
  if (!n->left || !n->right) {
    *p = n->left ? n->left : n->right;
    delete n;
    *shrunk = true;
    return 1;
  }
  // With two children the node itself stays and takes over the data of its in-order predecessor.
  // Only the predecessor's node is deleted, and its data is not released because it remains in the
  // tree.
  void* predecessor = nullptr;
  remove_max(&n->left, &predecessor, shrunk);
  n->data = predecessor;
  if (*shrunk) left_shrunk(p, shrunk);
  return 1;
}

void free_rec(AvlNode* n, AvlRelease release) {
  if (!n) return;
  free_rec(n->left, release);
  free_rec(n->right, release);
  if (release) release(n->data);
  delete n;
}

AvlNode* build_rec(AvlNode* const* nodes, int lo, int hi, int* height) {
  if (lo > hi) {
    *height = 0;
    return nullptr;
  }
  // With an even count the right half gets the extra item, so balances come out as 0 or +1. For
  // two items mid is the first, hl is 0 and hr is 1.
  const int mid = lo + (hi - lo) / 2;
  AvlNode* n = nodes[mid];
  int hl, hr;
  n->left = build_rec(nodes, lo, mid - 1, &hl);
  n->right = build_rec(nodes, mid + 1, hi, &hr);
  n->balance = static_cast<std::int16_t>(hr - hl);
  *height = 1 + (hl > hr ? hl : hr);
  return n;
}

}  // namespace

int avl_build_sorted(AvlNode** root, void* const* items, int count) {
  // The order of the items is not checked here; a wrong order would make later searches miss
  // items.
  if (*root || count <= 0) return count <= 0 ? 1 : 0;
  AvlNode** nodes = new (std::nothrow) AvlNode*[static_cast<size_t>(count)];
  if (!nodes) return 0;
  // Nodes are all allocated before they are linked, so a failure at item i only needs the i
  // earlier nodes deleted.
  for (int i = 0; i < count; ++i) {
    nodes[i] = new (std::nothrow) AvlNode{items[i], nullptr, nullptr, 0};
    if (!nodes[i]) {
      while (i-- > 0) delete nodes[i];
      delete[] nodes;
      return 0;
    }
  }
  int height;
  *root = build_rec(nodes, 0, count - 1, &height);
  delete[] nodes;
  return 1;
}

void avl_init(AvlNode** root) { *root = nullptr; }

void* avl_find(const AvlNode* root, AvlCompare compare, const void* key) {
  for (const AvlNode* n = root; n;) {
    const int c = compare(key, n->data);
    if (c == 0) return n->data;
    n = c < 0 ? n->left : n->right;
  }
  return nullptr;
}

void* avl_insert(AvlNode** root, AvlCompare compare, void* data, AvlDuplicate duplicate) {
  bool grew = false;
  return insert_rec(root, compare, data, duplicate, &grew);
}

int avl_delete(AvlNode** root, AvlCompare compare, const void* key, AvlRelease release) {
  bool shrunk = false;
  return delete_rec(root, compare, key, release, &shrunk);
}

int avl_apply_inorder(AvlNode* root, AvlApply fn, void* arg) {
  if (!root) return 1;
  if (!avl_apply_inorder(root->left, fn, arg)) return 0;
  // The right link is read after the callback returns, so the callback must not delete the node it
  // is visiting.
  if (!fn(root->data, arg)) return 0;
  return avl_apply_inorder(root->right, fn, arg);
}

int avl_apply_preorder(AvlNode* root, AvlApply fn, void* arg) {
  if (!root) return 1;
  if (!fn(root->data, arg)) return 0;
  if (!avl_apply_preorder(root->left, fn, arg)) return 0;
  return avl_apply_preorder(root->right, fn, arg);
}

int avl_apply_postorder(AvlNode* root, AvlApply fn, void* arg) {
  if (!root) return 1;
  if (!avl_apply_postorder(root->left, fn, arg)) return 0;
  if (!avl_apply_postorder(root->right, fn, arg)) return 0;
  return fn(root->data, arg) ? 1 : 0;
}

int avl_apply_range(AvlNode* root, AvlCompare compare, const void* key, AvlApply fn, void* arg) {
  if (!root) return 1;
  // An item below the key rules out its whole left subtree. With items 1 to 5 rooted at 3 and key
  // 4, the walk skips 3 and its left side and visits 4 and 5.
  if (compare(key, root->data) <= 0) {
    if (!avl_apply_range(root->left, compare, key, fn, arg)) return 0;
    if (!fn(root->data, arg)) return 0;
  }
  return avl_apply_range(root->right, compare, key, fn, arg);
}

void avl_free(AvlNode** root, AvlRelease release) {
  free_rec(*root, release);
  *root = nullptr;
}

void* avl_find_below(const AvlNode* root, AvlCompare compare, const void* key) {
  void* best = nullptr;
  for (const AvlNode* n = root; n;) {
    // A better candidate can only lie to the right of one already below the key. An equal item
    // sends the search left, which keeps the result strictly below.
    if (compare(key, n->data) > 0) {
      best = n->data;
      n = n->right;
    } else {
      n = n->left;
    }
  }
  return best;
}

void* avl_first(const AvlNode* root) {
  if (!root) return nullptr;
  while (root->left) root = root->left;
  return root->data;
}

void* avl_last(const AvlNode* root) {
  if (!root) return nullptr;
  while (root->right) root = root->right;
  return root->data;
}

}  // namespace quenby
