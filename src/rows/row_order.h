#pragma once
// A permutation of a table's rows (a sort's result, kept by the history to undo it) in as
// few bytes as the table allows: 32-bit row numbers for every table of fewer than 2^32
// rows, 64-bit ones past that. A table of ten million rows keeps 40 MB instead of 80.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>
#include <vector>

#include "rows/row_store.h"

namespace rowlark::rows {

class RowOrder {
 public:
  RowOrder() = default;
  // `count` entries, to be filled with set(); 64-bit ones when `wide` (or when the count
  // itself needs them).
  explicit RowOrder(size_t count, bool wide = false) {
    wide = wide || count > std::numeric_limits<uint32_t>::max();
    if (wide) {
      wide_.resize(count);
    } else {
      narrow_.resize(count);
    }
  }
  // Narrow wherever every number fits, so that an order that names rows past a table's
  // end stays one that does.
  RowOrder(const std::vector<size_t>& rows) : RowOrder(rows.size(), !fit_narrow(rows)) {
    for (size_t k = 0; k < rows.size(); ++k) set(k, rows[k]);
  }
  RowOrder(std::initializer_list<size_t> rows) : RowOrder(std::vector<size_t>(rows)) {}

  size_t size() const { return wide() ? wide_.size() : narrow_.size(); }
  bool empty() const { return size() == 0; }
  size_t operator[](size_t k) const { return wide() ? wide_[k] : narrow_[k]; }
  void set(size_t k, size_t row) {
    if (wide()) {
      wide_[k] = row;
    } else {
      narrow_[k] = static_cast<uint32_t>(row);
    }
  }

  // Calls visit(span) with the entries in their own width, for loops over all of them.
  template <typename Visit>
  decltype(auto) visit(Visit&& visit) const {
    if (wide()) return visit(std::span<const size_t>(wide_));
    return visit(std::span<const uint32_t>(narrow_));
  }
  template <typename Visit>
  decltype(auto) visit_mutable(Visit&& visit) {
    if (wide()) return visit(std::span<size_t>(wide_));
    return visit(std::span<uint32_t>(narrow_));
  }

  std::vector<size_t> to_vector() const {
    return visit([](auto rows) { return std::vector<size_t>(rows.begin(), rows.end()); });
  }

  class Iterator {
   public:
    Iterator(const RowOrder& order, size_t at) : order_(&order), at_(at) {}
    size_t operator*() const { return (*order_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    const RowOrder* order_;
    size_t at_;
  };
  Iterator begin() const { return {*this, 0}; }
  Iterator end() const { return {*this, size()}; }

 private:
  static bool fit_narrow(const std::vector<size_t>& rows) {
    for (size_t row : rows) {
      if (row > std::numeric_limits<uint32_t>::max()) return false;
    }
    return true;
  }
  bool wide() const { return !wide_.empty(); }

  std::vector<uint32_t, DefaultInitAllocator<uint32_t>> narrow_;
  std::vector<size_t, DefaultInitAllocator<size_t>> wide_;
};

}  // namespace rowlark::rows
