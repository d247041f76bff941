#include "ai_service/factory/sender_factory.h"

#include "ai_service_common/config/service_settings.h"

#include <fmt/format.h>

#include <stdexcept>

namespace ai_service::factory {

std::unique_ptr<utils::sender::DataSender> SenderFactory::create_sender(const SenderOptions&) {
  const auto frontend = ai_service_common::config::get_service_settings().service_frontend;
  // The four receivers' senders are not part of the service yet: until they are, every
  // frontend is one without a sender.
  throw std::invalid_argument(
      fmt::format("Unsupported service_frontend: {}", ai_service_common::record::enum_value(frontend)));
}

}  // namespace ai_service::factory
