#include "tests/fakes/fake_http_peer.h"

#include "tests/fakes/fake_control_routes.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

namespace ai_service::testing {
namespace {

// One route of a form-encoded API answers each operation (a form field of the body) with a
// reply of its own; the route for any body answers the rest.
TEST(FakeHttpPeerTest, RoutesNarrowedByBodyTextAnswerTheirRequestsFirst) {
  FakeHttpPeer peer({});
  apply_control_script(peer, Json::array({{{"method", "POST"},
                                           {"path", "/file"},
                                           {"body_contains", "method=parse"},
                                           {"replies", {{{"json", {{"first", "parse"}}}}}},
                                           {"default", {{"json", {{"then", "parse"}}}}}},
                                          {{"method", "POST"}, {"path", "/file"}, {"default", {{"json", "any"}}}}}));
  peer.set_default("POST", "/file", FakeReply::json("got b"), "id=b");
  httplib::Client client("127.0.0.1", peer.port());
  const auto post = [&](const std::string& body) {
    const auto res = client.Post("/file", body, "application/x-www-form-urlencoded");
    return res ? res->body : std::string("no reply");
  };
  EXPECT_EQ(post("method=parse&id=a"), R"({"first":"parse"})");
  EXPECT_EQ(post("method=parse&id=a"), R"({"then":"parse"})");
  EXPECT_EQ(post("method=get&id=b"), R"("got b")");
  EXPECT_EQ(post("method=get&id=c"), R"("any")");
  EXPECT_EQ(client.Post("/other", "method=parse", "text/plain")->status, 404);
  EXPECT_EQ(peer.requests_to("/file").size(), 4u);

  EXPECT_THROW(apply_control_script(peer, {{"method", "POST"}, {"path", "/file"}, {"body_contains", 1}}),
               std::invalid_argument);
}

// The request log keeps a query apart from the path, and reads back what it wrote.
TEST(FakeHttpPeerTest, TheLogKeepsTheTargetOfARequestWithAQuery) {
  FakeHttpPeer peer({});
  httplib::Client client("127.0.0.1", peer.port());
  client.Get("/file?size=xlarge&path=id%3Aa");
  client.Get("/file");
  const auto logged = peer.requests();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].to_json(), Json({{"method", "GET"}, {"path", "/file"}, {"body", ""},
                                       {"target", "/file?size=xlarge&path=id%3Aa"}}));
  EXPECT_EQ(RecordedRequest::from_json(logged[0].to_json()).target, "/file?size=xlarge&path=id%3Aa");
  EXPECT_EQ(logged[1].to_json(), Json({{"method", "GET"}, {"path", "/file"}, {"body", ""}}));
}

}  // namespace
}  // namespace ai_service::testing
