#include "engine/wire.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::engine::wire {
namespace {

std::string payload(const std::string& frame) {
  EXPECT_EQ(frame_length(reinterpret_cast<const unsigned char*>(frame.data())), frame.size() - 4);
  return frame.substr(5);  // after the length and the type
}

TEST(Wire, AFetchComesBackAsSentAndEveryShortenedFrameIsRefused) {
  Fetch f;
  f.id = 42;
  f.fingerprint = "chrome_156";
  f.pool = "profile";
  f.host = "example.com";
  f.port = 443;
  f.target = "/a?b";
  f.method = "POST";
  f.headers = {{"Host", "example.com"}, {"Content-Length", "3"}};
  f.body = std::string("a\0b", 3);
  f.timeout_ms = 1234;
  f.proxy = Proxy{ProxyKind::kSocks5, "127.0.0.1", 1080, "u", "p", ""};
  const std::string p = payload(encode(f));
  Reader r(p);
  const auto back = decode_fetch(r);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, 42u);
  EXPECT_EQ(back->headers, f.headers);
  EXPECT_EQ(back->body, f.body);
  EXPECT_EQ(back->proxy.kind, ProxyKind::kSocks5);
  EXPECT_EQ(back->proxy.password, "p");
  for (std::size_t n = 0; n < p.size(); ++n) {
    Reader shorter(std::string_view(p).substr(0, n));
    EXPECT_FALSE(decode_fetch(shorter)) << n;
  }
  const std::string padded = p + "x";  // the reader only views its input
  Reader longer(padded);
  EXPECT_FALSE(decode_fetch(longer));
}

TEST(Wire, RefusesCountsAndKindsThatCannotBeTrue) {
  Writer w(Type::kResponse);
  w.u64(1);
  w.u16(200);
  w.str("h2");
  w.u32(0xFFFFFFFF);  // four billion headers in a few bytes
  const std::string p = payload(std::move(w).take());
  Reader r(p);
  EXPECT_FALSE(decode_response(r));

  Writer bad(Type::kFailure);
  bad.u64(1);
  bad.u8(200);
  bad.str("x");
  const std::string q = payload(std::move(bad).take());
  Reader rq(q);
  EXPECT_FALSE(decode_failure(rq));
}

}  // namespace
}  // namespace brindlecrest::engine::wire
