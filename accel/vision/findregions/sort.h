// The sort every step of selective search orders its records with. It is
// not stable, and which of two equal keys comes first decides which
// proposals survive, so it is the GNU library's introsort spelled out here
// rather than whatever std::sort a given standard library ships.
#pragma once

#include <bit>
#include <cstddef>
#include <utility>
#include <vector>

namespace accel::findregions {

// Sift `v` down from `hole` in the heap a[0, m) and back up (the heap's
// parents hold the larger keys).
template <class T, class Key>
void adjust_heap(T* a, std::ptrdiff_t hole, std::ptrdiff_t m, T v, Key key) {
  const std::ptrdiff_t top = hole;
  std::ptrdiff_t child = hole;
  while (child < (m - 1) / 2) {
    child = 2 * (child + 1);
    if (key(a[child]) < key(a[child - 1])) --child;
    a[hole] = std::move(a[child]);
    hole = child;
  }
  if ((m & 1) == 0 && child == (m - 2) / 2) {
    child = 2 * (child + 1);
    a[hole] = std::move(a[child - 1]);
    hole = child - 1;
  }
  std::ptrdiff_t parent = (hole - 1) / 2;
  while (hole > top && key(a[parent]) < key(v)) {
    a[hole] = std::move(a[parent]);
    hole = parent;
    parent = (hole - 1) / 2;
  }
  a[hole] = std::move(v);
}

namespace detail {

template <class T, class Key>
void heap_sort(T* a, std::ptrdiff_t m, Key key) {
  if (m < 2) return;
  for (std::ptrdiff_t p = (m - 2) / 2;; --p) {
    adjust_heap(a, p, m, std::move(a[p]), key);
    if (p == 0) break;
  }
  for (std::ptrdiff_t e = m - 1; e >= 1; --e) {
    T v = std::move(a[e]);
    a[e] = std::move(a[0]);
    adjust_heap(a, 0, e, std::move(v), key);
  }
}

template <class T, class Key>
void introsort_loop(T* a, std::ptrdiff_t lo, std::ptrdiff_t hi, int depth, Key key) {
  while (hi - lo > 16) {
    if (depth == 0) {
      heap_sort(a + lo, hi - lo, key);
      return;
    }
    --depth;
    const std::ptrdiff_t x = lo + 1, y = lo + (hi - lo) / 2, z = hi - 1;
    std::ptrdiff_t pick;
    if (key(a[x]) < key(a[y])) {
      pick = key(a[y]) < key(a[z]) ? y : key(a[x]) < key(a[z]) ? z : x;
    } else {
      pick = key(a[x]) < key(a[z]) ? x : key(a[y]) < key(a[z]) ? z : y;
    }
    std::swap(a[lo], a[pick]);
    std::ptrdiff_t i = lo + 1, j = hi;
    for (;;) {
      while (key(a[i]) < key(a[lo])) ++i;
      --j;
      while (key(a[lo]) < key(a[j])) --j;
      if (i >= j) break;
      std::swap(a[i], a[j]);
      ++i;
    }
    introsort_loop(a, i, hi, depth, key);
    hi = i;
  }
}

// Moves a[i] left while its key is less than its left neighbour's; the
// caller guarantees a smaller-or-equal key somewhere to the left.
template <class T, class Key>
void linear_insert(T* a, std::ptrdiff_t i, Key key) {
  T v = std::move(a[i]);
  while (key(v) < key(a[i - 1])) {
    a[i] = std::move(a[i - 1]);
    --i;
  }
  a[i] = std::move(v);
}

template <class T, class Key>
void insertion_sort(T* a, std::ptrdiff_t n, Key key) {
  for (std::ptrdiff_t i = 1; i < n; ++i) {
    if (key(a[i]) < key(a[0])) {
      T v = std::move(a[i]);
      for (std::ptrdiff_t k = i; k > 0; --k) a[k] = std::move(a[k - 1]);
      a[0] = std::move(v);
    } else {
      linear_insert(a, i, key);
    }
  }
}

}  // namespace detail

// Sorts `v` by key ascending, `key(x) < key(y)` being the one comparison.
template <class T, class Key>
void introsort(std::vector<T>& v, Key key) {
  const auto n = static_cast<std::ptrdiff_t>(v.size());
  T* a = v.data();
  if (n > 16) {
    const int depth = 2 * (std::bit_width(static_cast<std::size_t>(n)) - 1);
    detail::introsort_loop(a, 0, n, depth, key);
    detail::insertion_sort(a, 16, key);
    for (std::ptrdiff_t i = 16; i < n; ++i) detail::linear_insert(a, i, key);
  } else {
    detail::insertion_sort(a, n, key);
  }
}

}  // namespace accel::findregions
