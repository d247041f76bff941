// The text form of an error and its nested causes, for log lines "with its trace".
//
//   std::runtime_error: cannot save the queue
//   Caused by: std::filesystem::__cxx11::filesystem_error: ... No space left on device
//
// The outermost error comes first; each cause attached with std::throw_with_nested follows
// on a line of its own.
//
// Thread safety: pure functions.
#pragma once

#include <exception>
#include <string>

namespace ai_service_common::utils {

// The trace of `error`; the empty text for a null pointer.
std::string exception_trace(const std::exception_ptr& error);

// The trace of the error being handled (std::current_exception()); the empty text outside a
// handler.
std::string current_exception_trace();

// The demangled dynamic type name of `error` ("std::runtime_error"), without the wrapper
// type that std::throw_with_nested adds.
std::string exception_type_name(const std::exception& error);

}  // namespace ai_service_common::utils
