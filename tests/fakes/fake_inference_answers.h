// The built-in answers of the fake inference server: what it replies to a route that the test
// has not scripted. They follow the replies the service expects of its inference servers,
// computed from the request so that they are predictable (see tests/fakes/README.md).
//
// Thread safety: stateless.
#pragma once

#include "tests/fakes/fake_reply.h"

#include <string>

namespace ai_service::testing {

struct FakeInferenceBehaviour {
  std::string name;             // the server name, such as "embedding-server"
  std::string version;          // the version text of GET "/version"
  int embedding_dimension = 4;  // length of every vector of POST "/embeddings"
  int chunk_tokens = 512;       // most tokens (words) in one piece of POST "/chunk_texts"
  // POST "/task": the result of a requested file named here (a JSON object by file);
  // "<name> result for <file>" for the others. Only requested files are answered.
  Json task_results = Json::object();
};

// The reply to `method` `path` with the request body `body` when nothing is scripted for it.
FakeReply builtin_inference_reply(const FakeInferenceBehaviour& behaviour, const std::string& method,
                                  const std::string& path, const std::string& body);

}  // namespace ai_service::testing
