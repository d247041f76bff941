/*
 * Turns the configured frontend into one concrete sender, so that callers deal with the DataSender
 * base alone. The frontend is looked up on each call and nothing is kept between calls.
 */
#include "ai_service/factory/sender_factory.h"

#include "ai_service/config/settings.h"
#include "ai_service/utils/sender/ondrel_index_data_sender.h"
#include "ai_service/utils/sender/quorva_ipc_sender.h"
#include "ai_service/utils/sender/rovozo_index_data_sender.h"
#include "ai_service/utils/sender/tessel_tcp_index_data_sender.h"
#include "ai_service_common/config/service_settings.h"

#include <fmt/format.h>

#include <stdexcept>

namespace ai_service::factory {

std::unique_ptr<utils::sender::DataSender> SenderFactory::create_sender(const SenderOptions& options) {
  using ai_service_common::config::ServiceFrontend;
  const auto frontend = ai_service_common::config::get_service_settings().service_frontend;
  // Only an absent time-out is replaced: an explicit 0 is passed on as 0. The Quorva and Rovozo
  // branches do not use the value.
  const double timeout = options.timeout.value_or(kDefaultTimeout);
  // There is no default label, so a value without a case leaves the switch and reaches the throw
  // below, and a compiler can warn about an enumerator that was left out.
  switch (frontend) {
    case ServiceFrontend::TESSEL:
      return std::make_unique<utils::sender::TesselTcpIndexDataSender>(options.ip, options.port, timeout);
    case ServiceFrontend::QUORVA:
      return std::make_unique<utils::sender::QuorvaIpcSender>();
    case ServiceFrontend::ROVOZO:
      return std::make_unique<utils::sender::RovozoIndexDataSender>(options.ip, options.port,
                                                                    config::get_common_settings()->collection_name);
    case ServiceFrontend::ONDREL:
      return std::make_unique<utils::sender::OndrelIndexDataSender>(timeout);
  }
  throw std::invalid_argument(
      fmt::format("Unsupported service_frontend: {}", ai_service_common::record::enum_value(frontend)));
}

}  // namespace ai_service::factory
