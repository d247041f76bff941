// The receiver client of the configured frontend: delivers index data to the receiver (the
// Rovozo collection, the desktop client, the file server's TCP endpoint or the Ondrel
// daemon) and fetches a file's thumbnail from the desktop client.
//
// A sender is made by the sender factory (factory/sender_factory.h) for one operation and
// dropped after it; it keeps nothing from one operation to the next.
//
// Thread safety: used by one thread; senders share no state.
#pragma once

#include "ai_service_common/record/json.h"

#include <optional>
#include <string>

namespace ai_service::utils::sender {

class DataSender {
 public:
  virtual ~DataSender() = default;
  DataSender() = default;
  DataSender(const DataSender&) = delete;
  DataSender& operator=(const DataSender&) = delete;

  // Delivers `message`, the JSON object form of one IndexDataList (one member "files"), to
  // the receiver in one request. `orla_id` is the orla_id shared by every file of the list
  // (none for files without one). Returns the receiver's reply where it has one (the file
  // server's decoded reply), else null. Throws on any failure; nothing delivered can then be
  // relied on. The error's class tells a caller whether a later attempt may pass: a
  // transport or receiver failure is a std::runtime_error, a refusal no retry can fix (an
  // unknown collection, an absent orla_id, no receiver address) a std::logic_error.
  virtual ai_service_common::record::Json set_content(const ai_service_common::record::Json& message,
                           const std::optional<std::string>& orla_id) = 0;

  // Stores the thumbnail of the desktop client's file `uid` (under `orla_id`) at
  // `output_path`. Only the desktop client's sender can; the others throw a not-implemented
  // error at once and touch nothing.
  virtual void download_thumbnail(const std::string& uid, const std::string& orla_id,
                                  const std::string& output_path) = 0;
};

}  // namespace ai_service::utils::sender
