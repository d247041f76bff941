// The failure of a delivery that the receiver took for some files of an IndexDataList and
// not for others. Every file of the list that it does not name was delivered; the files it
// names were not delivered whole, and their senders say what the receiver keeps of them.
//
// Thread safety: an immutable value.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ai_service::utils::sender {

class UndeliveredFilesError : public std::runtime_error {
 public:
  // `permanent_ids`: the permanent_id texts of the files not delivered, in list order, each
  // once; never empty (a delivery with nothing undelivered succeeded).
  UndeliveredFilesError(const std::string& what, std::vector<std::string> permanent_ids)
      : std::runtime_error(what), permanent_ids_(std::move(permanent_ids)) {}

  const std::vector<std::string>& permanent_ids() const noexcept { return permanent_ids_; }

 private:
  std::vector<std::string> permanent_ids_;
};

}  // namespace ai_service::utils::sender
