// The per-user runtime folder, where the Unix-domain sockets of the servers live, is
// computed once per process. Test programs that bind those sockets give their process a
// private one (XDG_RUNTIME_DIR, a temporary folder removed when the test program ends) before
// anything asks for it, so that test processes running side by side never share a socket
// path.
//
// Thread safety: call from the test's main thread, before any thread reads the folder.
#pragma once

#include "tests/support/temp_dir.h"

#include <cstdlib>

namespace ai_service::testing {

// Points XDG_RUNTIME_DIR at this process's private folder; only the first call changes
// anything. Whether the variable could be set.
inline bool use_private_runtime_dir() {
  static const TempDir dir;
  static const bool set = ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1) == 0;
  return set;
}

}  // namespace ai_service::testing
