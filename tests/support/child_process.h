// Runs a piece of a test in a forked child process, for code whose state lives once per
// process (settings read once, folders computed once).
//
// Thread safety: call from the test's main thread while no other thread runs.
#pragma once

#include <functional>
#include <string>

namespace ai_service::testing {

// Runs `body` in a child process and returns the text it returned; when it throws, the text
// is "exception: " and the error's what(); when the child dies, "child ended abnormally"
// with its status.
std::string run_in_child(const std::function<std::string()>& body);

}  // namespace ai_service::testing
