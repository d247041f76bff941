/*
 * Feeds frame_request byte strings as a client might send them and checks the outcome: a refusal
 * status, an accepted head with its fields, or neither while the head is incomplete. Tables of
 * whole inputs go through in one call each, under the default limits. Other tests pass growing
 * prefixes of one request and carry `scanned` from call to call, as a reader of a connection
 * would. The last test covers decode_target_path, which works on the raw target that a head holds.
 */
#include "ai_service_server_base/server/request_head.h"

#include <gtest/gtest.h>

#include <string>

namespace ai_service_server_base::server {
namespace {

// Frames `bytes` as one arrival; the refusal status, 0 when the head is incomplete, or 200
// when it is whole and accepted.
int framing_status(const std::string& bytes, const FramingLimits& limits = {}) {
  std::size_t scanned = 0;
  const auto framed = frame_request(bytes, scanned, limits);
  if (framed.refusal) return framed.refusal->status;
  return framed.head ? 200 : 0;
}

TEST(RequestHeadTest, RefusesWhatCannotBeFramedAndAcceptsTheRest) {
  // 8202 bytes, so the value alone is already past the 8192 allowed for one header line.
  const std::string line_limit(8 * 1024 + 10, 'h');
  const struct {
    const char* name;
    // A std::string and not a C string, because one case holds a zero byte that would otherwise
    // end the text early.
    std::string bytes;
    int status;
  } cases[] = {
      {"plain GET", "GET /version HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"bare line feeds", "GET /version HTTP/1.1\nHost: x\n\n", 200},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", 200},
      {"absolute form", "GET http://host/version HTTP/1.1\r\n\r\n", 200},
      {"the same length twice", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n", 200},
      {"a length list of one value", "POST / HTTP/1.1\r\nContent-Length: 3, 3\r\n\r\n", 200},
      {"head not ended", "GET /version HTTP/1.1\r\nHost: x\r\n", 0},
      {"empty lines only, request not begun", "\r\n\r\n", 0},
      {"empty lines before the request line", "\r\n\n\r\nGET / HTTP/1.1\r\n\r\n", 200},
      {"as many empty lines as are skipped", std::string(kMaxSkippedEmptyLines, '\n') + "GET / HTTP/1.1\r\n\r\n", 200},
      {"more empty lines than are skipped", std::string(kMaxSkippedEmptyLines + 1, '\n') + "GET / HTTP/1.1\r\n\r\n", 400},
      {"a carriage return alone before the request line", "\rGET / HTTP/1.1\r\n\r\n", 400},
      {"a later HTTP/1.x", "GET / HTTP/1.7\r\n\r\n", 200},
      {"no target", "GET\r\n\r\n", 400},
      {"no version", "GET /version\r\n\r\n", 400},
      {"unknown version", "GET /version HTTP/9.9\r\n\r\n", 505},
      {"target not a path", "GET version HTTP/1.1\r\n\r\n", 400},
      {"control byte in target", std::string("GET /ver\0sion HTTP/1.1\r\n\r\n", 27), 400},
      {"header without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400},
      {"space before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400},
      {"folded header", "GET / HTTP/1.1\r\nX-A: 1\r\n 2\r\n\r\n", 400},
      {"two different lengths", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 13\r\n\r\n", 400},
      {"a length list of two values", "POST / HTTP/1.1\r\nContent-Length: 5, 13\r\n\r\n", 400},
      {"negative length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400},
      {"length with a sign", "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", 400},
      {"length beyond any number", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413},
      {"length over the cap", "POST / HTTP/1.1\r\nContent-Length: 33554433\r\n\r\n", 413},
      {"length at the cap", "POST / HTTP/1.1\r\nContent-Length: 33554432\r\n\r\n", 200},
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
      {"chunked and a length", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
      {"target too long", "GET /" + std::string(9000, 'v') + " HTTP/1.1\r\n\r\n", 414},
      {"target too long, head not ended", "GET /" + std::string(9000, 'v'), 414},
      {"header line too long", "GET / HTTP/1.1\r\nX-Big: " + line_limit + "\r\n\r\n", 431},
      {"header line too long, head not ended", "GET / HTTP/1.1\r\nX-Big: " + line_limit, 431},
      {"whole head too long", "GET / HTTP/1.1\r\n" + std::string(5000, 'x').insert(0, "X-A: ") + "\r\n" +
                                  std::string(5000, 'x').insert(0, "X-B: ") + "\r\n" + [] {
                                    std::string lines;
                                    // Each line is 5007 bytes, well under the line limit. With X-A
                                    // and X-B there are eight of them, 40056 bytes, so only the
                                    // 32768-byte limit on the whole head can refuse this case.
                                    for (int i = 0; i < 6; ++i) lines += "X-C: " + std::string(5000, 'c') + "\r\n";
                                    return lines;
                                  }() + "\r\n",
       431},
      {"too many headers", "GET / HTTP/1.1\r\n" + [] {
         std::string lines;
         // 200 lines of 11 bytes make 2200 bytes, far below the size limits, so the 431 has to
         // come from the limit of 128 header lines.
         for (int i = 0; i < 200; ++i) lines += "X-Many: 1\r\n";
         return lines;
       }() + "\r\n",
       431},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(framing_status(c.bytes), c.status) << c.name;
  }
}

TEST(RequestHeadTest, AHeadOverTheLimitIsRefusedWhetherItArrivesAtOnceOrSlowly) {
  // Every filler line adds 1012 bytes, so the loop stops after 34 of them at 34424 bytes. That is
  // past the 32768-byte head limit, while the line length and the header count stay within theirs;
  // the 431 can only mean the head's size.
  std::string head = "GET / HTTP/1.1\r\n";
  while (head.size() < 33 * 1024) head += "X-Filler: " + std::string(1000, 'f') + "\r\n";
  head += "\r\n";
  EXPECT_EQ(framing_status(head), 431);
  // Piece by piece, as a slow client sends it: refused once it is past the limit, complete or not.
  std::size_t scanned = 0;
  int status = 0;
  // Each prefix extends the one before by 7 bytes, which is what keeps the carried `scanned`
  // meaningful. The loop ends at the first refusal.
  for (std::size_t size = 1; size <= head.size() && status == 0; size += 7) {
    const auto framed = frame_request(std::string_view(head).substr(0, size), scanned, FramingLimits{});
    if (framed.refusal) status = framed.refusal->status;
    ASSERT_FALSE(framed.head) << size;
  }
  EXPECT_EQ(status, 431);
}

// Covers resuming the search: the end of the head must be found even when its bytes came in
// separate reads.
TEST(RequestHeadTest, AHeadSplitAcrossReadsIsFoundOnceWhole) {
  const std::string bytes =
      "POST /a%20b?x=1 HTTP/1.1\r\nConnection: close\r\nContent-Length: 4\r\nContent-Encoding: gzip\r\n"
      "Expect: 100-continue\r\n\r\nbody";
  std::size_t scanned = 0;
  // The prefixes run from no bytes at all to one byte short of the whole head: the last one lacks
  // only the final line feed before "body". None of them may be accepted or refused.
  for (std::size_t size = 0; size < bytes.size() - 4; ++size) {
    const auto framed = frame_request(std::string_view(bytes).substr(0, size), scanned, FramingLimits{});
    ASSERT_FALSE(framed.head || framed.refusal) << size;
  }
  // `scanned` still holds what the last prefix left, when most of the closing blank line had
  // already been searched. A search resuming too far on would miss the end here.
  const auto framed = frame_request(bytes, scanned, FramingLimits{});
  ASSERT_TRUE(framed.head);
  const auto& head = *framed.head;
  EXPECT_EQ(head.method, "POST");
  // The target stays as sent, with its escapes and query; decoding is a separate step.
  EXPECT_EQ(head.target, "/a%20b?x=1");
  EXPECT_EQ(head.size, bytes.size() - 4);
  EXPECT_EQ(head.content_length, 4u);
  EXPECT_TRUE(head.close);
  EXPECT_TRUE(head.expect_continue);
  EXPECT_EQ(head.content_coding, "gzip");
}

TEST(RequestHeadTest, ConnectionOptionsDecideWhetherTheConnectionCloses) {
  // The default depends on the version: 1.1 stays open unless "close" is among the options, in any
  // letter case, and 1.0 closes unless it asks for keep-alive.
  const struct {
    std::string head;
    bool close;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n", true},
      {"GET / HTTP/1.0\r\n\r\n", true},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    std::size_t scanned = 0;
    const auto framed = frame_request(c.head, scanned, FramingLimits{});
    ASSERT_TRUE(framed.head) << c.head;
    EXPECT_EQ(framed.head->close, c.close) << c.head;
    EXPECT_TRUE(framed.head->content_coding.empty());
  }
}

// Empty lines before a request line (a client's CRLF after a POST body) belong to the request
// that follows them: its head counts them, and nothing is answered for them alone.
TEST(RequestHeadTest, EmptyLinesBeforeARequestLineAreSkippedAndCounted) {
  const std::string bytes = "\r\n\r\nPOST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";
  std::size_t scanned = 0;
  // The first 3 bytes are one whole CRLF and a lone carriage return. Only the 2 bytes of the
  // finished line count as skipped, since the next byte decides what the carriage return belongs
  // to.
  const auto partial = frame_request(std::string_view(bytes).substr(0, 3), scanned, FramingLimits{});
  EXPECT_FALSE(partial.head || partial.refusal);
  EXPECT_EQ(partial.skipped, 2u);
  // The same buffer is passed again from its first byte, without dropping the 2 skipped bytes, so
  // `scanned` still fits it and the head's size counts all 4 bytes of empty lines.
  const auto framed = frame_request(bytes, scanned, FramingLimits{});
  ASSERT_TRUE(framed.head);
  EXPECT_EQ(framed.skipped, 4u);
  EXPECT_EQ(framed.head->method, "POST");
  EXPECT_EQ(framed.head->size, bytes.size() - 2);
  EXPECT_EQ(bytes.substr(framed.head->size), "{}");
}

TEST(RequestHeadTest, VersionsAndTheInterimReplyTheyAllow) {
  const struct {
    std::string head;
    int minor_version;
    bool expect_continue;
  } cases[] = {
      {"POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\n", 1, true},
      {"POST / HTTP/1.2\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\n", 1, true},
      // An HTTP/1.0 client knows no interim reply: it sends its body without waiting.
      {"POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\n", 0, false},
  };
  for (const auto& c : cases) {
    std::size_t scanned = 0;
    const auto framed = frame_request(c.head, scanned, FramingLimits{});
    ASSERT_TRUE(framed.head) << c.head;
    // The 1.2 request must report 1 here, so code using the head sees only 0 or 1.
    EXPECT_EQ(framed.head->minor_version, c.minor_version) << c.head;
    EXPECT_EQ(framed.head->expect_continue, c.expect_continue) << c.head;
  }
}

TEST(RequestHeadTest, HostOriginAndContentTypeAreReadWithTheirRepetition) {
  // The lower-case "host" and the spaces around its value check that names match without regard to
  // case and that values are trimmed.
  const std::string bytes =
      "POST http://127.0.0.1:7200/a HTTP/1.1\r\nhost:  localhost:7200 \r\nOrigin: null\r\n"
      "Content-Type: text/plain\r\nContent-Type: application/json\r\n\r\n";
  std::size_t scanned = 0;
  const auto framed = frame_request(bytes, scanned, FramingLimits{});
  ASSERT_TRUE(framed.head);
  const auto& head = *framed.head;
  EXPECT_EQ(head.target, "/a");
  EXPECT_EQ(head.target_authority, "127.0.0.1:7200");
  // Compares an optional with a text, so a missing header fails here too instead of being
  // dereferenced.
  EXPECT_EQ(head.host.value, "localhost:7200");
  EXPECT_FALSE(head.host.repeated);
  EXPECT_EQ(head.origin.value, "null");
  // The first of the two values is kept and the second only sets `repeated`; a caller has to look
  // at both fields.
  EXPECT_EQ(head.content_type.value, "text/plain");
  EXPECT_TRUE(head.content_type.repeated);

  // Another request begins, so the count from the previous buffer no longer applies.
  scanned = 0;
  // The literal lives for the whole program, so the views in the head stay valid after this
  // statement; a temporary std::string would leave them dangling.
  const auto bare = frame_request("GET / HTTP/1.1\r\n\r\n", scanned, FramingLimits{});
  ASSERT_TRUE(bare.head);
  EXPECT_FALSE(bare.head->host.value || bare.head->origin.value || bare.head->content_type.value);
  EXPECT_TRUE(bare.head->target_authority.empty());
}

TEST(RequestHeadTest, TargetPathsArePercentDecodedWithoutTheQuery) {
  // "%2F" becomes a slash like any other, and the cut at '?' comes first, so "%41" never shows up
  // in the result.
  EXPECT_EQ(decode_target_path("/file-indexing/a%2Fb%20c?x=%41#f"), "/file-indexing/a/b c");
  EXPECT_EQ(decode_target_path("/a+b/%zz/%4"), "/a+b/%zz/%4");
  // Escapes decode to raw bytes, a zero byte included, which is why the expected text is given its
  // length of 4.
  EXPECT_EQ(decode_target_path("/%c3%a9%00"), std::string("/\xc3\xa9\0", 4));
}

}  // namespace
}  // namespace ai_service_server_base::server
