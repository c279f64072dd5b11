#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>
#include <zstd.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <thread>

#include "engine/http_engine.hpp"
#include "engine/tests/engine_fixture.hpp"
#include "support/tls_server.hpp"

namespace brindlecrest::engine {
namespace {

using namespace testing;
using brindlecrest::testing::TlsServerRequest;
using brindlecrest::testing::TlsServerResponse;
using brindlecrest::testing::TlsTestServer;
using EngineKind = EngineError::Kind;

const std::vector<std::vector<std::string>> kProtocols = {{"h2", "http/1.1"}, {"http/1.1"}};

std::string gzip(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(compressBound(in.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string brotli(const std::string& in) {
  std::size_t n = BrotliEncoderMaxCompressedSize(in.size());
  std::string out(n, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                        reinterpret_cast<const std::uint8_t*>(in.data()), &n, reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

std::string zstd(const std::string& in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}

TEST(EngineFetch, GetsAPageOverHttp2AndHttp11) {
  for (const auto& alpn : kProtocols) {
    SCOPED_TRACE(alpn.front());
    TlsTestServer server({.alpn = alpn, .handler = [](const TlsServerRequest& r) {
                            return TlsServerResponse{201, {{"x-path", r.path}}, "hello " + r.method + " " + r.body};
                          }});
    auto engine = make_engine(server.ca_file());
    auto resp = run(engine->fetch(profile(), get(server.url("127.0.0.1", "/a?b=1"))));
    ASSERT_TRUE(resp) << resp.error().display();
    EXPECT_EQ(resp->status, 201);
    EXPECT_EQ(resp->protocol, alpn.front());
    EXPECT_EQ(resp->body, "hello GET ");
    ASSERT_NE(resp->header("X-Path"), nullptr);
    EXPECT_EQ(*resp->header("X-Path"), "/a?b=1");

    FetchRequest post = get(server.url("localhost", "/form"));
    post.method = "POST";
    post.body = "q=1";
    post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    auto posted = run(engine->fetch(profile(), post));
    ASSERT_TRUE(posted) << posted.error().display();
    EXPECT_EQ(posted->body, "hello POST q=1");
  }
}

TEST(EngineFetch, SendsTheProfilesIdentityInTheBrowsersHeaderOrder) {
  for (const auto& alpn : kProtocols) {
    SCOPED_TRACE(alpn.front());
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> seen;
    TlsTestServer server({.alpn = alpn, .handler = [&](const TlsServerRequest& r) {
                            std::lock_guard lock(mu);
                            seen = r.headers;
                            return TlsServerResponse{};
                          }});
    auto engine = make_engine(server.ca_file());
    EngineProfile p = profile();
    p.user_agent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36";
    p.languages = {"vi-VN", "en-US"};
    ASSERT_TRUE(run(engine->fetch(p, get(server.url("localhost", "/")))));
    std::lock_guard lock(mu);
    std::vector<std::string> names;
    std::map<std::string, std::string> values;
    for (const auto& [k, v] : seen) {
      if (k[0] != ':') names.push_back(k);
      values[k] = v;
    }
    std::vector<std::string> want = {"sec-ch-ua", "sec-ch-ua-mobile", "sec-ch-ua-platform", "upgrade-insecure-requests",
                                     "user-agent", "accept", "sec-fetch-site", "sec-fetch-mode", "sec-fetch-user",
                                     "sec-fetch-dest", "accept-encoding", "accept-language"};
    // The priority header goes over HTTP/2 alone.
    if (alpn.front() == "http/1.1") {
      want.insert(want.begin(), {"host", "connection"});
    } else {
      want.push_back("priority");
      EXPECT_EQ(values[":authority"], "localhost:" + std::to_string(server.port()));
    }
    EXPECT_EQ(names, want);
    EXPECT_EQ(values["user-agent"], p.user_agent);
    EXPECT_EQ(values["sec-ch-ua-platform"], "\"macOS\"");
    EXPECT_EQ(values["accept-language"], "vi-VN,vi;q=0.9,en-US;q=0.8,en;q=0.7");
    EXPECT_EQ(values["accept-encoding"], "gzip, deflate, br, zstd");
  }
}

// An origin's Accept-CH holds for its later navigations, redirects included, until it answers
// otherwise; a Critical-CH it was not sent has the request made again at once.
TEST(EngineFetch, SendsTheClientHintsEachOriginAskedFor) {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> seen;  // path, the hints it carried
  TlsTestServer server({.handler = [&](const TlsServerRequest& r) {
    std::string hints;
    for (const auto& [k, v] : r.headers)
      if (k == "sec-ch-ua-arch" || k == "sec-ch-ua-model" || k == "device-memory") hints += (hints.empty() ? "" : ",") + k;
    {
      std::lock_guard lock(mu);
      seen.emplace_back(r.path, hints);
    }
    TlsServerResponse resp;
    if (r.path == "/ask") resp.headers = {{"Accept-CH", "sec-ch-ua-model"}, {"accept-ch", "Device-Memory"}};
    if (r.path == "/critical") resp.headers = {{"Accept-CH", "sec-ch-ua-arch"}, {"Critical-CH", "sec-ch-ua-arch"}};
    if (r.path == "/bounce") resp = {302, {{"Location", "/landed"}, {"Accept-CH", "sec-ch-ua-model"}}, ""};
    if (r.path == "/forget") resp.headers = {{"Accept-CH", ""}};
    return resp;
  }});
  auto engine = make_engine(server.ca_file());
  for (const char* path : {"/first", "/ask", "/after"})
    ASSERT_TRUE(run(engine->fetch(profile("a"), get(server.url("127.0.0.1", path)))));
  // Another origin (same host, another name) and another profile have asked for nothing.
  ASSERT_TRUE(run(engine->fetch(profile("a"), get(server.url("localhost", "/elsewhere")))));
  ASSERT_TRUE(run(engine->fetch(profile("b"), get(server.url("127.0.0.1", "/other-profile")))));
  for (const char* path : {"/critical", "/after", "/bounce", "/forget", "/after"})
    ASSERT_TRUE(run(engine->fetch(profile("a"), get(server.url("127.0.0.1", path)))));
  std::lock_guard lock(mu);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"/first", ""},
      {"/ask", ""},
      {"/after", "device-memory,sec-ch-ua-model"},
      {"/elsewhere", ""},
      {"/other-profile", ""},
      {"/critical", "device-memory,sec-ch-ua-model"},
      {"/critical", "sec-ch-ua-arch"},
      {"/after", "sec-ch-ua-arch"},
      {"/bounce", "sec-ch-ua-arch"},
      {"/landed", "sec-ch-ua-model"},
      {"/forget", "sec-ch-ua-model"},
      {"/after", ""},
  };
  EXPECT_EQ(seen, want);
}

TEST(EngineFetch, UndoesEachContentEncoding) {
  const std::string page(20000, 'x');
  for (const auto& alpn : kProtocols) {
    TlsTestServer server({.alpn = alpn, .handler = [&](const TlsServerRequest& r) {
                            TlsServerResponse resp;
                            const std::string enc = r.path.substr(1);
                            resp.headers = {{"Content-Encoding", enc}};
                            resp.body = enc == "gzip" ? gzip(page) : enc == "br" ? brotli(page) : zstd(page);
                            return resp;
                          }});
    auto engine = make_engine(server.ca_file());
    for (const char* enc : {"gzip", "br", "zstd"}) {
      SCOPED_TRACE(alpn.front() + " " + enc);
      auto resp = run(engine->fetch(profile(), get(server.url("127.0.0.1", std::string("/") + enc))));
      ASSERT_TRUE(resp) << resp.error().display();
      EXPECT_EQ(resp->body, page);
    }
  }
}

TEST(EngineFetch, ReusesAProfilesConnectionButNeverSharesOneBetweenProfiles) {
  for (const auto& alpn : kProtocols) {
    SCOPED_TRACE(alpn.front());
    // The batch's answers are held back a little, so that its requests are truly in flight side by
    // side however busy the machine is.
    std::atomic<bool> slow{false};
    TlsTestServer server({.alpn = alpn, .handler = [&](const TlsServerRequest&) {
                            if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(150));
                            return TlsServerResponse{};
                          }});
    auto engine = make_engine(server.ca_file());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(engine->fetch(profile("a"), get(server.url("127.0.0.1", "/")))));
    EXPECT_EQ(server.connections(), 1u);
    ASSERT_TRUE(run(engine->fetch(profile("b"), get(server.url("127.0.0.1", "/")))));
    EXPECT_EQ(server.connections(), 2u);
    // Side by side: HTTP/2 carries them all on one connection, HTTP/1.1 needs one per request in
    // flight and keeps each for the next.
    slow = true;
    std::vector<FetchRequest> batch(12, get(server.url("127.0.0.1", "/")));
    for (auto& r : run(engine->fetch_batch(profile("c"), batch, BatchOptions{.concurrency = 3}))) ASSERT_TRUE(r);
    EXPECT_EQ(server.connections() - 2, alpn.front() == "h2" ? 1u : 3u);
  }
}

TEST(EngineFetch, FollowsRedirectsUpToTheLimit) {
  std::atomic<int> port{0};
  TlsTestServer server({.handler = [&](const TlsServerRequest& r) {
    TlsServerResponse resp;
    if (r.path.rfind("/hop/", 0) == 0) {
      const int n = std::stoi(r.path.substr(5));
      resp.status = 302;
      resp.headers = {{"Location", n == 0 ? "/done" : "/hop/" + std::to_string(n - 1)}};
    } else if (r.path == "/spaced") {
      resp.status = 301;
      resp.headers = {{"Location", "/done here"}};
    } else if (r.path == "/see-other") {
      resp.status = 303;
      resp.headers = {{"Location", "https://localhost:" + std::to_string(port.load()) + "/done"}};
    } else {
      resp.body = r.method + " " + r.path + " " + r.body;
    }
    return resp;
  }});
  port = server.port();
  auto engine = make_engine(server.ca_file());
  auto ten = run(engine->fetch(profile(), get(server.url("127.0.0.1", "/hop/9"))));
  ASSERT_TRUE(ten) << ten.error().display();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "GET /done ");
  EXPECT_EQ(ten->redirects.size(), 10u);
  EXPECT_EQ(ten->url, server.url("127.0.0.1", "/done"));

  auto eleven = run(engine->fetch(profile(), get(server.url("127.0.0.1", "/hop/10"))));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind(), EngineKind::TooManyRedirects);

  FetchRequest stay = get(server.url("127.0.0.1", "/hop/0"));
  stay.follow_redirects = false;
  auto not_followed = run(engine->fetch(profile(), stay));
  ASSERT_TRUE(not_followed);
  EXPECT_EQ(not_followed->status, 302);
  EXPECT_EQ(*not_followed->header("location"), "/done");

  // A Location with a space goes out percent-encoded, as a browser sends it.
  auto spaced = run(engine->fetch(profile(), get(server.url("127.0.0.1", "/spaced"))));
  ASSERT_TRUE(spaced) << spaced.error().display();
  EXPECT_EQ(spaced->body, "GET /done%20here ");

  FetchRequest post = get(server.url("127.0.0.1", "/see-other"));
  post.method = "POST";
  post.body = "x=1";
  auto after_post = run(engine->fetch(profile(), post));
  ASSERT_TRUE(after_post) << after_post.error().display();
  EXPECT_EQ(after_post->body, "GET /done ");
  EXPECT_EQ(after_post->url, server.url("localhost", "/done"));
}

TEST(EngineFetch, FailsWithTheKindOfWhatWentWrong) {
  TlsTestServer server({.handler = [](const TlsServerRequest& r) {
    TlsServerResponse resp;
    if (r.path == "/hang") resp.hang = true;
    if (r.path == "/big") resp.body = std::string(5000, 'b');
    return resp;
  }});
  auto engine = make_engine(server.ca_file());
  struct Case {
    const char* name;
    FetchRequest request;
    EngineKind kind;
    const char* text = "";
  };
  FetchRequest big = get(server.url("127.0.0.1", "/big"));
  big.max_body_bytes = 1000;
  FetchRequest bad_header = get(server.url("127.0.0.1", "/"));
  bad_header.headers = {{"Bad Name", "x"}};
  FetchRequest bad_value = get(server.url("127.0.0.1", "/"));
  bad_value.headers = {{"X-A", "line\r\nX-B: injected"}};
  FetchRequest bad_method = get(server.url("127.0.0.1", "/"));
  bad_method.method = "GET /evil";
  // A port that was just free: nothing listens there.
  std::uint16_t closed_port = 0;
  {
    TlsTestServer gone({});
    closed_port = gone.port();
  }
  const Case cases[] = {
      {"not http", get("ftp://example.com/"), EngineKind::InvalidUrl, "Invalid URL: "},
      {"not an address", get("::nonsense"), EngineKind::InvalidUrl},
      {"header name", bad_header, EngineKind::InvalidRequest, "Invalid request: Invalid header name: Bad Name"},
      {"header value", bad_value, EngineKind::InvalidRequest,
       "Invalid request: Header X-A has a value that cannot be sent"},
      {"method", bad_method, EngineKind::InvalidRequest},
      {"time-out", get(server.url("127.0.0.1", "/hang"), 300), EngineKind::Timeout,
       "Request timed out: Timed out after 300 ms"},
      {"too large", big, EngineKind::TooLarge},
      {"refused", get("https://127.0.0.1:" + std::to_string(closed_port) + "/"), EngineKind::Http,
       "HTTP request error: "},
      {"no such host", get("https://no-such-host.invalid/"), EngineKind::Http, "HTTP request error: Could not resolve"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(engine->fetch(profile(), c.request));
    ASSERT_FALSE(r);
    // A machine whose resolver is slow to give up on a name answers with the time-out instead.
    if (c.kind == EngineKind::Http && r.error().kind() == EngineKind::Timeout &&
        r.error().display().find("resolving no-such-host.invalid") != std::string::npos)
      continue;
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().display();
    EXPECT_EQ(r.error().display().rfind(c.text, 0), 0u) << r.error().display();
  }
}

// A name server that never answers: the request ends at its own time-out, saying where it
// stood, and the TLS process goes on answering.
TEST(EngineFetch, AnUnansweredNameEndsAtTheRequestsTimeOut) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime must come first in the process, before a preloaded resolver";
#endif
  ::setenv("LD_PRELOAD", BC_UNANSWERED_RESOLVER, 1);
  TlsTestServer server({});
  auto engine = make_engine(server.ca_file());
  auto r = run(engine->fetch(profile(), get("https://unanswered.invalid/", 300)));
  ::unsetenv("LD_PRELOAD");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), EngineKind::Timeout) << r.error().display();
  EXPECT_EQ(r.error().display(), "Request timed out: Timed out after 300 ms resolving unanswered.invalid");
  auto after = run(engine->fetch(profile(), get(server.url("127.0.0.1", "/"))));
  EXPECT_TRUE(after) << after.error().display();
}

TEST(EngineFetch, RefusesACertificateItCannotTrust) {
  TlsTestServer server({});
  auto engine = make_engine("");  // the system's anchors: the test authority is not among them
  auto r = run(engine->fetch(profile(), get(server.url("127.0.0.1", "/"))));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), EngineKind::Tls);
  EXPECT_NE(r.error().message().find("not trusted"), std::string::npos) << r.error().display();
}

TEST(EngineFetch, ACancelledTokenEndsTheRequest) {
  TlsTestServer server({.handler = [](const TlsServerRequest&) { return TlsServerResponse{.hang = true}; }});
  auto engine = make_engine(server.ca_file());
  core::async::CancellationToken token;
  std::thread canceller([&] {
    server.wait_for_hellos(1, std::chrono::seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    token.cancel();
  });
  auto r = run(engine->fetch(profile(), get(server.url("127.0.0.1", "/"), 20'000), token));
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), EngineKind::Cancelled);
  EXPECT_EQ(r.error().display(), "Request cancelled");
}

TEST(EngineFetch, ATlsProcessThatDiesFailsItsRequestsAndIsStartedAgain) {
  TlsTestServer server({.handler = [](const TlsServerRequest& r) {
    return TlsServerResponse{.hang = r.path == "/hang"};
  }});
  auto engine = make_engine(server.ca_file());
  ASSERT_TRUE(run(engine->fetch(profile(), get(server.url("127.0.0.1", "/")))));
  const pid_t pid = engine->tls_process_pid();
  ASSERT_GT(pid, 0);
  std::thread killer([&] {
    while (server.requests() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(pid, SIGKILL);
  });
  auto r = run(engine->fetch(profile(), get(server.url("127.0.0.1", "/hang"), 20'000)));
  killer.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), EngineKind::Process) << r.error().display();
  auto again = run(engine->fetch(profile(), get(server.url("127.0.0.1", "/"))));
  EXPECT_TRUE(again) << again.error().display();

  auto missing = make_engine(server.ca_file(), {}, EngineOptions{.tls_process = "/nonexistent/brindlecrest-engine"});
  auto none = run(missing->fetch(profile(), get(server.url("127.0.0.1", "/"))));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), EngineKind::Process);
}

TEST(EngineFetch, StartsItsProcessAheadOfTheFirstRequestAndSharesIt) {
  auto engine = make_engine("");
  auto pid = engine->start_process();
  ASSERT_TRUE(pid) << pid.error().display();
  EXPECT_EQ(engine->tls_process_pid(), *pid);
  auto again = engine->start_process();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *pid);
  engine->stop();
  EXPECT_EQ(engine->tls_process_pid(), -1);
  EXPECT_NE(::kill(*pid, 0), 0) << "the stopped process still runs";

  auto missing = make_engine("", {}, EngineOptions{.tls_process = "/nonexistent/brindlecrest-engine"});
  auto none = missing->start_process();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), EngineKind::Process);
  EXPECT_NE(none.error().display().find("/nonexistent/brindlecrest-engine"), std::string::npos) << none.error().display();
}

TEST(EngineCookies, KeepsAProfilesCookiesAcrossARestartThroughTheStore) {
  std::mutex mu;
  std::vector<std::string> cookie_headers;
  TlsTestServer server({.handler = [&](const TlsServerRequest& r) {
    std::lock_guard lock(mu);
    cookie_headers.push_back(r.header("cookie"));
    TlsServerResponse resp;
    if (r.path == "/login") resp.headers = {{"Set-Cookie", "session=abc; Path=/; Secure; HttpOnly"}, {"Set-Cookie", "theme=dark"}};
    if (r.path == "/logout") resp.headers = {{"Set-Cookie", "session=; Path=/; Max-Age=0"}};
    if (r.path == "/bounce") resp = TlsServerResponse{302, {{"Set-Cookie", "via=redirect"}, {"Location", "/"}}, ""};
    return resp;
  }});
  auto store = std::make_shared<MemoryCookieStore>();
  {
    auto engine = make_engine(server.ca_file(), store);
    ASSERT_TRUE(run(engine->fetch(profile("p"), get(server.url("localhost", "/login")))));
    ASSERT_TRUE(run(engine->fetch(profile("p"), get(server.url("localhost", "/")))));
    ASSERT_TRUE(run(engine->fetch(profile("other"), get(server.url("localhost", "/")))));
    // A cookie set on a redirect goes with the next hop.
    ASSERT_TRUE(run(engine->fetch(profile("p"), get(server.url("localhost", "/bounce")))));
  }
  EXPECT_EQ(store->rows["p"].size(), 3u);
  {
    auto engine = make_engine(server.ca_file(), store);  // as after a stop and a start
    ASSERT_TRUE(run(engine->fetch(profile("p"), get(server.url("localhost", "/logout")))));
    ASSERT_TRUE(run(engine->fetch(profile("p"), get(server.url("localhost", "/")))));
  }
  std::lock_guard lock(mu);
  ASSERT_EQ(cookie_headers.size(), 7u);
  EXPECT_EQ(cookie_headers[0], "");
  EXPECT_EQ(cookie_headers[1], "session=abc; theme=dark");
  EXPECT_EQ(cookie_headers[2], "");  // another profile
  EXPECT_EQ(cookie_headers[3], "session=abc; theme=dark");
  EXPECT_EQ(cookie_headers[4], "session=abc; theme=dark; via=redirect");
  EXPECT_EQ(cookie_headers[5], "session=abc; theme=dark; via=redirect");
  EXPECT_EQ(cookie_headers[6], "theme=dark; via=redirect");

  store->fail = true;
  auto engine = make_engine(server.ca_file(), store);
  auto r = run(engine->fetch(profile("p"), get(server.url("localhost", "/"))));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Cookie store error: database is locked");
}

// A site that sets 3,000 new cookies on each visit: the jar and the store keep what the browser
// keeps (the most recent, 180 at most for one site), a restart loads no more, and the request's
// head stays within its bound however large the cookies.
TEST(EngineCookies, KeepsNoMoreThanTheBrowserAndTheStoreFollows) {
  std::mutex mu;
  std::vector<std::size_t> cookie_sizes;
  std::atomic<int> rounds{0};
  // HTTP/1.1: an HTTP/2 server built on nghttp2 refuses any one header field past 64 KB.
  TlsTestServer server({.alpn = {"http/1.1"}, .handler = [&](const TlsServerRequest& r) {
    {
      std::lock_guard lock(mu);
      cookie_sizes.push_back(r.header("cookie").size());
    }
    TlsServerResponse resp;
    if (r.path == "/flood") {
      const std::string round = std::to_string(rounds++);
      for (int i = 0; i < 3000; ++i)
        resp.headers.emplace_back("Set-Cookie", "c" + round + "_" + std::to_string(i) + "=v; Max-Age=3600");
    } else if (r.path == "/large") {
      // 160 KB of cookies: two such answers hold more than a request's head may.
      const std::string round = std::to_string(rounds++);
      for (int i = 0; i < 40; ++i)
        resp.headers.emplace_back("Set-Cookie", "big" + round + "_" + std::to_string(i) + "=" + std::string(4000, 'x'));
    }
    return resp;
  }});
  auto store = std::make_shared<MemoryCookieStore>();
  {
    // Left by an engine that kept every cookie: trimmed at the first request, in the store too.
    auto& rows = store->rows["p"];
    for (int i = 0; i < 5000; ++i) rows.push_back(Cookie{"old" + std::to_string(i), "v", "localhost", "/"});
    auto engine = make_engine(server.ca_file(), store);
    for (int i = 0; i < 30; ++i)
      ASSERT_TRUE(run(engine->fetch(profile("p"), get(server.url("localhost", "/flood"), 30'000))));
    const auto kept = engine->cookies_of("p");
    EXPECT_LE(kept.size(), 180u);
    EXPECT_GE(kept.size(), 150u);
    for (const auto& c : kept) EXPECT_TRUE(c.name.starts_with("c29_")) << c.name << ": not among the most recent";
    std::lock_guard lock(store->mu);
    EXPECT_EQ(store->rows["p"].size(), kept.size());
  }
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(cookie_sizes.size(), 30u);
    EXPECT_LE(*std::max_element(cookie_sizes.begin(), cookie_sizes.end()), 180u * 12);
  }
  auto engine = make_engine(server.ca_file(), store);  // as after a restart
  for (const char* path : {"/large", "/large", "/"})
    ASSERT_TRUE(run(engine->fetch(profile("p"), get(server.url("localhost", path)))));
  EXPECT_LE(engine->cookies_of("p").size(), 180u);
  std::lock_guard lock(mu);
  EXPECT_LE(cookie_sizes.back(), BrowserEngine::kMaxRequestHeadBytes - 256);
  EXPECT_GE(cookie_sizes.back(), BrowserEngine::kMaxRequestHeadBytes - 8192) << "the bound left out too much";
}

TEST(EngineBatch, AnswersInRequestOrderAndOneFailureStopsNoOther) {
  std::atomic<int> in_flight{0}, most{0};
  TlsTestServer server({.alpn = {"http/1.1"}, .handler = [&](const TlsServerRequest& r) {
                          const int now = ++in_flight;
                          int seen = most.load();
                          while (now > seen && !most.compare_exchange_weak(seen, now)) {
                          }
                          std::this_thread::sleep_for(std::chrono::milliseconds(20));
                          --in_flight;
                          return TlsServerResponse{.body = r.path};
                        }});
  auto engine = make_engine(server.ca_file());
  std::vector<FetchRequest> requests;
  for (int i = 0; i < 12; ++i) requests.push_back(get(server.url("127.0.0.1", "/" + std::to_string(i))));
  requests[5] = get("ftp://nowhere/");
  auto results = run(engine->fetch_batch(profile(), requests, BatchOptions{.concurrency = 3}));
  ASSERT_EQ(results.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    if (i == 5) {
      ASSERT_FALSE(results[5]);
      EXPECT_EQ(results[5].error().kind(), EngineKind::InvalidUrl);
      continue;
    }
    ASSERT_TRUE(results[static_cast<std::size_t>(i)]);
    EXPECT_EQ(results[static_cast<std::size_t>(i)]->body, "/" + std::to_string(i));
  }
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 2);
}

TEST(EngineHttp11, ReadsEachWayAServerCanFrameAResponse) {
  struct Case {
    const char* name;
    std::string raw;
    bool close = false;
    std::string method = "GET";
    std::optional<std::string> body;  // none: the fetch fails
    std::uint16_t status = 200;
  };
  const Case cases[] = {
      {"chunked with extensions and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n7\r\n, world\r\n0\r\nX-Trailer: 1\r\n\r\n",
       false, "GET", "hello, world"},
      {"interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", false,
       "GET", "ok", 201},
      {"until the connection closes", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it", true, "GET", "all of it"},
      {"HTTP/1.0 without a length", "HTTP/1.0 200 OK\r\n\r\nold", true, "GET", "old"},
      {"no body for HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", false, "HEAD", ""},
      {"no body for 204", "HTTP/1.1 204 No Content\r\n\r\n", false, "GET", "", 204},
      {"no body for 304", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", false, "GET", "", 304},
      {"folded header", "HTTP/1.1 200 OK\r\nX-A: 1\r\n 2\r\nContent-Length: 0\r\n\r\n", false, "GET", std::nullopt},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", false, "GET", std::nullopt},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, "GET", std::nullopt},
      {"closed mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", true, "GET", std::nullopt},
      {"closed without an answer", "", true, "GET", std::nullopt},
      {"broken chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, "GET", std::nullopt},
      // Repeats of one length are one length; two lengths leave the framing unknown.
      {"one length twice", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nok", false, "GET", "ok"},
      {"one length listed twice", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nok", false, "GET", "ok"},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nokay!", false, "GET",
       std::nullopt},
      {"two lengths listed", "HTTP/1.1 200 OK\r\nContent-Length: 5, 2\r\n\r\nokay!", false, "GET", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsTestServer server({.alpn = {"http/1.1"}, .handler = [&](const TlsServerRequest&) {
                            TlsServerResponse r;
                            r.raw = c.raw;
                            r.close_after_raw = c.close;
                            return r;
                          }});
    auto engine = make_engine(server.ca_file());
    FetchRequest req = get(server.url("127.0.0.1", "/"), 3000);
    req.method = c.method;
    auto resp = run(engine->fetch(profile(), req));
    if (!c.body) {
      ASSERT_FALSE(resp) << resp->body;
      EXPECT_EQ(resp.error().kind(), EngineError::Kind::Http) << resp.error().display();
      continue;
    }
    ASSERT_TRUE(resp) << resp.error().display();
    EXPECT_EQ(resp->status, c.status);
    EXPECT_EQ(resp->body, *c.body);
  }
}

}  // namespace
}  // namespace brindlecrest::engine
