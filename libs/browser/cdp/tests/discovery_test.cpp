#include "browser/cdp/discovery.hpp"

#include "browser/cdp/page.hpp"
#include "fake_devtools.hpp"
#include "run_support.hpp"

#include <gtest/gtest.h>

namespace brindlecrest::browser::cdp {
namespace {

using namespace std::chrono_literals;
using testing::FakeDevTools;
using testing::run;

DiscoveryOptions quick() {
  DiscoveryOptions o;
  o.retry_interval = 5ms;
  o.http.read = 20ms;
  o.http.total = 200ms;
  o.client.command_timeout = 2s;
  return o;
}

// Answers SystemInfo.getProcessInfo with `result` (a JSON text), and Target.getTargets with `targets`.
void answer_browser(FakeDevTools& fake, std::string result, std::string targets = R"({"targetInfos":[]})") {
  fake.set_responder([result, targets](const std::string& text) {
    auto frame = core::json::parse(text);
    const auto id = std::to_string(*frame->get_u64("id"));
    const auto method = frame->get_string("method").value_or("");
    if (method == "SystemInfo.getProcessInfo") return std::vector<std::string>{"{\"id\":" + id + "," + result + "}"};
    if (method == "Target.getTargets")
      return std::vector<std::string>{"{\"id\":" + id + ",\"result\":" + targets + "}"};
    return std::vector<std::string>{"{\"id\":" + id + ",\"result\":{}}"};
  });
}

std::uint16_t free_port() {
  FakeDevTools fake;
  return fake.port();
}

TEST(OwnedBrowser, Outcomes) {
  struct Case {
    const char* name;
    const char* reply;  // the reply after "id"
    const char* url;    // /json/version URL; {port} is replaced
    std::uint32_t pid;
    const char* error;  // nullptr: confirmed; {port} is replaced
  } cases[] = {
      {"browser after a renderer",
       R"("result":{"processInfo":[{"type":"renderer","id":5},{"type":"browser","id":1234}]})",
       "ws://127.0.0.1:{port}/devtools/browser/abc", 1234, nullptr},
      {"first browser with an integer id decides",
       R"("result":{"processInfo":[{"type":"browser","id":"x"},{"type":"browser","id":77},{"type":"browser","id":1234}]})",
       "ws://127.0.0.1:{port}/devtools/browser/abc", 1234, "port {port} belongs to browser process 77, expected 1234"},
      {"id beyond 32 bits", R"("result":{"processInfo":[{"type":"browser","id":4294968530}]})",
       "ws://127.0.0.1:{port}/devtools/browser/abc", 1234,
       "port {port} belongs to browser process 4294968530, expected 1234"},
      {"no browser process", R"("result":{"processInfo":[{"type":"gpu","id":1}]})",
       "ws://127.0.0.1:{port}/devtools/browser/abc", 1, "port {port} did not report a browser process"},
      {"no process list", R"("result":{})", "ws://127.0.0.1:{port}/devtools/browser/abc", 9,
       "debug endpoint on port {port} did not answer with process id 9"},
      {"error reply", R"("error":{"code":-32601,"message":"nope"})", "ws://127.0.0.1:{port}/devtools/browser/abc", 9,
       "debug endpoint on port {port} did not answer with process id 9"},
      {"localhost instead of 127.0.0.1", R"("result":{})", "ws://localhost:{port}/devtools/browser/abc", 9,
       "/json/version returned an unexpected browser WebSocket URL on port {port}"},
      {"another port", R"("result":{})", "ws://127.0.0.1:1/devtools/browser/abc", 9,
       "/json/version returned an unexpected browser WebSocket URL on port {port}"},
      {"a page URL", R"("result":{})", "ws://127.0.0.1:{port}/devtools/page/abc", 9,
       "/json/version returned an unexpected browser WebSocket URL on port {port}"},
  };
  auto fill = [](std::string text, std::uint16_t port) {
    for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}"))
      text.replace(at, 6, std::to_string(port));
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevTools fake;
    fake.set_http_json("/json/version", "{\"webSocketDebuggerUrl\":\"" + fill(c.url, fake.port()) + "\"}");
    answer_browser(fake, c.reply);
    auto r = run(CdpClient::connect_owned_browser(fake.port(), c.pid, quick()));
    auto kept = run(connect_verified_browser(fake.port(), c.pid, quick()));
    if (!c.error) {
      EXPECT_TRUE(r) << r.error().display();
      // The connection the proof was made on stays usable: nothing connects again.
      ASSERT_TRUE(kept && *kept);
      EXPECT_TRUE(run((*kept)->send("Target.getTargets", Json::empty_object())));
      EXPECT_EQ(fake.websocket_connections(), 2);
      continue;
    }
    if (std::string_view(c.error).find("did not answer") != std::string_view::npos) {
      ASSERT_TRUE(kept);
      EXPECT_FALSE(*kept);
    } else {
      ASSERT_FALSE(kept);
      EXPECT_EQ(kept.error().display(),
                "Failed to connect to Chromium debug endpoint: not our browser: " + fill(c.error, fake.port()));
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "Failed to connect to Chromium debug endpoint: not our browser: " + fill(c.error, fake.port()));
    if (std::string_view(c.error).starts_with("/json/version")) {
      EXPECT_EQ(fake.websocket_connections(), 0);
    }
  }
}

// What the caller asks once the connection is open goes out before the proof is answered, on the
// connection that is kept; the proof still decides.
TEST(OwnedBrowser, QuestionsAskedOnOpenWaitBesideTheProof) {
  for (const std::uint32_t pid : {1234u, 99u}) {
    SCOPED_TRACE(pid);
    FakeDevTools fake;
    const std::string url = "ws://127.0.0.1:" + std::to_string(fake.port()) + "/devtools/browser/abc";
    // The proof is answered only once another question has come: asked after its answer, that
    // question would never go out.
    auto held = std::make_shared<std::string>();
    fake.set_responder([held](const std::string& text) {
      auto frame = core::json::parse(text);
      const auto id = std::to_string(*frame->get_u64("id"));
      if (frame->get_string("method").value_or("") == "SystemInfo.getProcessInfo") {
        *held = id;
        return std::vector<std::string>{};
      }
      std::vector<std::string> out{"{\"id\":" + id + ",\"result\":{}}"};
      if (!held->empty())
        out.push_back("{\"id\":" + *held + R"(,"result":{"processInfo":[{"type":"browser","id":1234}]}})");
      return out;
    });
    std::shared_ptr<CdpClient> opened;
    OnConnectionOpen on_open = [&opened](const std::shared_ptr<CdpClient>& c) -> boost::asio::awaitable<void> {
      opened = c;
      (void)co_await c->enqueue_command("Browser.getVersion", Json::empty_object());
    };
    auto kept = run(connect_verified_browser(fake.port(), pid, quick(), url, on_open));
    ASSERT_TRUE(opened);
    if (pid == 1234u) {
      ASSERT_TRUE(kept && *kept);
      EXPECT_EQ(kept->get(), opened.get());
    } else {
      ASSERT_FALSE(kept);
      EXPECT_EQ(kept.error().text(), "not our browser: port " + std::to_string(fake.port()) +
                                         " belongs to browser process 1234, expected 99");
    }
  }
}

// The address the browser printed itself spares the /json/version question; one in another form
// (the browser listening elsewhere) is not used, and the question decides as before.
TEST(OwnedBrowser, TheAnnouncedAddressSparesTheVersionQuestion) {
  FakeDevTools fake;
  const std::string ours = "ws://127.0.0.1:" + std::to_string(fake.port()) + "/devtools/browser/abc";
  fake.set_http_json("/json/version", "{\"webSocketDebuggerUrl\":\"" + ours + "\"}");
  answer_browser(fake, R"("result":{"processInfo":[{"type":"browser","id":1234}]})");
  struct Case {
    std::string announced;
    int questions;
  };
  const Case cases[] = {
      {ours, 0},
      {"ws://[::1]:" + std::to_string(fake.port()) + "/devtools/browser/abc", 1},
      {"ws://127.0.0.1:" + std::to_string(fake.port()) + "/devtools/browser/", 1},
      {"", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.announced);
    const int before = fake.http_requests();
    auto kept = run(connect_verified_browser(fake.port(), 1234, quick(), c.announced));
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ(fake.http_requests() - before, c.questions);
  }
  // Announced or asked, another process id is not ours.
  auto foreign = run(connect_verified_browser(fake.port(), 99, quick(), ours));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().text(),
            "not our browser: port " + std::to_string(fake.port()) + " belongs to browser process 1234, expected 99");
}

TEST(OwnedBrowser, NothingListening) {
  const auto port = free_port();
  auto r = run(CdpClient::connect_owned_browser(port, 42, quick()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "not our browser: debug endpoint on port " + std::to_string(port) + " did not answer with process id 42");
  auto outcome = run(verify_browser_pid(port, 42, quick()));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, Ownership::kUnanswered);
}

TEST(OwnedBrowser, StalledHandshakeEndsAtTheConnectLimit) {
  FakeDevTools fake;
  fake.stall_handshakes();
  auto options = quick();
  options.connect_timeout = 100ms;
  auto r = run(CdpClient::connect_owned_browser(fake.port(), 7, options));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "not our browser: debug endpoint on port " + std::to_string(fake.port()) +
                                  " did not answer with process id 7");
  auto browser = run(CdpClient::connect_browser(fake.port(), 1, options));
  ASSERT_FALSE(browser);
  EXPECT_EQ(browser.error().kind(), BrowserError::Kind::WebSocket);
}

TEST(ConnectBrowser, AttemptsAndForeignUrls) {
  {
    FakeDevTools fake;
    answer_browser(fake, R"("result":{})");
    auto client = run(CdpClient::connect_browser(fake.port(), 1, quick()));
    ASSERT_TRUE(client) << client.error().display();
    EXPECT_EQ(fake.last_ws_target(), "/devtools/browser/fake");
  }
  {
    const auto port = free_port();
    auto r = run(CdpClient::connect_browser(port, 0, quick()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "Could not reach the browser target on port " + std::to_string(port) + " after 0 retries");
  }
  for (const char* foreign : {"ws://10.1.2.3:{port}/devtools/browser/x", "ws://127.0.0.1:1/devtools/browser/x"}) {
    SCOPED_TRACE(foreign);
    FakeDevTools fake;
    std::string url = foreign;
    if (auto at = url.find("{port}"); at != std::string::npos) url.replace(at, 6, std::to_string(fake.port()));
    fake.set_http_json("/json/version", "{\"webSocketDebuggerUrl\":\"" + url + "\"}");
    auto r = run(CdpClient::connect_browser(fake.port(), 2, quick()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "Could not reach the browser target on port " + std::to_string(fake.port()) + " after 2 retries");
    EXPECT_EQ(fake.websocket_connections(), 0);
    EXPECT_EQ(fake.http_requests(), 2);
  }
}

TEST(DiscoverPageTarget, ChoiceRules) {
  struct Case {
    const char* name;
    const char* list;     // /json/list body; {ws} is this fake's ws://127.0.0.1:<port>
    const char* targets;  // Target.getTargets result
    const char* path;     // where the client connected
  } cases[] = {
      {"first page with a URL",
       R"([{"type":"service_worker","webSocketDebuggerUrl":"{ws}/devtools/page/sw"},{"type":"page"},{"type":"page","webSocketDebuggerUrl":"{ws}/devtools/page/P3"}])",
       R"({"targetInfos":[]})", "/devtools/page/P3"},
      {"no page: the first entry", R"([{"type":"iframe","webSocketDebuggerUrl":"{ws}/devtools/page/F"}])",
       R"({"targetInfos":[]})", "/devtools/page/F"},
      {"foreign page URL skipped, version fallback finds a page",
       R"([{"type":"page","webSocketDebuggerUrl":"ws://10.1.2.3:9/devtools/page/evil"}])",
       R"({"targetInfos":[{"type":"worker","targetId":"W"},{"type":"page","targetId":"T1"}]})", "/devtools/page/T1"},
      {"version fallback without pages keeps the browser", "[]",
       R"({"targetInfos":[{"type":"worker","targetId":"W"}]})", "/devtools/browser/fake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDevTools fake;
    std::string list = c.list;
    const std::string ws = "ws://127.0.0.1:" + std::to_string(fake.port());
    for (auto at = list.find("{ws}"); at != std::string::npos; at = list.find("{ws}")) list.replace(at, 4, ws);
    fake.set_http_json("/json/list", list);
    answer_browser(fake, R"("result":{})", c.targets);
    auto client = run(CdpClient::discover_page_target(fake.port(), 1, quick()));
    ASSERT_TRUE(client) << client.error().display();
    EXPECT_EQ(fake.last_ws_target(), c.path);
  }
}

TEST(DiscoverPageTarget, FailureTexts) {
  {
    FakeDevTools fake;
    auto r = run(CdpClient::discover_page_target(fake.port(), 0, quick()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Could not discover page target on port " + std::to_string(fake.port()) +
                                    " after 0 retries (last error: No HTTP response received)");
    EXPECT_EQ(fake.http_requests(), 0);
  }
  {
    FakeDevTools fake;
    fake.set_http_json("/json/list", "{}");
    fake.set_http_json("/json/version", "{}");
    auto r = run(CdpClient::discover_page_target(fake.port(), 2, quick()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Could not discover page target on port " + std::to_string(fake.port()) +
                                    " after 2 retries (last error: No WebSocket debugger URL found in /json/version)");
    EXPECT_EQ(fake.http_requests(), 3);  // two lists, one version on the last attempt
  }
  {
    const auto port = free_port();
    auto r = run(CdpClient::discover_page_target(port, 1, quick()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "Could not discover page target on port " + std::to_string(port) +
                  " after 1 retries (last error: Failed to fetch or parse HTTP response from http://127.0.0.1:" +
                  std::to_string(port) + "/json/list)");
  }
}

TEST(ConnectPage, RefusesAForeignBrowserBeforeDiscovery) {
  FakeDevTools fake;
  answer_browser(fake, R"("result":{"processInfo":[{"type":"browser","id":99}]})");
  auto r = run(connect_page(fake.port(), 100, 3, quick()));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("not our browser: "));
  EXPECT_EQ(fake.http_requests(), 1);  // only the /json/version of the ownership check
}

}  // namespace
}  // namespace brindlecrest::browser::cdp
