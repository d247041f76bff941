// What the fake peer programs (the *_main.cpp files here) share: reading their options,
// and serving until SIGTERM or SIGINT.
//
//   FakeMainOptions options("fake_x", "usage: fake_x [--port N]\n", argc, argv);
//   const StopSignals stop;                      // before any server thread starts
//   ... start serving, print "listening <address>" ...
//   stop.wait();
//
// Thread safety: used by a program's main thread only.
#pragma once

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

namespace ai_service::testing {

// The program's "--name value" options and "--flag" switches.
class FakeMainOptions {
 public:
  // Reads argv; `switches` are the options that take no value. Prints `usage` and exits 0 on
  // --help; exits 2 with a message on an option without value.
  FakeMainOptions(std::string program, std::string usage, int argc, char** argv, std::set<std::string> switches = {})
      : program_(std::move(program)), usage_(std::move(usage)) {
    for (int i = 1; i < argc; ++i) {
      const std::string option = argv[i];
      if (option == "--help") {
        std::cout << usage_;
        std::exit(0);
      }
      if (switches.contains(option)) {
        values_[option] = "";
        continue;
      }
      if (!option.starts_with("--")) fail("unexpected argument " + option);
      if (i + 1 >= argc) fail(option + " needs a value");
      values_[option] = argv[++i];
    }
  }

  bool has(const std::string& option) const { return values_.contains(option); }
  std::optional<std::string> text(const std::string& option) const {
    const auto it = values_.find(option);
    return it == values_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  int integer(const std::string& option, int fallback) const {
    const auto value = text(option);
    if (!value) return fallback;
    try {
      std::size_t used = 0;
      const int number = std::stoi(*value, &used);
      if (used == value->size()) return number;
    } catch (const std::exception&) {
    }
    fail(option + " needs an integer, got \"" + *value + "\"");
  }
  // Exits 2 when an option outside `known` was given.
  void only(const std::set<std::string>& known) const {
    for (const auto& [option, value] : values_) {
      if (!known.contains(option)) fail("unknown option " + option);
    }
  }

  [[noreturn]] void fail(const std::string& message) const {
    std::cerr << program_ << ": " << message << '\n' << usage_;
    std::exit(2);
  }

 private:
  std::string program_;
  std::string usage_;
  std::map<std::string, std::string> values_;
};

// The whole text of a file the program was given; std::runtime_error when it does not read.
inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) throw std::runtime_error("cannot read " + path.string());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// SIGTERM and SIGINT, blocked in every thread from construction on (build it before any
// server thread starts), taken by wait().
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  }
  void wait() const {
    int received = 0;
    sigwait(&signals_, &received);
  }

 private:
  sigset_t signals_;
};

}  // namespace ai_service::testing
