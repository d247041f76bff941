// A loopback TCP port for a test server or a child process to listen on.
#pragma once

namespace ai_service::testing {

// A loopback TCP port that nothing listened on a moment ago (the kernel's pick of a free
// ephemeral port, released again before returning).
int free_loopback_port();

}  // namespace ai_service::testing
