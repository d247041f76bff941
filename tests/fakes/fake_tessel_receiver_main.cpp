// The fake file-server TCP endpoint as a program: it listens on loopback TCP, prints one
// line "listening 127.0.0.1:<port>", appends every request to the request log file as one
// JSON line (fake_tessel_receiver.h) and answers each with {"status": "ok"}, until SIGTERM
// or SIGINT.
#include "tests/fakes/fake_main_support.h"
#include "tests/fakes/fake_tessel_receiver.h"

#include <iostream>

int main(int argc, char** argv) {
  using namespace ai_service::testing;
  const FakeMainOptions options("fake_tessel_receiver",
                                "usage: fake_tessel_receiver --request-log FILE [--port N]\n", argc, argv);
  options.only({"--port", "--request-log"});
  const auto log = options.text("--request-log");
  if (!log) options.fail("--request-log is required");
  const StopSignals stop;
  try {
    FakeTesselReceiver receiver(options.integer("--port", 0), *log);
    std::cout << "listening 127.0.0.1:" << receiver.port() << std::endl;
    stop.wait();
  } catch (const std::exception& e) {
    std::cerr << "fake_tessel_receiver: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
