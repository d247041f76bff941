// A set that keeps its elements in insertion order, for records whose sets are written to
// files and replies: the same additions always give the same bytes.
//
// Membership follows Hash and Eq, which may compare only part of an element (file tasks
// are one file when their uuid and uuid type match). Adding an element that an equal one
// already stands for changes nothing: the first one keeps its place and its value.
// Two sets are equal when they hold equal elements, whatever their order.
//
// JSON form: an array in insertion order. Reading accepts repeats, which collapse onto the
// first occurrence.
//
// Thread safety: a plain value; not synchronised.
#pragma once

#include "ai_service_common/record/record.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ai_service_common::record {

template <class T, class Hash = std::hash<T>, class Eq = std::equal_to<T>>
class OrderedSet {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;

  OrderedSet() = default;
  OrderedSet(std::initializer_list<T> items) {
    for (const auto& item : items) insert(item);
  }
  template <class It>
  OrderedSet(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }

  // Adds `value` unless an equal element is held; returns whether it was added.
  bool insert(const T& value) { return emplace_back(T(value)); }
  bool insert(T&& value) { return emplace_back(std::move(value)); }

  // Adds every element of `other` in its order; returns how many were new.
  template <class Range>
  std::size_t insert_all(const Range& other) {
    std::size_t added = 0;
    for (const auto& item : other) added += insert(item) ? 1 : 0;
    return added;
  }

  // The held element equal to `value`, or nullptr. Valid until the set changes.
  const T* find(const T& value) const {
    const auto pos = position(value);
    return pos ? &items_[*pos] : nullptr;
  }
  bool contains(const T& value) const { return position(value).has_value(); }

  // Removes the element equal to `value`; the others keep their order. O(size).
  bool erase(const T& value) {
    const auto pos = position(value);
    if (!pos) return false;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(*pos));
    rebuild_index();
    return true;
  }

  void clear() {
    items_.clear();
    index_.clear();
  }

  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  // The elements in insertion order.
  const std::vector<T>& items() const noexcept { return items_; }

  friend bool operator==(const OrderedSet& a, const OrderedSet& b) {
    return a.size() == b.size() && std::all_of(a.begin(), a.end(), [&](const T& item) { return b.contains(item); });
  }

 private:
  std::optional<std::size_t> position(const T& value) const {
    const auto [first, last] = index_.equal_range(Hash{}(value));
    for (auto it = first; it != last; ++it) {
      if (Eq{}(items_[it->second], value)) return it->second;
    }
    return std::nullopt;
  }

  bool emplace_back(T&& value) {
    if (contains(value)) return false;
    index_.emplace(Hash{}(value), items_.size());
    items_.push_back(std::move(value));
    return true;
  }

  void rebuild_index() {
    index_.clear();
    for (std::size_t i = 0; i < items_.size(); ++i) index_.emplace(Hash{}(items_[i]), i);
  }

  std::vector<T> items_;
  std::unordered_multimap<std::size_t, std::size_t> index_;  // hash -> position in items_
};

template <class T, class Hash, class Eq>
struct Codec<OrderedSet<T, Hash, Eq>> {
  static Json write(const OrderedSet<T, Hash, Eq>& v) {
    Json out = Json::array();
    for (const auto& item : v) out.push_back(Codec<T>::write(item));
    return out;
  }
  static bool read(const Json& j, OrderedSet<T, Hash, Eq>& out, ReadContext& ctx) {
    std::vector<T> items;
    if (!Codec<std::vector<T>>::read(j, items, ctx)) return false;
    out = OrderedSet<T, Hash, Eq>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    return true;
  }
};

}  // namespace ai_service_common::record
