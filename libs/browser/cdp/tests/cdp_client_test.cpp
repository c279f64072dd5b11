/*
 * Checks how CdpClient matches replies to commands, hands out events and ends, using FakeDevTools
 * as the scripted other side. A test connects through connect_to and sends commands with run() or
 * as spawned tasks; the fake passes each frame's text to its responder and sends back the frames
 * that returns, while send_text pushes events and late replies directly. Incoming frames are
 * handled in order, so a finished "Sync.point" command proves that everything pushed before it has
 * been processed. Where a responder shares changing state with the test body, a mutex guards it.
 * Several tests end by checking that pending_count() is zero, meaning no command left an entry
 * behind.
 */
#include "browser/cdp/cdp_client.hpp"

#include "core/log/capture.hpp"
#include "fake_devtools.hpp"
#include "run_support.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace brindlecrest::browser::cdp {
namespace {

namespace asio = boost::asio;
using testing::FakeDevTools;
using testing::run;
using namespace std::chrono_literals;

// Throws on failure, as ASSERT macros cannot be used in a function that returns a value.
std::shared_ptr<CdpClient> connect_to(FakeDevTools& fake, ClientOptions options = {}) {
  auto client = run(CdpClient::connect(fake.ws_url(), options));
  if (!client) throw std::runtime_error(client.error().display());
  return *client;
}

// Only for frames the client wrote: the text must parse and hold an unsigned integer "id", as
// neither is checked before the dereference.
std::uint64_t id_of(const std::string& frame) { return *core::json::parse(frame)->get_u64("id"); }

// Replies to every command with `reply(id, frame)`.
void answer_with(FakeDevTools& fake, std::function<std::string(std::uint64_t, const Json&)> reply) {
  // The callback is copied into the responder, which goes on being called long after this function
  // has returned.
  fake.set_responder([reply](const std::string& text) {
    auto frame = core::json::parse(text);
    const auto id = *frame->get_u64("id");
    return std::vector<std::string>{reply(id, *frame)};
  });
}

// Each tail completes a reply that starts with the id, which is why most begin with a comma: the
// second row, a lone closing brace, makes {"id":2}. An "error" member decides the outcome even
// when it is null or stands beside a result.
TEST(CdpClient, ReplyTable) {
  struct Case {
    const char* tail;  // the reply after its "id"
    bool ok;
    const char* result;  // compact JSON when ok
    // -1 stands in for a code that is missing, has a fraction or does not fit signed 64 bits: 1.5
    // and 9223372036854775808, one above the largest such value, both give -1.
    std::int64_t code;
    const char* message;
  } cases[] = {
      {R"(,"result":{"a":[1,2]}})", true, R"({"a":[1,2]})", 0, ""},
      {R"(})", true, "null", 0, ""},
      {R"(,"error":null})", false, "", -1, "Unknown CDP error"},
      {R"(,"error":{"code":-32601,"message":"'Foo.bar' wasn't found"}})", false, "", -32601, "'Foo.bar' wasn't found"},
      {R"(,"error":{"code":1.5,"message":"m"}})", false, "", -1, "m"},
      {R"(,"error":{"code":9223372036854775808,"message":"m"}})", false, "", -1, "m"},
      {R"(,"error":{"code":-5,"message":7}})", false, "", -5, "Unknown CDP error"},
      {R"(,"error":{},"result":1})", false, "", -1, "Unknown CDP error"},
      // A repeated member counts last; members after the result are only checked.
      {R"(,"result":1,"result":{"b":[true],"a":null}})", true, R"({"a":null,"b":[true]})", 0, ""},
      {R"(,"error":{"code":3,"message":"m"},"error":null})", false, "", -1, "Unknown CDP error"},
      {R"(,"result":"r","sessionId":"S","extra":[{"deep":[[]]}]})", true, R"("r")", 0, ""},
  };
  FakeDevTools fake;
  answer_with(fake, [&](std::uint64_t id, const Json& frame) {
    // The row number travels in the command's own params, so the fake picks the right tail without
    // counting frames.
    const auto index = *frame["params"].get_u64("case");
    return "{\"id\":" + std::to_string(id) + cases[index].tail;
  });
  auto client = connect_to(fake);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.tail);
    auto r = run(client->send("Test.case", Json::object({{"case", i}})));
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(core::json::write_compact(*r), c.result);
    } else {
      EXPECT_EQ(r.error().kind(), BrowserError::Kind::Cdp);
      EXPECT_EQ(r.error().code(), c.code);
      EXPECT_EQ(r.error().text(), c.message);
    }
  }
  // Error replies must clear their pending entries just as results do.
  EXPECT_EQ(client->pending_count(), 0u);
}

TEST(CdpClient, FramesAndIdsAcrossHandles) {
  FakeDevTools fake;
  answer_with(fake, [](std::uint64_t id, const Json&) { return "{\"id\":" + std::to_string(id) + ",\"result\":{}}"; });
  std::vector<std::string> seen;
  std::mutex mu;
  fake.set_responder([&](const std::string& text) {
    std::lock_guard lock(mu);
    seen.push_back(text);
    return std::vector<std::string>{"{\"id\":" + std::to_string(id_of(text)) + ",\"result\":{}}"};
  });
  auto root = connect_to(fake);
  auto session = root->with_session("S1");
  // Made from a session handle, yet its frames carry "S2" alone: with_session replaces the session
  // and does not nest it.
  auto rebound = session->with_session("S2");
  ASSERT_TRUE(run(root->send("A.first", Json::empty_object())));
  ASSERT_TRUE(run(session->send("A.second", Json::object({{"x", 1}}))));
  ASSERT_TRUE(run(rebound->send("A.third", Json())));
  ASSERT_TRUE(run(root->send("A.fourth", Json::empty_object())));
  std::lock_guard lock(mu);
  // The handles draw on one id counter, so ids run 1 to 4 across them. sessionId appears just on
  // the session handles' frames, and null params are written as null, not left out.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"({"id":1,"method":"A.first","params":{}})",
                      R"({"id":2,"method":"A.second","params":{"x":1},"sessionId":"S1"})",
                      R"({"id":3,"method":"A.third","params":null,"sessionId":"S2"})",
                      R"({"id":4,"method":"A.fourth","params":{}})",
                  }));
}

// 64 tasks of 20 commands each, half of them on a session handle, put 1280 commands through one
// connection at the same time. The fake echoes each id, so a reply that reached the wrong caller
// would show.
TEST(CdpClient, ConcurrentSendersGetTheirOwnReplies) {
  FakeDevTools fake;
  answer_with(fake, [](std::uint64_t id, const Json&) {
    return "{\"id\":" + std::to_string(id) + ",\"result\":{\"echo\":" + std::to_string(id) + "}}";
  });
  auto client = connect_to(fake);
  auto session = client->with_session("S");
  std::atomic<int> mismatches = 0;
  std::vector<core::async::Task<void>> tasks;
  for (int i = 0; i < 64; ++i) {
    auto handle = i % 2 ? session : client;
    // The lambda captures nothing and takes what it needs as parameters, which live in the
    // coroutine frame. Captures would live in the lambda object, a temporary that is gone before
    // the task has finished.
    tasks.push_back(
        testing::runtime().spawn([](std::shared_ptr<CdpClient> h, std::atomic<int>& bad) -> asio::awaitable<void> {
          for (int k = 0; k < 20; ++k) {
            // Plain sends and split ones race for the writer: none may be left unwritten.
            if (k % 2) {
              auto r = co_await h->send_with_timeout("Same.method", Json::empty_object(), 5s);
              // send_with_timeout does not tell the caller its id, so here it can only be checked
              // that an echo came back; the split form below compares the ids.
              if (!r || !r->get_u64("echo")) ++bad;
              continue;
            }
            auto q = co_await h->enqueue_command("Same.method", Json::empty_object());
            if (!q) {
              ++bad;
              co_return;
            }
            auto r = co_await h->await_reply(*q, "Same.method", Clock::now() + 5s);
            if (!r || r->get_u64("echo") != q->id) ++bad;
          }
        }(handle, mismatches)));
  }
  for (auto& t : tasks) ASSERT_TRUE(t.join_blocking());
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(client->pending_count(), 0u);
}

// Frames queued while a write is under way are written by the writer itself: nothing sent
// afterwards has to push them out.
TEST(CdpClient, ABurstIsWrittenWithoutLaterSends) {
  FakeDevTools fake;
  answer_with(fake, [](std::uint64_t id, const Json&) { return "{\"id\":" + std::to_string(id) + ",\"result\":1}"; });
  auto client = connect_to(fake);
  auto answered = run([](std::shared_ptr<CdpClient> c) -> asio::awaitable<int> {
    std::vector<CdpClient::Enqueued> queued;
    // All 500 are queued before the first reply is awaited, so no later send can hide a frame that
    // was left unwritten.
    for (int i = 0; i < 500; ++i) {
      auto q = co_await c->enqueue_command("Burst.frame", Json::empty_object());
      // -1 can never be a count of answers, so a refused enqueue is told apart from missing
      // replies.
      if (!q) co_return -1;
      queued.push_back(std::move(*q));
    }
    int n = 0;
    // One deadline for the whole burst: the ten seconds are shared, not granted anew for each
    // reply.
    const auto deadline = Clock::now() + 10s;
    for (auto& q : queued) n += (co_await c->await_reply(q, "Burst.frame", deadline)).has_value();
    co_return n;
  }(client));
  EXPECT_EQ(answered, 500);
}

TEST(CdpClient, NonRepliesAreDroppedAndTheConnectionGoesOn) {
  FakeDevTools fake;
  fake.set_responder([](const std::string& text) {
    const auto id = std::to_string(id_of(text));
    // In order: text that is not JSON, a negative id, an id with a fraction part, an id given as
    // text, a valid object with text after it, and an array. None may complete the command or end
    // the connection. Then comes the real reply, and a duplicate that finds no entry any more.
    return std::vector<std::string>{"not json at all",
                                    R"({"id":-1,"result":1})",
                                    "{\"id\":" + id + ".0,\"result\":1}",
                                    "{\"id\":\"" + id + "\",\"result\":1}",
                                    "{\"id\":" + id + "} trailing",
                                    "[1,2]",
                                    "{\"id\":" + id + ",\"result\":\"real\"}",
                                    "{\"id\":" + id + ",\"result\":\"duplicate\"}"};
  });
  auto client = connect_to(fake);
  // A binary message sent before any command is one more thing the reader has to get past.
  fake.send_binary("\x01\x02");
  auto r = run(client->send("A.b", Json::empty_object()));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, Json("real"));
  // The duplicate for the first id is still on its way in front of this command's reply and must
  // not be taken for it.
  auto again = run(client->send("A.c", Json::empty_object()));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, Json("real"));
}

TEST(CdpClient, TheReplyIdMayComeLastOrRepeat) {
  FakeDevTools fake;
  fake.set_responder([](const std::string& text) {
    const auto frame = core::json::parse(text);
    const auto id = std::to_string(*frame->get_u64("id"));
    // An id after the result means the reader cannot count on knowing whose reply it is while it
    // reads the result.
    if (frame->get_string("method") == "A.last")
      return std::vector<std::string>{R"({"result":"last","id":)" + id + "}"};
    // The id appears twice, first as text and then as the number. The last one counts, so the
    // reply still finds its command.
    return std::vector<std::string>{R"({"id":"x","result":"repeat","id":)" + id + "}"};
  });
  auto client = connect_to(fake);
  auto last = run(client->send("A.last", Json::empty_object()));
  ASSERT_TRUE(last) << last.error().display();
  EXPECT_EQ(*last, Json("last"));
  auto repeat = run(client->send("A.repeat", Json::empty_object()));
  ASSERT_TRUE(repeat) << repeat.error().display();
  EXPECT_EQ(*repeat, Json("repeat"));
}

TEST(CdpClient, TimeoutRemovesTheEntryAndALateReplyIsDropped) {
  FakeDevTools fake;
  auto client = connect_to(fake);
  // No responder is set, so the command can end only by its time-out.
  auto r = run(client->send_with_timeout("Slow.method", Json::empty_object(), 50ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Command timeout: CDP command 'Slow.method' timed out");
  EXPECT_EQ(client->pending_count(), 0u);

  // A zero time-out is a normal Timeout error, neither "no limit" nor an error of its own kind.
  auto zero = run(client->send_with_timeout("Zero.method", Json::empty_object(), 0ms));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().kind(), BrowserError::Kind::Timeout);

  // The oldest frame the fake received is that of "Slow.method". Answering it now gives the client
  // a reply whose entry has already been removed.
  const auto first = fake.next_frame();
  ASSERT_TRUE(first);
  fake.send_text("{\"id\":" + std::to_string(id_of(*first)) + ",\"result\":{}}");
  answer_with(fake, [](std::uint64_t id, const Json&) { return "{\"id\":" + std::to_string(id) + ",\"result\":7}"; });
  auto next = run(client->send("Next.method", Json::empty_object()));
  ASSERT_TRUE(next);
  // 7 and not the empty object: the late reply was dropped and not handed to the next command.
  EXPECT_EQ(*next, Json(7));
}

TEST(CdpClient, HugeTimeoutDoesNotOverflow) {
  FakeDevTools fake;
  answer_with(fake, [](std::uint64_t id, const Json&) { return "{\"id\":" + std::to_string(id) + ",\"result\":1}"; });
  auto client = connect_to(fake);
  // Adding the largest duration to the present time would overflow the clock's range; the command
  // must still get a deadline in the future and be answered.
  auto r = run(client->send_with_timeout("A.b", Json::empty_object(), Clock::duration::max()));
  EXPECT_TRUE(r);
}

TEST(CdpClient, CancelledCallerLeavesNoPendingEntry) {
  FakeDevTools fake;
  auto client = connect_to(fake);
  using namespace asio::experimental::awaitable_operators;
  // The || operator cancels whichever side has not finished. The send then ends with neither reply
  // nor time-out, and its pending entry has to go all the same.
  run([](std::shared_ptr<CdpClient> c) -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, 30ms);
    // The timer wins; the send is cancelled while it waits for its reply.
    (void)co_await (c->send("Never.answered", Json::empty_object()) || t.async_wait(asio::use_awaitable));
  }(client));
  EXPECT_EQ(client->pending_count(), 0u);
}

TEST(CdpClient, DetachFailsOnlyThatSessionsCommands) {
  FakeDevTools fake;
  auto root = connect_to(fake);
  auto s1 = root->with_session("S1");
  auto s2 = root->with_session("S2");
  auto events = root->subscribe();
  auto t1 = testing::runtime().spawn(s1->send("A.s1", Json::empty_object()));
  auto t2 = testing::runtime().spawn(s2->send_with_timeout("A.s2", Json::empty_object(), 300ms));
  auto t0 = testing::runtime().spawn(root->send_with_timeout("A.root", Json::empty_object(), 300ms));
  // Waits until all three commands have reached the fake. Otherwise the detach could be handled
  // before the S1 command is pending, and there would be nothing for it to fail.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(fake.next_frame());

  // S1 is attached twice with different info and then detached, while S3 comes without any
  // targetInfo. That covers a repeated attach, its removal, and a session nothing is known about.
  fake.send_text(R"({"method":"Target.attachedToTarget","params":{"sessionId":"S1","targetInfo":{"v":1}}})");
  fake.send_text(R"({"method":"Target.attachedToTarget","params":{"sessionId":"S1","targetInfo":{"v":2}}})");
  fake.send_text(R"({"method":"Target.attachedToTarget","params":{"sessionId":"S3"}})");
  fake.send_text(R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S1"}})");

  auto r1 = t1.join_blocking();
  ASSERT_TRUE(r1);
  ASSERT_FALSE(*r1);
  EXPECT_EQ(r1->error().display(), "CDP error (code -32001): Session detached before the command was answered");
  // The other session and the browser-level command are still waiting; they end by time-out.
  EXPECT_EQ(t2.join_blocking()->error().kind(), BrowserError::Kind::Timeout);
  EXPECT_EQ(t0.join_blocking()->error().kind(), BrowserError::Kind::Timeout);

  EXPECT_FALSE(root->attached_target("S1"));
  ASSERT_TRUE(root->attached_target("S3"));
  // Attached without info is recorded as JSON null, which differs from no record at all, as for S1
  // above.
  EXPECT_TRUE(root->attached_target("S3")->is_null());
  std::vector<std::string> methods;
  for (int i = 0; i < 4; ++i) {
    auto ev = run(events.recv());
    ASSERT_TRUE(ev);
    methods.push_back(ev->method);
    // The second event is the repeated attach: subscribers get it with its own params, even though
    // the session was already known.
    if (i == 1) {
      EXPECT_EQ(ev->params, R"({"sessionId":"S1","targetInfo":{"v":2}})");
    }
  }
  EXPECT_EQ(methods.back(), "Target.detachedFromTarget");
}

// The record of attached sessions must be kept even when nobody has subscribed to events.
TEST(CdpClient, SessionBookkeepingWithoutSubscribers) {
  FakeDevTools fake;
  answer_with(fake, [](std::uint64_t id, const Json&) { return "{\"id\":" + std::to_string(id) + ",\"result\":{}}"; });
  auto root = connect_to(fake);
  fake.send_text(R"({"method":"Target.attachedToTarget","params":{"sessionId":"A","targetInfo":{"type":"page"}}})");
  fake.send_text(R"({"method":"Target.attachedToTarget","params":{"sessionId":"B","targetInfo":{"type":"worker"}}})");
  fake.send_text(R"({"method":"Target.detachedFromTarget","params":{"sessionId":"B"}})");
  // Frames are handled in order, so once this reply is in, the events above were too.
  ASSERT_TRUE(run(root->send("Sync.point", Json::empty_object())));
  // Two attached and one detached leaves one: A.
  EXPECT_EQ(root->attached_count(), 1u);
  EXPECT_EQ(*root->attached_target("A"), Json::object({{"type", "page"}}));
}

TEST(CdpClient, EventsCarryParamsTextAndSessionId) {
  FakeDevTools fake;
  auto client = connect_to(fake);
  auto session = client->with_session("X");
  auto events = session->subscribe();  // a session handle sees every event of the connection
  fake.send_text(R"({"method":"Page.loadEventFired"})");
  fake.send_text(R"({"method":"Runtime.consoleAPICalled","params":{ "b" : 2, "a" : [ 1 ] },"sessionId":"Y"})");
  fake.send_text(R"({"method":"Other.event","params":{},"sessionId":7})");
  auto a = run(events.recv());
  auto b = run(events.recv());
  auto c = run(events.recv());
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->method, "Page.loadEventFired");
  // An event without params gives empty text, not "null" or an empty object.
  EXPECT_EQ(a->params, "");
  EXPECT_EQ(a->session_id, "");
  // The params are written anew, not passed on as received: the spaces are gone and "a" now comes
  // before "b".
  EXPECT_EQ(b->params, R"({"a":[1],"b":2})");
  EXPECT_EQ(b->session_id, "Y");
  // A sessionId that is not text counts as none, and the event is delivered all the same.
  EXPECT_EQ(c->session_id, "");
}

TEST(CdpClient, LaggingSubscriberIsToldOnceHowManyItMissed) {
  FakeDevTools fake;
  answer_with(fake, [](std::uint64_t id, const Json&) { return "{\"id\":" + std::to_string(id) + ",\"result\":{}}"; });
  ClientOptions options;
  options.event_capacity = 8;
  auto client = connect_to(fake, options);
  auto events = client->subscribe();
  for (int i = 0; i < 20; ++i) fake.send_text("{\"method\":\"E.n\",\"params\":{\"n\":" + std::to_string(i) + "}}");
  // Makes sure all 20 events are in before the first is read. Reading along with their arrival
  // would leave the number missed to chance.
  ASSERT_TRUE(run(client->send("Sync.point", Json::empty_object())));
  auto first = run(events.recv());
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().lagged());
  // With room for 8 of the 20 events, the 12 oldest (0 to 11) are lost. That is reported once, and
  // reading goes on at 12.
  EXPECT_EQ(first.error().missed, 12u);
  for (int i = 12; i < 20; ++i) {
    auto ev = run(events.recv());
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->params, "{\"n\":" + std::to_string(i) + "}");
  }
}

// The shared body for two ways a connection can end; `end` is the FakeDevTools method that brings
// it about. A waiting command must fail, watchers must see the closed flag turn true, and later
// sends must be refused.
void expect_disconnect(void (FakeDevTools::*end)()) {
  FakeDevTools fake;
  auto client = connect_to(fake);
  auto watcher = client->watch_closed();
  auto pending = testing::runtime().spawn(client->send("Never.answered", Json::empty_object()));
  // The connection may end only after the command has arrived, so that it fails as a pending one
  // and not as one that was never sent.
  ASSERT_TRUE(fake.next_frame());
  (fake.*end)();
  auto r = pending.join_blocking();
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().display(), "Failed to connect to Chromium debug endpoint: CDP WebSocket disconnected");
  EXPECT_TRUE(run(watcher.changed()));
  EXPECT_TRUE(watcher.borrow());
  // The writer stops with the reader; a send may still slip in before it does.
  for (int i = 0; i < 100; ++i) {
    // Until the writer has stopped, a send may still be queued and then ends some other way, such
    // as by the short time-out; any failure is accepted here, but a success is not.
    auto late = run(client->send_with_timeout("After.close", Json::empty_object(), 20ms));
    ASSERT_FALSE(late);
    if (late.error().text() == "CDP writer channel error: channel closed") break;
  }
  auto refused = run(client->send("After.close", Json::empty_object()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Failed to connect to Chromium debug endpoint: CDP writer channel error: channel closed");
  // Refused, timed-out and disconnected commands must all have cleaned up after themselves.
  EXPECT_EQ(client->pending_count(), 0u);
}

// One test ends with an orderly WebSocket close, the other with the stream just breaking off;
// callers have to see the same in both cases.
TEST(CdpClient, CloseFrameFailsPendingAndSetsClosed) { expect_disconnect(&FakeDevTools::send_close); }
TEST(CdpClient, DroppedStreamFailsPendingAndSetsClosed) { expect_disconnect(&FakeDevTools::drop_connection); }

TEST(CdpClient, ShutdownLeavesTheClosedFlagFalse) {
  core::log::ScopedCapture capture(core::log::Level::kTrace, "brindlecrest_browser::cdp_client");
  FakeDevTools fake;
  auto client = connect_to(fake);
  auto watcher = client->watch_closed();
  // The peer's read already under way takes the first frame; the second, far larger than the
  // socket buffers, keeps the writer inside a write when we shut down.
  fake.stop_reading();
  ASSERT_TRUE(run(client->enqueue_command("Small.frame", Json::empty_object())));
  // 12 << 20 is 12 MiB of text in a single frame.
  ASSERT_TRUE(run(client->enqueue_command("Big.frame", Json::object({{"data", std::string(12 << 20, 'x')}}))));
  // Gives the writer time to get into the large write, so that the shutdown has to interrupt it.
  std::this_thread::sleep_for(50ms);
  client->shutdown();
  // The second call must change nothing: shutdown may be repeated.
  client->shutdown();
  // The writer has ended once the queue refuses new frames.
  bool refused = false;
  for (int i = 0; i < 200 && !refused; ++i) {
    // Only queues and awaits no reply, so a frame that is still accepted does not hold up the loop
    // until a command time-out.
    refused = !run(client->enqueue_command("After.shutdown", Json::empty_object()));
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused);
  // The closed flag reports a connection lost from the other side; our own shutdown leaves it
  // false and wakes no watcher.
  EXPECT_FALSE(watcher.has_changed());
  EXPECT_FALSE(watcher.borrow());
  // The write that the shutdown cut short is expected and must not be logged as an error.
  EXPECT_TRUE(capture.find("CDP WS Write error").empty());
  fake.resume_reading();
}

TEST(CdpClient, ReleasingHandles) {
  FakeDevTools fake;
  answer_with(fake, [](std::uint64_t id, const Json&) { return "{\"id\":" + std::to_string(id) + ",\"result\":1}"; });
  auto root = connect_to(fake);
  auto keep = root->with_session("KEEP");
  { auto dropped = root->with_session("GONE"); }
  // Dropping the "GONE" handle must affect neither its sibling session nor the browser-level
  // handle.
  EXPECT_TRUE(run(keep->send("Still.works", Json::empty_object())));
  EXPECT_TRUE(run(root->send("Still.works", Json::empty_object())));

  root.reset();  // the connection ends with its browser-level handle
  bool refused = false;
  for (int i = 0; i < 100 && !refused; ++i) {
    // A session handle does not keep the connection alive. While it winds down a command may fail
    // in another way, but none may succeed.
    auto r = run(keep->send_with_timeout("After.release", Json::empty_object(), 20ms));
    ASSERT_FALSE(r);
    refused = r.error().text() == "CDP writer channel error: channel closed";
  }
  EXPECT_TRUE(refused);
}

// A full queue must suspend senders, neither refusing their frames nor growing past its capacity.
// The fake stops reading so that the writer gets stuck, and 48 frames of 1 MiB each then pile up
// behind it.
TEST(CdpClient, FullQueueMakesSendersWait) {
  FakeDevTools fake;
  ClientOptions options;
  options.outbound_capacity = 4;
  auto client = connect_to(fake, options);
  fake.stop_reading();
  const std::string big(1 << 20, 'x');
  constexpr int kSends = 48;  // far more than the socket buffers and the queue hold together
  std::atomic<int> queued = 0;
  std::vector<core::async::Task<void>> tasks;
  for (int i = 0; i < kSends; ++i) {
    tasks.push_back(testing::runtime().spawn(
        [](std::shared_ptr<CdpClient> c, Json params, std::atomic<int>& n) -> asio::awaitable<void> {
          auto q = co_await c->enqueue_command("Big.frame", std::move(params));
          if (q) ++n;
        }(client, Json::object({{"data", big}}), queued)));
  }
  // Wait until the count stops moving: the writer is stuck and the queue is full.
  int last = -1;
  // Takes five equal readings in a row, 50 ms apart, as a standstill. Starting `last` at -1 keeps
  // the first reading from counting as equal.
  for (int stable = 0; stable < 5;) {
    std::this_thread::sleep_for(50ms);
    const int now = queued.load();
    stable = now == last ? stable + 1 : 0;
    last = now;
  }
  EXPECT_LT(last, kSends);
  // At the very least the queue's own four places are filled; how many more got through depends on
  // the socket buffers.
  EXPECT_GE(last, 4);
  fake.resume_reading();
  // Once the fake reads again, each suspended sender has to be woken, or this join would not
  // return.
  for (auto& t : tasks) ASSERT_TRUE(t.join_blocking());
  EXPECT_EQ(queued.load(), kSends);
}

TEST(CdpClient, BatchQueuesEverythingFirstAndKeepsOrder) {
  FakeDevTools fake;
  std::mutex mu;
  std::vector<std::uint64_t> ids;
  // Answers only once all three frames are in, last first.
  fake.set_responder([&](const std::string& text) {
    std::lock_guard lock(mu);
    ids.push_back(id_of(text));
    std::vector<std::string> out;
    // Until the third frame the fake stays silent, so a batch that waited for each reply before
    // sending the next command would never get past its first.
    if (ids.size() == 3) {
      out.push_back("{\"id\":" + std::to_string(ids[2]) + ",\"result\":\"c\"}");
      out.push_back("{\"id\":" + std::to_string(ids[1]) + ",\"error\":{\"code\":-1,\"message\":\"no\"}}");
      out.push_back("{\"id\":" + std::to_string(ids[0]) + ",\"result\":\"a\"}");
    }
    return out;
  });
  auto client = connect_to(fake);
  // An empty batch gives an empty list, without waiting out the time-out.
  EXPECT_TRUE(run(client->send_batch({}, 1s)).empty());
  std::vector<std::pair<std::string, Json>> batch;
  batch.emplace_back("A.one", Json::empty_object());
  batch.emplace_back("A.two", Json::empty_object());
  batch.emplace_back("A.three", Json::empty_object());
  auto results = run(client->send_batch(std::move(batch), 5s));
  // Results stand in the order of the commands although the replies came last first, and the error
  // in the middle spoils neither neighbour.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(*results[0], Json("a"));
  EXPECT_EQ(results[1].error().text(), "no");
  EXPECT_EQ(*results[2], Json("c"));
}

TEST(CdpClient, BatchAfterTheWriterEndedFailsEachCommand) {
  FakeDevTools fake;
  auto client = connect_to(fake);
  client->shutdown();
  // shutdown() returns before the writer has ended, so commands are tried until the refusal shows
  // that it has.
  for (int i = 0; i < 100; ++i) {
    auto r = run(client->send_with_timeout("Probe", Json::empty_object(), 10ms));
    if (!r && r.error().text() == "CDP writer channel error: channel closed") break;
  }
  std::vector<std::pair<std::string, Json>> batch;
  batch.emplace_back("A.one", Json::empty_object());
  batch.emplace_back("A.two", Json::empty_object());
  auto results = run(client->send_batch(std::move(batch), 1s));
  // One result per command even though none could be queued, so callers can still match results to
  // commands by position.
  ASSERT_EQ(results.size(), 2u);
  for (auto& r : results) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "CDP writer channel error: channel closed");
  }
}

TEST(CdpClient, ConnectFailures) {
  // Nothing listens on a port we just released.
  std::uint16_t port;
  {
    // The fake lives just for this block: it picks a free port, and its destruction at the closing
    // brace releases it.
    FakeDevTools fake;
    port = fake.port();
  }
  auto refused = run(CdpClient::connect("ws://127.0.0.1:" + std::to_string(port) + "/devtools/browser/x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), BrowserError::Kind::WebSocket);
  EXPECT_TRUE(refused.error().display().starts_with("WebSocket error: "));

  // Two hosts that are not this machine, a scheme other than ws, and text that is no address: each
  // must come back as a WebSocket error and not as an exception.
  for (const char* url : {"ws://10.1.2.3:9222/devtools/browser/x", "ws://example.com/devtools/browser/x",
                          "http://127.0.0.1:9222/", "not a url"}) {
    SCOPED_TRACE(url);
    auto r = run(CdpClient::connect(url));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), BrowserError::Kind::WebSocket);
  }
}

}  // namespace
}  // namespace brindlecrest::browser::cdp

namespace brindlecrest::browser::cdp {
namespace {

// Puts a marker word into an event's params and into a command's result, then looks for it in what
// the client logged at the most detailed level.
TEST(CdpClientLog, FrameBodiesNeverReachTheLog) {
  core::log::ScopedCapture capture(core::log::Level::kTrace, "brindlecrest_browser::cdp_client");
  FakeDevTools fake;
  answer_with(fake, [](std::uint64_t id, const Json&) {
    return "{\"id\":" + std::to_string(id) + ",\"result\":{\"cookies\":[{\"value\":\"secret-cookie-value\"}]}}";
  });
  auto client = connect_to(fake);
  // Watched before the close: a watcher made after it could wait for a change already seen.
  auto watcher = client->watch_closed();
  fake.send_text(R"({"method":"Input.typed","params":{"text":"secret-typed-text"}})");
  ASSERT_TRUE(run(client->send("Network.getCookies", Json::empty_object())));
  fake.send_close();
  // Once the close has been seen, the frames sent ahead of it have been handled too, so the
  // capture below is complete.
  ASSERT_TRUE(run(watcher.changed()));

  auto inbound = capture.find("CDP WS Inbound");
  // One record for the event and one for the reply. They carry the method, or the id and size,
  // which is enough to follow the traffic without its content.
  ASSERT_EQ(inbound.size(), 2u);
  EXPECT_EQ(inbound[0].field("method"), std::optional<std::string>("Input.typed"));
  EXPECT_EQ(inbound[1].field("id"), std::optional<std::string>("1"));
  EXPECT_TRUE(inbound[1].field("size"));
  // Looks through every captured record, not just the inbound ones; fields that hold something
  // other than text are passed over.
  for (const auto& ev : capture.events()) {
    for (const auto& [key, value] : ev.fields) {
      const auto* text = std::get_if<std::string>(&value);
      if (!text) continue;
      EXPECT_EQ(text->find("secret"), std::string::npos) << ev.message << " " << key;
    }
  }
  EXPECT_TRUE(capture.contains(core::log::Level::kDebug, "CDP WS Stream closed by server"));
}

}  // namespace
}  // namespace brindlecrest::browser::cdp
