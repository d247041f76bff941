// HTTP/1.1 replies as they came off a raw socket, split by their Content-Length, for tests
// that check the framing of what a server sent: how many replies, whole or cut, in order.
//
//   const auto replies = split_replies(connection.receive_for(1s));
//   EXPECT_EQ(replies[0].status, 200);
//
// Header-only. Thread safety: pure functions.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace ai_service::testing {

// One reply as it came off the wire.
struct WireReply {
  int status = 0;
  std::string head;  // status line and headers, without the blank line
  bool has_length = false;
  std::size_t length = 0;
  std::string body;
  bool complete = false;  // head and the whole body declared by Content-Length arrived

  // The value of header `name` (any case), "" when absent.
  std::string header(std::string_view name) const {
    std::string lower_head = head;
    std::transform(lower_head.begin(), lower_head.end(), lower_head.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string key = "\r\n";
    for (const char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    key += ":";
    const auto at = lower_head.find(key);
    if (at == std::string::npos) return "";
    auto begin = at + key.size();
    while (begin < head.size() && head[begin] == ' ') ++begin;
    const auto end = head.find("\r\n", begin);
    return head.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  }
};

// The replies in `bytes`, in order, each framed by its Content-Length; interim replies
// ("100 Continue") are kept as replies without a body. A reply cut short ends the list,
// marked incomplete.
inline std::vector<WireReply> split_replies(std::string_view bytes) {
  std::vector<WireReply> replies;
  while (!bytes.empty()) {
    WireReply reply;
    const auto head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string_view::npos || !bytes.starts_with("HTTP/1.1 ")) {
      replies.push_back(reply);
      break;
    }
    reply.head = std::string(bytes.substr(0, head_end));
    reply.status = std::atoi(reply.head.c_str() + 9);
    bytes.remove_prefix(head_end + 4);
    if (reply.status >= 100 && reply.status < 200) {
      reply.complete = true;
      replies.push_back(reply);
      continue;
    }
    const std::string length = reply.header("Content-Length");
    if (!length.empty()) {
      reply.has_length = true;
      reply.length = std::strtoul(length.c_str(), nullptr, 10);
    }
    reply.complete = reply.has_length && bytes.size() >= reply.length;
    reply.body = std::string(bytes.substr(0, std::min(bytes.size(), reply.length)));
    bytes.remove_prefix(reply.body.size());
    replies.push_back(reply);
    if (!reply.complete) break;
  }
  return replies;
}

}  // namespace ai_service::testing
