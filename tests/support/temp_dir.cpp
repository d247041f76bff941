#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include <unistd.h>

namespace ai_service::testing {

TempDir::TempDir() : owner_(::getpid()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ai_service_test_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Resolve once so that paths compared in tests match what the service resolves.
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  if (::getpid() != owner_) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace ai_service::testing
