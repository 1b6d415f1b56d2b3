// A lazy, single-pass sequence over a cursor: the cursor does one step of
// its walk at a time, when the caller asks for the next item, and keeps
// nothing it has passed. Cursor::next() moves to the next item and says
// whether there is one; Cursor::get() gives the current one. A range-for
// walks it once; a second begin() goes on from where the first stopped.
#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

namespace base {

template <class Cursor>
class Lazy {
 public:
  class iterator {
   public:
    using value_type = std::remove_cvref_t<decltype(std::declval<const Cursor&>().get())>;
    using difference_type = std::ptrdiff_t;
    using iterator_concept = std::input_iterator_tag;

    iterator() = default;
    decltype(auto) operator*() const { return owner_->cursor_.get(); }
    iterator& operator++() {
      owner_->has_ = owner_->cursor_.next();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return owner_ == nullptr || !owner_->has_; }

   private:
    friend class Lazy;
    explicit iterator(Lazy* owner) : owner_(owner) {}
    Lazy* owner_ = nullptr;
  };

  explicit Lazy(Cursor cursor) : cursor_(std::move(cursor)) {}

  iterator begin() {
    if (!started_) {
      started_ = true;
      has_ = cursor_.next();
    }
    return iterator(this);
  }
  std::default_sentinel_t end() const { return {}; }

 private:
  Cursor cursor_;
  bool started_ = false, has_ = false;
};

}  // namespace base
