/*
 * Keeps image entries unique while preserving their first-seen order. The entries sit in a list,
 * and by_hash_ maps each text hash to positions in it; lookups compare the entries at those
 * positions. The codec reads a plain array first and then feeds it through insert, which removes
 * repeats.
 */
#include "ai_service_common/models/image_caption.h"

#include <algorithm>

namespace ai_service_common::models {

ImageInfoSet::ImageInfoSet(std::initializer_list<BaseImageInfo> items) {
  for (const auto& item : items) insert(item);
}

bool ImageInfoSet::insert(BaseImageInfo info) {
  if (contains(info)) return false;
  // Must precede the push: size() is the position the entry is about to take, and the move would
  // spoil the text being hashed.
  by_hash_.emplace(std::hash<BaseImageInfo>{}(info), items_.size());
  items_.push_back(std::move(info));
  return true;
}

bool ImageInfoSet::contains(const BaseImageInfo& info) const {
  const auto [first, last] = by_hash_.equal_range(std::hash<BaseImageInfo>{}(info));
  return std::any_of(first, last, [&](const auto& entry) { return items_[entry.second] == info; });
}

bool ImageInfoSet::operator==(const ImageInfoSet& other) const {
  // Neither set holds repeats, so equal sizes plus containment one way prove equality, whatever
  // the order.
  return size() == other.size() &&
         std::all_of(items_.begin(), items_.end(), [&](const BaseImageInfo& info) { return other.contains(info); });
}

}  // namespace ai_service_common::models

namespace ai_service_common::record {

Json Codec<models::ImageInfoSet>::write(const models::ImageInfoSet& set) {
  Json out = Json::array();
  for (const auto& info : set) out.push_back(to_json(info));
  return out;
}

bool Codec<models::ImageInfoSet>::read(const Json& j, models::ImageInfoSet& out, ReadContext& ctx) {
  std::vector<models::BaseImageInfo> items;
  // A bad entry returns before out is touched.
  if (!Codec<std::vector<models::BaseImageInfo>>::read(j, items, ctx)) return false;
  models::ImageInfoSet set;
  for (auto& item : items) set.insert(std::move(item));
  out = std::move(set);
  return true;
}

}  // namespace ai_service_common::record
