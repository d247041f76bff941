/*
 * Drives a small routed application both through a live test server and by calling handle()
 * directly, and compares the exact status, body and headers of its replies. Requests from the
 * parameterized tests run once per transport, while the body, registration and concurrency tests
 * build their own application. A shared call counter proves whether a refused request reached its
 * handler. The concurrency tests hold handlers inside a condition variable so that the overlap of
 * requests is forced instead of left to timing.
 */
#include "ai_service_server_base/server/http_application.h"

#include "ai_service_common/exceptions/service_exception.h"
#include "ai_service_common/models/response/app_response.h"
#include "tests/support/http_test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace ai_service_server_base::server {
namespace {

namespace record = ai_service_common::record;
using ai_service::testing::TestHttpServer;
using ai_service_common::models::response::AppResponse;
using record::Json;

struct ItemBody {
  static constexpr std::string_view record_name = "ItemBody";
  std::string name;
  std::int64_t count = 0;

  // The record layer calls this with a visitor that receives each field's wire name and its
  // member. A Required field that is absent fails with "missing", while count may be left out and
  // then keeps its default 0, so {"name":"n"} is a complete document.
  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("name", self.name, record::Required{});
    v("count", self.count);
  }
};

struct ItemList {
  static constexpr std::string_view record_name = "ItemList";
  std::vector<ItemBody> items;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    v("items", self.items, record::Required{});
  }
};

// Runs as the After step of item_id. The text given to FieldError appears unchanged as the msg of
// a "value_error" entry whose loc ends in the field's name.
void refuse_reserved(std::string& id) {
  if (id == "reserved") throw record::FieldError("Value error, reserved id");
}

struct ItemPath {
  static constexpr std::string_view record_name = "ItemPath";
  std::string item_id;

  template <class Self, class V>
  static void fields(Self& self, V& v) {
    // The field name must equal the parameter in the route pattern, because add_route compares the
    // two sets and throws when they differ.
    v("item_id", self.item_id, record::Required{}, record::After{refuse_reserved});
  }
};

Json object(std::string key, Json value) {
  Json out = Json::object();
  out[std::move(key)] = std::move(value);
  return out;
}

// The routes of a small service, registered in the order a real one would be, and a count
// of handler calls so that tests can tell whether a handler ran.
class RoutedApp {
 public:
  // Handlers capture `this` to count their calls, so the object has to stay where it was built for
  // as long as the application can serve.
  RoutedApp() {
    app.add_route(HttpMethod::kGet, "/version",
                  [] { return json_reply(200, AppResponse::get_success_response("v")); });
    app.add_route(HttpMethod::kGet, "/items/{item_id:path}", [this](Path<ItemPath> path) {
      ++calls;
      return json_reply(200, object("get", path->item_id));
    });
    app.add_route(HttpMethod::kDelete, "/items/{item_id:path}", [this](Path<ItemPath> path) {
      ++calls;
      return json_reply(202, object("deleted", path->item_id));
    });
    // No POST route precedes this one with a matching pattern, so the item routes above do not
    // shadow it even though their patterns also match "/items/scheduled".
    app.add_route(HttpMethod::kPost, "/items/scheduled", [this](Body<ItemBody> body) {
      ++calls;
      return json_reply(201, object("scheduled", body->name));
    });
    // The body is declared before the path on purpose: inputs are validated path first whatever
    // the parameter order, which the 422 case with two failures relies on.
    app.add_route(HttpMethod::kPut, "/items/{item_id:path}", [this](Body<ItemBody> body, Path<ItemPath> path) {
      ++calls;
      return json_reply(200, object(path->item_id, body->count));
    });
    app.add_route(HttpMethod::kGet, "/fail", []() -> JsonResponse { throw std::runtime_error("boom"); });
    // The exception carries its own status 404, yet the application answers 500 for whatever a
    // handler lets out; the test on "/fail-service" depends on that difference.
    app.add_route(HttpMethod::kGet, "/fail-service", []() -> JsonResponse {
      throw ai_service_common::exceptions::ServiceError("nope", ai_service_common::models::response::ErrorCode::COMMON_ERROR,
                                                        404);
    });
  }

  HttpApplication app;
  // Atomic because handlers run on the server's worker threads while the test thread reads the
  // count.
  std::atomic<int> calls = 0;
};

class HttpApplicationTest : public ::testing::TestWithParam<TestHttpServer::Transport> {
 protected:
  // Declared before the server, which is given a reference to routed.app: members are built in
  // order and destroyed in reverse, so the server goes away before the application it serves.
  RoutedApp routed;
  TestHttpServer server{routed.app, GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Transports, HttpApplicationTest,
                         ::testing::Values(TestHttpServer::Transport::kTcp, TestHttpServer::Transport::kUnixSocket),
                         [](const auto& info) {
                           return info.param == TestHttpServer::Transport::kTcp ? "Tcp" : "UnixSocket";
                         });

// One request and the exact reply expected for it. The body is sent only for POST and PUT; a null
// one goes out as an empty text under a JSON content type.
struct Exchange {
  const char* method;
  const char* path;
  const char* body;  // null: no body
  int status;
  const char* reply;
};

// A method that is not named in the branches is sent as POST, so a new kind of request in a case
// table needs its own branch here.
httplib::Result send(httplib::Client& client, const Exchange& e) {
  const std::string method = e.method;
  if (method == "GET") return client.Get(e.path);
  if (method == "DELETE") return client.Delete(e.path);
  if (method == "HEAD") return client.Head(e.path);
  if (method == "OPTIONS") return client.Options(e.path);
  const std::string body = e.body == nullptr ? "" : e.body;
  if (method == "PUT") return client.Put(e.path, body, "application/json");
  return client.Post(e.path, body, "application/json");
}

TEST_P(HttpApplicationTest, RoutesInRegistrationOrderAndAnswersWhatNoRouteServes) {
  // The table also fixes how paths are matched: an encoded slash is decoded into the parameter,
  // "/items/" matches with an empty item_id, and "/version/" is not the same path as "/version".
  const Exchange cases[] = {
      {"GET", "/version", nullptr, 200, R"({"status":"success","message":"v","error_code":0})"},
      // The path route comes first: GET and DELETE of "/items/scheduled" reach it, POST
      // reaches the later route.
      {"GET", "/items/scheduled", nullptr, 200, R"({"get":"scheduled"})"},
      {"DELETE", "/items/scheduled", nullptr, 202, R"({"deleted":"scheduled"})"},
      {"POST", "/items/scheduled", R"({"name":"n"})", 201, R"({"scheduled":"n"})"},
      {"GET", "/items/a/b%2Fc/d.txt", nullptr, 200, R"({"get":"a/b/c/d.txt"})"},
      {"GET", "/items/caf%C3%A9", nullptr, 200, R"({"get":"café"})"},
      // Bytes that are not UTF-8 reach the handler as replacement characters.
      {"GET", "/items/%FFx", nullptr, 200, R"({"get":"�x"})"},
      {"GET", "/items/", nullptr, 200, R"({"get":""})"},
      {"GET", "/nowhere", nullptr, 404, R"({"detail":"Not Found"})"},
      {"GET", "/version/", nullptr, 404, R"({"detail":"Not Found"})"},
      {"POST", "/version", "{}", 405, R"({"detail":"Method Not Allowed"})"},
      {"OPTIONS", "/items/x", nullptr, 405, R"({"detail":"Method Not Allowed"})"},
  };
  auto client = server.client();
  for (const auto& e : cases) {
    SCOPED_TRACE(std::string(e.method) + " " + e.path);
    auto res = send(client, e);
    // The result is empty when the exchange itself failed, so this has to stop the test before the
    // reply is dereferenced below.
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, e.status);
    EXPECT_EQ(res->body, e.reply);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
  }
}

TEST_P(HttpApplicationTest, MethodNotAllowedNamesEveryMethodServedForThePath) {
  auto client = server.client();
  auto res = client.Post("/items/x", "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 405);
  // Methods are listed in registration order: for "/items/x" the GET, DELETE and PUT item routes
  // match, while the pattern "/items/scheduled" does not, so POST is absent.
  EXPECT_EQ(res->get_header_value("Allow"), "GET, DELETE, PUT");
  res = client.Delete("/version");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 405);
  EXPECT_EQ(res->get_header_value("Allow"), "GET");
}

TEST_P(HttpApplicationTest, RefusesInputsThatDoNotValidateBeforeTheHandlerRuns) {
  // For json_invalid the number in loc is the zero-based byte offset where parsing failed. The
  // text {"name": has 8 bytes, so its premature end is reported at 8; with a three-byte byte order
  // mark in front the same text gives 11. In the 1e999 case the number starts at 20 and the offset
  // 24 is its last digit.
  const Exchange cases[] = {
      {"POST", "/items/scheduled", R"({"count":1})", 422,
       R"({"detail":[{"loc":["body","name"],"msg":"Field required","type":"missing"}]})"},
      {"POST", "/items/scheduled", R"({"name":5,"count":"x"})", 422,
       R"({"detail":[{"loc":["body","name"],"msg":"Input should be a valid string","type":"string_type"},)"
       R"({"loc":["body","count"],"msg":"Input should be a valid integer","type":"int_type"}]})"},
      {"POST", "/items/scheduled", "[1]", 422,
       R"({"detail":[{"loc":["body"],"msg":"Input should be a valid dictionary or instance of ItemBody","type":"model_type"}]})"},
      {"POST", "/items/scheduled", R"({"name":)", 422,
       R"({"detail":[{"loc":["body",8],"msg":"JSON decode error","type":"json_invalid"}]})"},
      {"POST", "/items/scheduled", "{bad", 422,
       R"({"detail":[{"loc":["body",1],"msg":"JSON decode error","type":"json_invalid"}]})"},
      // A number beyond the range of a double is not a number the service can hold.
      {"POST", "/items/scheduled", R"({"name":"n","count":1e999})", 422,
       R"({"detail":[{"loc":["body",24],"msg":"JSON decode error","type":"json_invalid"}]})"},
      {"POST", "/items/scheduled", "\xEF\xBB\xBF{\"name\":", 422,
       R"({"detail":[{"loc":["body",11],"msg":"JSON decode error","type":"json_invalid"}]})"},
      {"POST", "/items/scheduled", nullptr, 422,
       R"({"detail":[{"loc":["body"],"msg":"Field required","type":"missing"}]})"},
      {"GET", "/items/reserved", nullptr, 422,
       R"({"detail":[{"loc":["path","item_id"],"msg":"Value error, reserved id","type":"value_error"}]})"},
      // Path failures come first, then the body's, in one reply.
      {"PUT", "/items/reserved", R"({"count":1})", 422,
       R"({"detail":[{"loc":["path","item_id"],"msg":"Value error, reserved id","type":"value_error"},)"
       R"({"loc":["body","name"],"msg":"Field required","type":"missing"}]})"},
  };
  auto client = server.client();
  for (const auto& e : cases) {
    SCOPED_TRACE(std::string(e.method) + " " + e.path + " " + (e.body ? e.body : "<none>"));
    auto res = send(client, e);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, e.status);
    EXPECT_EQ(res->body, e.reply);
  }
  // None of the ten refused requests may have entered a handler. The valid PUT that follows moves
  // the count to 1, which shows that the zero was not due to a counter that never moves.
  EXPECT_EQ(routed.calls, 0);

  auto res = client.Put("/items/it", R"({"name":"n","count":3})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"it":3})");
  EXPECT_EQ(routed.calls, 1);
}

TEST_P(HttpApplicationTest, AnErrorThatNoHandlerCatchesIsTheInternalServerErrorEnvelope) {
  auto client = server.client();
  // A standard exception and a service exception must give the same envelope, and neither "boom"
  // nor "nope" may reach the client.
  for (const char* path : {"/fail", "/fail-service"}) {
    auto res = client.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500) << path;
    EXPECT_EQ(res->body, R"({"status":"error","message":"Internal Server Error","error_code":1000})") << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << path;
  }
  // The server goes on serving.
  auto res = client.Get("/version");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// A route that reads a body reads it only when the request declared it JSON; the others do
// not look at the declaration.
TEST(HttpApplicationBodyTest, ABodyNotDeclaredJsonIsRefusedOnlyWhereABodyIsRead) {
  // Calls handle() directly because the JSON declaration is then a plain argument, with no client
  // adding a Content-Type of its own.
  RoutedApp routed;
  const auto refused = routed.app.handle(HttpMethod::kPost, "/items/scheduled", R"({"name":"n"})", false);
  EXPECT_EQ(refused.status, 415);
  EXPECT_EQ(refused.body,
            R"x({"detail":"Unsupported Media Type: the body must be JSON (Content-Type: application/json)"})x");
  EXPECT_EQ(routed.calls, 0);
  EXPECT_EQ(routed.app.handle(HttpMethod::kPost, "/items/scheduled", R"({"name":"n"})", true).status, 201);
  EXPECT_EQ(routed.app.handle(HttpMethod::kDelete, "/items/a", "", false).status, 202);
  // Routing is decided before the declaration is looked at, so an unmatched path stays 404 and
  // does not become 415.
  EXPECT_EQ(routed.app.handle(HttpMethod::kGet, "/nowhere", "x", false).status, 404);
}

// A document that fails everywhere is answered with the first failures and a count of the
// rest, in the shape of every other 422 entry.
TEST(HttpApplicationBodyTest, ManyFailuresAreListedUpToABoundAndCountedBeyondIt) {
  HttpApplication app;
  app.add_route(HttpMethod::kPost, "/lists", [](Body<ItemList> body) { return json_reply(200, static_cast<std::int64_t>(body->items.size())); });
  const std::size_t kept = record::ReadContext::kMaxKeptErrors;
  // The sizes sit on both sides of the bound. Every {} lacks its name and yields one failure:
  // exactly `kept` elements give no summary entry, and one more gives a summary that says 1.
  for (const std::size_t elements : {kept, kept + 1, std::size_t{50000}}) {
    SCOPED_TRACE(elements);
    std::string body = R"({"items":[)";
    for (std::size_t i = 0; i < elements; ++i) body += i == 0 ? "{}" : ",{}";
    body += "]}";
    const auto reply = app.handle(HttpMethod::kPost, "/lists", body);
    ASSERT_EQ(reply.status, 422);
    const auto detail = Json::parse(reply.body).at("detail");
    // With kept + 1 elements the size alone would also fit a full listing; the check of the last
    // entry below tells the two apart.
    ASSERT_EQ(detail.size(), elements > kept ? kept + 1 : kept);
    EXPECT_EQ(detail[0].dump(), R"({"loc":["body","items",0,"name"],"msg":"Field required","type":"missing"})");
    EXPECT_EQ(detail[kept - 1].at("loc"), Json::array({"body", "items", kept - 1, "name"}));
    if (elements > kept) {
      EXPECT_EQ(detail.back().dump(), R"({"loc":[],"msg":")" + std::to_string(elements - kept) +
                                          R"( more errors not shown","type":"too_many_errors"})");
    }
  }
}
TEST(HttpApplicationBodyTest, NestingBeyondTheLimitIsAnInvalidBodyWhateverItsDepth) {
  RoutedApp routed;
  for (const std::size_t levels : {record::kMaxJsonDepth, std::size_t{100000}}) {
    SCOPED_TRACE(levels);
    const std::string body = R"({"name":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    const auto reply = routed.app.handle(HttpMethod::kPost, "/items/scheduled", body);
    EXPECT_EQ(reply.status, 422);
    // The outer object is the first level, so the bracket numbered kMaxJsonDepth is the one too
    // many. The brackets start at offset 8, which puts it at 8 + kMaxJsonDepth - 1, the same for
    // both depths since parsing stops there.
    EXPECT_EQ(reply.body, R"({"detail":[{"loc":["body",)" + std::to_string(8 + record::kMaxJsonDepth - 1) +
                              R"(],"msg":"JSON decode error","type":"json_invalid"}]})");
  }
  // One level less is JSON, refused only by the record's own checks.
  const std::string body = R"({"name":)" + std::string(record::kMaxJsonDepth - 1, '[') +
                           std::string(record::kMaxJsonDepth - 1, ']') + "}";
  const auto reply = routed.app.handle(HttpMethod::kPost, "/items/scheduled", body);
  EXPECT_EQ(reply.status, 422);
  EXPECT_EQ(reply.body, R"({"detail":[{"loc":["body","name"],"msg":"Input should be a valid string","type":"string_type"}]})");
  EXPECT_EQ(routed.calls, 0);
}

TEST(HttpApplicationRegistrationTest, RefusesAPathRecordThatIsNotThePatternsParameters) {
  HttpApplication app;
  auto handler = [](Path<ItemPath>) { return json_reply(200, Json::object()); };
  // The first two patterns are valid but do not fit the record: one names its parameter id, the
  // other has none. The third handler takes no path, so only the pattern without a leading slash
  // can be at fault.
  EXPECT_THROW(app.add_route(HttpMethod::kGet, "/items/{id}", handler), std::invalid_argument);
  EXPECT_THROW(app.add_route(HttpMethod::kGet, "/items", handler), std::invalid_argument);
  EXPECT_THROW(app.add_route(HttpMethod::kGet, "items", [] { return json_reply(200, 1); }), std::invalid_argument);
  app.add_route(HttpMethod::kGet, "/items/{item_id}", handler);
  app.add_route(HttpMethod::kPost, "/items", [] { return json_reply(200, 1); });
  const auto routes = app.routes();
  // The refused registrations left no entry behind, because the checks run before the route is
  // appended.
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].method, HttpMethod::kGet);
  EXPECT_EQ(routes[0].pattern, "/items/{item_id}");
  EXPECT_EQ(routes[1].method, HttpMethod::kPost);
}

// Handlers block on their worker: two requests are in their handlers at the same time.
TEST(HttpApplicationConcurrencyTest, BlockingHandlersRunSideBySide) {
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  HttpApplication app;
  app.add_route(HttpMethod::kGet, "/meet", [&] {
    std::unique_lock lock(mutex);
    ++inside;
    changed.notify_all();
    // Waiting releases the mutex, which lets the second handler in. If requests were served one
    // after another, the first would time out after ten seconds and answer false.
    const bool met = changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= 2; });
    return json_reply(200, met);
  });
  TestHttpServer server(app);
  auto first = std::async(std::launch::async, [&] { return server.client().Get("/meet"); });
  auto second = std::async(std::launch::async, [&] { return server.client().Get("/meet"); });
  for (auto* pending : {&first, &second}) {
    auto res = pending->get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "true");
  }
}

// Handlers of routes that wait on a peer hold at most the bound of workers; beyond it a
// request is answered at once, and the other routes are served all the while.
TEST(HttpApplicationConcurrencyTest, PeerRoutesBeyondTheirBoundAreAnsweredBusyAtOnce) {
  // The state the handlers capture by reference is declared before the server, so it outlives
  // every handler still running when the test ends.
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  bool release = false;
  HttpApplication app;
  // The limit has to be set before the server starts, since handle() reads it without a lock.
  app.set_peer_route_limit(2);
  app.add_route(HttpMethod::kPost, "/peer", [&] {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    // The timeout bounds the test when an assertion fails early: the futures in `held` wait for
    // their requests on destruction, and nobody would set `release`.
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    return json_reply(200, std::string("answered"));
  }, RouteOptions{.waits_on_peer = true});
  app.add_route(HttpMethod::kGet, "/quick", [] { return json_reply(200, std::string("quick")); });
  TestHttpServer server(app);
  std::vector<std::future<httplib::Result>> held;
  for (int i = 0; i < 2; ++i) held.push_back(std::async(std::launch::async, [&] { return server.client().Post("/peer"); }));
  {
    std::unique_lock lock(mutex);
    // Both places must be known to be taken before the third request is sent; otherwise it could
    // be admitted and block instead of being refused.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return waiting == 2; }))
        << "the first two peer requests did not reach their handler";
  }
  auto busy = server.client().Post("/peer");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->get_header_value("Retry-After"), "1");
  EXPECT_EQ(Json::parse(busy->body).at("error_code"), 1000);
  auto quick = server.client().Get("/quick");
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->status, 200);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  for (auto& pending : held) {
    auto res = pending.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  // The places are free again.
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  // `release` stays true, so this handler returns without waiting. It can be admitted only if the
  // held requests gave their places back.
  auto again = server.client().Post("/peer");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  std::lock_guard lock(mutex);
  // Two held requests and the last one make 3; the request answered 503 never entered the handler.
  EXPECT_EQ(waiting, 3);
}

}  // namespace
}  // namespace ai_service_server_base::server
