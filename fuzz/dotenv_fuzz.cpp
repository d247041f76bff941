// Dotenv text as the settings loader reads it, references expanded against a fixed
// environment; the parser documents no failure, so any exception is a fault.
#include "ai_service_common/config/dotenv.h"
#include "fuzz/fuzz_target.h"

#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto environment = [](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return std::string("/home/user");
    return std::nullopt;
  };
  ai_service_common::config::parse_dotenv(ai_service::fuzz::as_text(data, size), environment);
  return 0;
}
