/*
 * Turns an exception and its nested causes into text by rethrowing each one and catching it, since
 * an exception_ptr gives no direct access to its object. The catch clause that matches supplies
 * the line and the next cause, which the trace loop then follows from the outermost error inwards.
 */
#include "ai_service_common/utils/exception_trace.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <typeinfo>

namespace ai_service_common::utils {
namespace {

std::string demangle(const char* mangled) {
  int status = 0;
  // The demangler returns malloc memory, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   &std::free);
  return (status == 0 && text) ? std::string(text.get()) : std::string(mangled);
}

// The error's "<type>: <text>" line, and the nested cause when it has one.
std::string describe(const std::exception_ptr& error, std::exception_ptr& cause) {
  cause = nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // std::exception and std::nested_exception are unrelated bases, so crossing between them needs
    // a dynamic cast.
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) cause = nested->nested_ptr();
    return exception_type_name(e) + ": " + e.what();
  } catch (const std::nested_exception& nested) {
    cause = nested.nested_ptr();
    return "std::nested_exception";
  } catch (...) {
    // Names a thrown value of an unrelated type, such as an int.
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type != nullptr ? demangle(type->name()) : std::string("unknown error");
  }
}

}  // namespace

std::string exception_type_name(const std::exception& error) {
  std::string name = demangle(typeid(error).name());
  constexpr std::string_view kWrapper = "std::_Nested_exception<";
  if (name.starts_with(kWrapper) && name.ends_with('>')) {
    // For "std::_Nested_exception<std::runtime_error>", 42 characters, this keeps 42 - 23 - 1 = 18
    // from position 23: "std::runtime_error".
    name = name.substr(kWrapper.size(), name.size() - kWrapper.size() - 1);
  }
  return name;
}

std::string exception_trace(const std::exception_ptr& error) {
  std::string text;
  std::exception_ptr current = error;
  // Causes form a chain, never a cycle, but a bound keeps a broken chain from looping.
  for (int depth = 0; current != nullptr && depth < 64; ++depth) {
    std::exception_ptr cause;
    const std::string line = describe(current, cause);
    if (depth > 0) text += "\nCaused by: ";
    text += line;
    current = cause;
  }
  return text;
}

std::string current_exception_trace() { return exception_trace(std::current_exception()); }

}  // namespace ai_service_common::utils
