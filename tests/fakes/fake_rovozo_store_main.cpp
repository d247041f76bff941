// The fake Rovozo vector database as a program: it listens on loopback TCP, prints one line
// "listening 127.0.0.1:<port>" and serves until SIGTERM or SIGINT. Its store and request log
// are read through its control routes (fake_rovozo_store.h).
#include "tests/fakes/fake_main_support.h"
#include "tests/fakes/fake_rovozo_store.h"

#include <iostream>

int main(int argc, char** argv) {
  using namespace ai_service::testing;
  const FakeMainOptions options("fake_rovozo_store", "usage: fake_rovozo_store [--port N] [--request-log FILE]\n", argc,
                                argv);
  options.only({"--port", "--request-log"});
  const StopSignals stop;
  try {
    FakePeerOptions peer;
    peer.port = options.integer("--port", 0);
    if (auto log = options.text("--request-log")) peer.request_log_file = *log;
    FakeRovozoStore store(peer);
    std::cout << "listening 127.0.0.1:" << store.port() << std::endl;
    stop.wait();
    store.peer().stop();
  } catch (const std::exception& e) {
    std::cerr << "fake_rovozo_store: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
