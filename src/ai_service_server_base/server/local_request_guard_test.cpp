#include "ai_service_server_base/server/local_request_guard.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace ai_service_server_base::server {
namespace {

RequestHead framed(const std::string& bytes) {
  std::size_t scanned = 0;
  const auto framed = frame_request(bytes, scanned, FramingLimits{});
  if (!framed.head) throw std::runtime_error("not framed: " + bytes);
  return *framed.head;
}

// The status a listener of each kind gives a head: 0 when the request may go on.
int guard_status(const std::string& head_lines, ListenerKind listener) {
  // The strings of the head point into this copy, which lives through the check.
  const std::string bytes = head_lines + "\r\n";
  const auto refusal = refuse_foreign_request(framed(bytes), listener);
  return refusal ? refusal->status : 0;
}

TEST(LocalRequestGuardTest, ForeignOriginsAndHostsAreRefusedWhereTheyMatter) {
  const struct {
    const char* name;
    std::string head;
    int loopback_tcp;  // also kOtherTcp and kUnixSocket: see below
    int other;
  } cases[] = {
      {"curl", "POST /a HTTP/1.1\r\nHost: 127.0.0.1:7200\r\n", 0, 0},
      {"localhost, any case", "GET /a HTTP/1.1\r\nHost: LocalHost:1\r\n", 0, 0},
      {"localhost without port", "GET /a HTTP/1.1\r\nHost: localhost\r\n", 0, 0},
      {"IPv6 loopback", "GET /a HTTP/1.1\r\nHost: [::1]:7200\r\n", 0, 0},
      {"another 127/8 address", "GET /a HTTP/1.1\r\nHost: 127.1.2.3\r\n", 0, 0},
      {"loopback origin", "POST /a HTTP/1.1\r\nHost: localhost:7200\r\nOrigin: http://localhost:3000\r\n", 0, 0},
      {"https loopback origin", "POST /a HTTP/1.1\r\nHost: localhost\r\nOrigin: HTTPS://127.0.0.1\r\n", 0, 0},
      {"IPv6 loopback origin", "POST /a HTTP/1.1\r\nHost: localhost\r\nOrigin: http://[::1]:80\r\n", 0, 0},
      {"HTTP/1.0 without Host", "GET /a HTTP/1.0\r\n", 0, 0},
      {"foreign origin", "POST /a HTTP/1.1\r\nHost: localhost\r\nOrigin: http://evil.example\r\n", 403, 403},
      {"null origin", "POST /a HTTP/1.1\r\nHost: localhost\r\nOrigin: null\r\n", 403, 403},
      {"origin with a look-alike host", "POST /a HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost.evil.example\r\n",
       403, 403},
      {"origin with a path", "POST /a HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost/x\r\n", 403, 403},
      {"origin of another scheme", "POST /a HTTP/1.1\r\nHost: localhost\r\nOrigin: file://localhost\r\n", 403, 403},
      {"two origins", "POST /a HTTP/1.1\r\nHost: localhost\r\nOrigin: http://localhost\r\nOrigin: http://localhost\r\n",
       403, 403},
      {"foreign host (DNS rebinding)", "GET /a HTTP/1.1\r\nHost: attacker.example\r\n", 403, 0},
      {"foreign host with a loopback port", "GET /a HTTP/1.1\r\nHost: evil.example:7299\r\n", 403, 0},
      {"address outside 127/8", "GET /a HTTP/1.1\r\nHost: 128.0.0.1\r\n", 403, 0},
      {"address with a fifth part", "GET /a HTTP/1.1\r\nHost: 127.0.0.1.evil.example\r\n", 403, 0},
      {"address part beyond 255", "GET /a HTTP/1.1\r\nHost: 127.0.0.256\r\n", 403, 0},
      {"port that is no number", "GET /a HTTP/1.1\r\nHost: localhost:x\r\n", 403, 0},
      {"empty host", "GET /a HTTP/1.1\r\nHost: \r\n", 403, 0},
      {"foreign authority in the target", "GET http://evil.example/a HTTP/1.1\r\nHost: localhost\r\n", 403, 0},
      {"HTTP/1.1 without Host", "GET /a HTTP/1.1\r\n", 400, 0},
      {"two Hosts", "GET /a HTTP/1.1\r\nHost: localhost\r\nHost: localhost\r\n", 400, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guard_status(c.head, ListenerKind::kLoopbackTcp), c.loopback_tcp) << c.name;
    EXPECT_EQ(guard_status(c.head, ListenerKind::kOtherTcp), c.other) << c.name;
    EXPECT_EQ(guard_status(c.head, ListenerKind::kUnixSocket), c.other) << c.name;
  }
}

TEST(LocalRequestGuardTest, ARefusalIsAJsonDetail) {
  const std::string bytes = "GET /a HTTP/1.1\r\nHost: attacker.example\r\n\r\n";
  const auto refusal = refuse_foreign_request(framed(bytes), ListenerKind::kLoopbackTcp);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->content_type, "application/json");
  EXPECT_EQ(refusal->body, R"({"detail":"Forbidden: the Host must be a loopback name or address"})");
}

TEST(LocalRequestGuardTest, OnlyJsonMediaTypesDeclareAJsonBody) {
  const struct {
    const char* content_type;  // null: no header
    bool json;
  } cases[] = {
      {nullptr, true},
      {"application/json", true},
      {"Application/JSON; charset=utf-8", true},
      {"application/vnd.api+json", true},
      {"application/problem+json ; q=1", true},
      {"text/plain", false},
      {"text/plain;charset=UTF-8", false},
      {"application/x-www-form-urlencoded", false},
      {"multipart/form-data; boundary=x", false},
      {"application/jsonx", false},
      {"application/+json", false},
      {"json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    std::string bytes = "POST /a HTTP/1.1\r\nHost: localhost\r\n";
    if (c.content_type != nullptr) bytes += std::string("Content-Type: ") + c.content_type + "\r\n";
    bytes += "\r\n";
    EXPECT_EQ(body_declared_json(framed(bytes)), c.json) << (c.content_type ? c.content_type : "<none>");
  }
  const std::string twice = "POST /a HTTP/1.1\r\nContent-Type: application/json\r\nContent-Type: application/json\r\n\r\n";
  EXPECT_FALSE(body_declared_json(framed(twice)));
}

TEST(LocalRequestGuardTest, TheKindOfAListenerComesFromItsAddress) {
  // The kind of a listener bound to the address `text` of `family`.
  const auto kind = [](int family, const char* text) {
    sockaddr_storage storage{};
    storage.ss_family = static_cast<sa_family_t>(family);
    void* where = family == AF_INET ? static_cast<void*>(&reinterpret_cast<sockaddr_in*>(&storage)->sin_addr)
                                    : static_cast<void*>(&reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr);
    EXPECT_EQ(::inet_pton(family, text, where), 1) << text;
    return listener_kind_of(*reinterpret_cast<const sockaddr*>(&storage));
  };
  const auto ipv4 = [&](const char* text) { return kind(AF_INET, text); };
  const auto ipv6 = [&](const char* text) { return kind(AF_INET6, text); };
  EXPECT_EQ(ipv4("127.0.0.1"), ListenerKind::kLoopbackTcp);
  EXPECT_EQ(ipv4("127.9.9.9"), ListenerKind::kLoopbackTcp);
  EXPECT_EQ(ipv4("0.0.0.0"), ListenerKind::kOtherTcp);
  EXPECT_EQ(ipv4("192.168.1.2"), ListenerKind::kOtherTcp);
  EXPECT_EQ(ipv6("::1"), ListenerKind::kLoopbackTcp);
  EXPECT_EQ(ipv6("::ffff:127.0.0.1"), ListenerKind::kLoopbackTcp);
  EXPECT_EQ(ipv6("::"), ListenerKind::kOtherTcp);
  sockaddr_storage local{};
  local.ss_family = AF_UNIX;
  EXPECT_EQ(listener_kind_of(*reinterpret_cast<const sockaddr*>(&local)), ListenerKind::kUnixSocket);
}

}  // namespace
}  // namespace ai_service_server_base::server
