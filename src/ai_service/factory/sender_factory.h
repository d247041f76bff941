// Builds the DataSender of the configured frontend (service_frontend of the service-wide
// settings): the file server's TCP sender under Tessel, the desktop client's sender under
// Quorva, the Rovozo sender under Rovozo, the Ondrel daemon's sender under Ondrel.
//
// Thread safety: stateless. Ownership: the caller owns the sender it gets and drops it
// after one operation.
#pragma once

#include "ai_service/utils/sender/data_sender.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ai_service::factory {

// The options a sender is built with; absent ones are passed on absent.
struct SenderOptions {
  std::optional<std::string> ip;      // host of the Tessel file server or the Rovozo service
  std::optional<std::int64_t> port;   // its port
  std::optional<std::string> path;    // accepted, used by no sender
  std::optional<double> timeout;      // seconds, Tessel and Ondrel senders; 10 when absent
};

class SenderFactory {
 public:
  SenderFactory() = delete;

  // The Tessel and Ondrel senders' time-out when the options give none.
  static constexpr double kDefaultTimeout = 10;

  // A new sender of the configured frontend; the Rovozo sender with the COLLECTION_NAME
  // setting read at this call. Throws std::invalid_argument "Unsupported
  // service_frontend: " and the frontend's value for a frontend without a sender, and
  // what building the sender throws (Rovozo: an unknown collection, no address).
  static std::unique_ptr<utils::sender::DataSender> create_sender(const SenderOptions& options);
};

}  // namespace ai_service::factory
