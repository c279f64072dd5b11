#include "desktop/shell/bridge_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "core/async/cancellation.hpp"
#include "core/async/gathered_socket.hpp"
#include "core/async/notify.hpp"
#include "core/async/service.hpp"
#include "core/async/task.hpp"
#include "core/async/timeout.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "core/log/rate_limit.hpp"
#include "desktop/auth/sign_in.hpp"
#include "desktop/ipc/dispatcher.hpp"
#include "platform/memory.hpp"

namespace brindlecrest::desktop {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::use_awaitable;

namespace {

constexpr std::string_view kBridgeServerLog = "brindlecrest::shell::bridge";
constexpr std::string_view kBridgePath = "/bridge";
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kBodyLimit = 64 * 1024;

using Frame = std::shared_ptr<const std::string>;

// Frames are written with the WebSocket's synchronous write into the gathered socket, which only
// appends them, and leave in one send per batch: replies to calls that came in together cost one
// system call and one wake-up of the front end, not one each, and no asynchronous step each.
// The WebSocket's own frames (pongs, the close) start a send themselves.
using WebSocket = websocket::stream<core::async::GatheredSocket>;

struct Session;

// What the frames waiting for every connection add up to, with the replies expected of the
// calls in flight, and the sessions that hold them. Calls start only within the bound; past it,
// connections that hold unread bytes and took none for the grace are closed, the longest stalled
// first, so several connections that read nothing cannot each hold their own bound, and one
// that reads, however slowly, outlasts them.
struct SendBudget {
  explicit SendBudget(const BridgeOptions& o)
      : max_total(o.max_total_queued_bytes), unsized(o.max_unread_bytes), grace(o.stall_grace) {}
  const std::size_t max_total;
  const std::size_t unsized;  // what a command not answered yet is expected to reply
  const std::chrono::milliseconds grace;
  std::atomic<std::size_t> total{0};     // unread bytes of every connection
  std::atomic<std::size_t> reserved{0};  // replies expected of the calls in flight
  std::atomic<std::size_t> waiting{0};   // sessions waiting for room in the bound
  std::mutex mu;
  std::vector<Session*> sessions;  // each removes itself before it ends
  // Per command: the size of its recent replies (none before its first) and its calls in flight.
  struct Sizes {
    std::optional<std::size_t> expected;
    std::size_t in_flight = 0;
  };
  std::map<std::string, Sizes, std::less<>> sizes;

  bool exceeded_by(std::size_t bytes) const { return total.load() + bytes > max_total; }
  bool room_for_call(std::size_t bytes) const {
    const std::size_t held = total.load() + reserved.load();
    return held == 0 || held + bytes <= max_total;
  }
  void add(Session* s) {
    std::lock_guard lock(mu);
    sessions.push_back(s);
  }
  void remove(Session* s) {
    std::lock_guard lock(mu);
    std::erase(sessions, s);
  }

  // The reply a call of `command` is expected to make, for its connection's bound and for the
  // shared one: its recent size. A command that has not replied yet counts nothing for its
  // connection, and in the shared bound nothing for its first call in flight and a connection's
  // bound for each further one, so that a burst of it before its first reply cannot start
  // unbounded across the connections.
  struct Expected {
    std::size_t own = 0;
    std::size_t shared = 0;
  };
  Expected expected_reply(std::string_view command) {
    std::lock_guard lock(mu);
    auto it = sizes.find(command);
    if (it == sizes.end()) return {};
    if (it->second.expected) return {*it->second.expected, *it->second.expected};
    return {0, it->second.in_flight == 0 ? 0 : unsized};
  }
  void call_began(std::string_view command) {
    std::lock_guard lock(mu);
    auto it = sizes.find(command);
    if (it == sizes.end()) it = sizes.emplace(std::string(command), Sizes{}).first;
    ++it->second.in_flight;
  }
  // A name no call ever replied under is not kept (a front end may send any name).
  void call_ended(std::string_view command) {
    std::lock_guard lock(mu);
    auto it = sizes.find(command);
    if (it == sizes.end()) return;
    if (it->second.in_flight > 0) --it->second.in_flight;
    if (it->second.in_flight == 0 && !it->second.expected) sizes.erase(it);
  }
  // Follows a larger reply at once and a smaller one by a quarter of the way per reply.
  void replied(std::string_view command, std::size_t bytes) {
    std::lock_guard lock(mu);
    auto it = sizes.find(command);
    if (it == sizes.end()) return;
    auto& e = it->second.expected;
    e = e ? std::max(bytes, *e - *e / 4) : bytes;
  }

  // Closes stalled connections, the longest stalled first, until `bytes` more fit (with the
  // replies expected of the calls in flight when `with_calls`); true when any was closed. When
  // a connection that holds bytes is not stalled long enough yet, `next` is when it will be.
  bool shed(std::size_t bytes, bool with_calls, std::optional<core::async::Clock::time_point>* next = nullptr);
  // Wakes the sessions whose next call waits for room in the bound.
  void room_made();
};

// One open bridge connection. The reader and the writer run on the connection's strand; the
// queue and the count of calls in flight are the only parts other threads touch.
struct Session : std::enable_shared_from_this<Session> {
  Session(tcp::socket s, const BridgeOptions& options, std::shared_ptr<SendBudget> shared_budget,
          asio::any_io_executor ex)
      : ws(std::move(s)),
        max_queued_bytes(options.max_queued_bytes),
        max_calls_in_flight(std::max<std::size_t>(options.max_calls_in_flight, 1)),
        max_waiting_bytes_to_read(options.max_waiting_bytes_to_read),
        max_unread_bytes(options.max_unread_bytes),
        budget(std::move(shared_budget)),
        strand(std::move(ex)) {
    budget->add(this);
  }
  ~Session() {
    budget->remove(this);
    if (!released) budget->total -= queued_bytes + unsent;
    budget->reserved -= shared_reserved;
    if (wants_room) --budget->waiting;
    budget->room_made();
  }

  WebSocket ws;
  const std::size_t max_queued_bytes;
  const std::size_t max_calls_in_flight;
  const std::size_t max_waiting_bytes_to_read;
  const std::size_t max_unread_bytes;
  const std::shared_ptr<SendBudget> budget;
  const asio::any_io_executor strand;  // the reader's and the writer's
  core::async::Notify wake;
  std::mutex mu;
  std::deque<Frame> queue;
  std::size_t queued_bytes = 0;
  // Handed to the socket and not yet on the wire (frame headers included): still queued for the
  // bound on a front end that reads nothing.
  std::size_t unsent = 0;
  // The connection was closed for holding too much, and what it held no longer counts in the
  // budget (it is being let go).
  bool released = false;
  // When the front end last took bytes off the socket, or its bytes began to wait (or the
  // connection began): how long it has been stalled while it holds some.
  core::async::Clock::time_point progressed = core::async::Clock::now();
  bool closing = false;
  bool overflowed = false;
  // Calls handed on and not answered yet; the reader waits on `room` while its frames may not
  // be read (too many calls, or too many bytes waiting for the front end).
  std::size_t in_flight = 0;
  bool reader_paused = false;
  bool paused_for_calls = false;  // and not for the front end's reading
  core::async::Notify room;
  // Replies expected of its calls in flight, counted in the budget too; and whether its next
  // call waits for room in the shared bound.
  std::size_t reserved = 0;
  std::size_t shared_reserved = 0;
  bool wants_room = false;
  // Its replies waited for it past the reading bound, or it was let go: once it and its calls
  // are gone, what they held is given back to the system. `drained` wakes when the last call
  // of a closing connection ends.
  bool held_much = false;
  core::async::Notify drained;
  core::async::Clock::time_point last_read = core::async::Clock::now();  // on the strand
  beast::error_code write_error;                                         // on the strand
  bool flushing = false;                                                 // on the strand
  bool closing_handshake = false;  // on the strand: the writer has begun the WebSocket's close

  struct Holding {
    std::size_t bytes = 0;
    core::async::Clock::time_point progressed;
  };
  Holding holding() {
    std::lock_guard lock(mu);
    return {released ? 0 : queued_bytes + unsent, progressed};
  }
  std::size_t held() { return holding().bytes; }

  // Whether the reader may take the next frame; when not, it is marked as waiting for `room`.
  // A closing connection is read on: the read ends it.
  bool may_read() {
    std::lock_guard lock(mu);
    const bool calls_full = in_flight >= max_calls_in_flight;
    const bool replies_wait = queued_bytes + unsent > max_waiting_bytes_to_read;
    reader_paused = !closing && (calls_full || replies_wait);
    paused_for_calls = reader_paused && !replies_wait;
    held_much = held_much || replies_wait;
    return !reader_paused;
  }
  bool calls_ended() {
    std::lock_guard lock(mu);
    return in_flight == 0;
  }
  bool held_much_bytes() {
    std::lock_guard lock(mu);
    return held_much;
  }
  // Waiting for its own calls to end is not the front end falling silent.
  bool waiting_for_calls() {
    std::lock_guard lock(mu);
    return reader_paused && paused_for_calls;
  }
  void wake_reader_locked() {
    if (!reader_paused) return;
    reader_paused = false;
    room.notify_one();
  }
  // Whether the next call, expected to reply `bytes`, may start now; when it may, it is counted
  // in flight. Otherwise the reader is marked as waiting for `room`.
  enum class Admission { Started, WaitForReading, WaitForRoom, Closing };
  Admission admit(SendBudget::Expected bytes) {
    std::lock_guard lock(mu);
    if (closing) return Admission::Closing;
    const std::size_t unread = queued_bytes + unsent;
    const bool own = (in_flight == 0 && unread == 0) || unread + reserved + bytes.own <= max_unread_bytes;
    const bool shared = own && budget->room_for_call(bytes.shared);
    const bool wanted = own && !shared;
    if (wanted != wants_room) wanted ? ++budget->waiting : --budget->waiting;
    wants_room = wanted;
    if (!shared) {
      reader_paused = true;
      paused_for_calls = false;
      held_much = held_much || unread > max_waiting_bytes_to_read;
      return own ? Admission::WaitForRoom : Admission::WaitForReading;
    }
    ++in_flight;
    reserved += bytes.own;
    shared_reserved += bytes.shared;
    budget->reserved += bytes.shared;
    return Admission::Started;
  }
  void call_ended(SendBudget::Expected bytes) {
    {
      std::lock_guard lock(mu);
      --in_flight;
      reserved -= bytes.own;
      shared_reserved -= bytes.shared;
      budget->reserved -= bytes.shared;
      wake_reader_locked();
      if (in_flight == 0 && closing) drained.notify_one();
    }
    budget->room_made();
  }
  // Wakes the reader if its next call waits for room in the shared bound.
  void room_made() {
    std::lock_guard lock(mu);
    if (wants_room) wake_reader_locked();
  }
  bool is_closing() {
    std::lock_guard lock(mu);
    return closing;
  }

  // A frame made on the strand while nothing waits in the queue goes straight into the gathered
  // socket: the writer need not be woken for each answer the reader's commands give.
  void send(std::string text) {
    if (core::async::running_in_serial(strand) && put_now(text)) return;
    send(std::make_shared<const std::string>(std::move(text)));
  }

  void send(Frame frame) {
    if (budget->exceeded_by(frame->size()) && budget->shed(frame->size(), false)) budget->room_made();
    bool overflow = false;
    {
      std::lock_guard lock(mu);
      if (closing) return;
      if (queued_bytes + unsent + frame->size() > max_queued_bytes) {
        // Dropping events silently would leave the front end wrong without knowing it.
        overflow = true;
        let_go_locked();
      } else {
        if (queued_bytes + unsent == 0) progressed = core::async::Clock::now();
        queued_bytes += frame->size();
        budget->total += frame->size();
        queue.push_back(std::move(frame));
      }
    }
    wake.notify_one();
    if (overflow) abandon_writes();
  }

  // Closed for holding too much: the queue is dropped and nothing it holds counts any more.
  void let_go_locked() {
    overflowed = closing = held_much = true;
    wake_reader_locked();
    queue.clear();
    if (!released) budget->total -= queued_bytes + unsent;
    released = true;
    queued_bytes = 0;
  }
  // Under the budget's lock (its caller wakes the sessions waiting for room).
  void let_go() {
    {
      std::lock_guard lock(mu);
      if (released) return;
      let_go_locked();
    }
    wake.notify_one();
    abandon_writes();
  }
  // The writer may be stuck on a front end that reads nothing: end its pending write.
  void abandon_writes() {
    if (auto self = weak_from_this().lock())
      asio::post(strand, [self = std::move(self)] { self->ws.next_layer().abandon(); });
  }

  void set_unsent(std::size_t bytes) {
    bool shrank = false;
    {
      std::lock_guard lock(mu);
      if (!released) budget->total += bytes - unsent;  // wraps back when it shrinks
      shrank = bytes < unsent;
      if (shrank || queued_bytes + unsent == 0) progressed = core::async::Clock::now();
      if (shrank) wake_reader_locked();
      unsent = bytes;
    }
    if (shrank) budget->room_made();
  }

  // Writes one frame into the socket (on the strand) and starts a flush unless one is under way.
  void put(const std::string& text, beast::error_code& ec) {
    ws.write(asio::buffer(text), ec);
    if (ec) return;
    auto& layer = ws.next_layer();
    set_unsent(layer.pending_bytes());
    // Not waited for: frames written meanwhile join the same send while the reader holds it,
    // and one flush under way covers them.
    if (flushing) return;
    flushing = true;
    layer.flush([weak = weak_from_this()](beast::error_code e) {
      if (auto s = weak.lock()) s->flushed(e);
    });
  }

  // False when the frame must take the queue: frames wait there (order), the connection is
  // closing or failed, or the frame would pass the bound (the queue's path closes it then).
  bool put_now(const std::string& text) {
    {
      std::lock_guard lock(mu);
      if (closing || !queue.empty() || queued_bytes + unsent + text.size() > max_queued_bytes) return false;
      if (budget->exceeded_by(text.size())) return false;
    }
    if (write_error) return false;
    beast::error_code ec;
    put(text, ec);
    if (ec) {
      write_error = ec;
      wake.notify_one();
    }
    return true;
  }

  void close() {
    {
      std::lock_guard lock(mu);
      closing = true;
      wake_reader_locked();
    }
    wake.notify_one();
  }

  // What the writer does next: write every queued frame, close (nothing left and closing), or
  // wait. The frames' bytes stay counted until they are written, so a front end that reads
  // nothing still reaches the bound.
  struct Next {
    std::vector<Frame> frames;
    std::size_t bytes = 0;
    bool closing = false;
    bool overflowed = false;
  };
  Next next() {
    std::lock_guard lock(mu);
    Next n;
    n.overflowed = overflowed;
    if (!queue.empty()) {
      n.frames.assign(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
      queue.clear();
      for (const auto& f : n.frames) n.bytes += f->size();
    } else {
      n.closing = closing;
    }
    return n;
  }
  void written(std::size_t bytes) {
    {
      std::lock_guard lock(mu);
      const std::size_t done = std::min(bytes, queued_bytes);
      queued_bytes -= done;
      if (!released) budget->total -= done;
      wake_reader_locked();
    }
    budget->room_made();
  }
  // The sends so far have ended (on the strand); a failed one stops the writer.
  void flushed(beast::error_code ec) {
    flushing = false;
    if (!ec) return;
    if (!write_error) write_error = ec;
    wake.notify_one();
  }
};

bool SendBudget::shed(std::size_t bytes, bool with_calls, std::optional<core::async::Clock::time_point>* next) {
  const auto over = [&] { return (with_calls ? !room_for_call(bytes) : exceeded_by(bytes)); };
  const auto now = core::async::Clock::now();
  bool closed = false;
  std::lock_guard lock(mu);
  while (over()) {
    Session* stalled = nullptr;
    Session::Holding worst;
    for (Session* s : sessions) {
      const auto h = s->holding();
      if (h.bytes == 0) continue;
      // Taking its bytes, or only just given them: it reads.
      if (now - h.progressed < grace) {
        if (next && (!*next || h.progressed + grace < **next)) *next = h.progressed + grace;
        continue;
      }
      const bool longer =
          !stalled || h.progressed < worst.progressed || (h.progressed == worst.progressed && h.bytes > worst.bytes);
      if (longer) {
        stalled = s;
        worst = h;
      }
    }
    if (!stalled) break;
    stalled->let_go();
    closed = true;
  }
  return closed;
}

void SendBudget::room_made() {
  if (waiting.load() == 0) return;
  std::lock_guard lock(mu);
  for (Session* s : sessions) s->room_made();
}

std::string reply_frame(std::uint64_t id, const ipc::Answer& answer) {
  std::string out;
  out.reserve(answer.json.size() + 48);
  out += R"({"kind":"reply","id":)";
  core::json::append_u64(out, id);
  out += answer.ok ? R"(,"ok":true,"data":)" : R"(,"ok":false,"error":)";
  out += answer.json;
  out += '}';
  return out;
}

std::string error_frame(std::string_view message) {
  std::string out = R"({"kind":"error","message":)";
  core::json::append_string(out, message);
  out += '}';
  return out;
}

struct Envelope {
  std::string kind;
  std::optional<std::uint64_t> id;
  std::string cmd;
  std::string args = "{}";
  // Why a field of a frame whose structure reads does not: the call is still answered under its id.
  std::optional<std::string> unreadable;
};

// The frame's fields. Only its structure and its id must read for the call to be answered: the
// arguments are read by the command (a page's text may hold a lone surrogate, a number may be
// out of range), and a kind or name that does not read is answered under the id.
// A frame whose structure or id does not read: answered with an error frame of `text`.
struct FrameError {
  std::string text;
};

core::Result<Envelope, FrameError> read_envelope(std::string_view text) {
  namespace json = core::json;
  json::TextReader r(text, json::kMaxDepth);
  Envelope env;
  auto describe = [](const json::JsonError& e) { return "the frame does not read: " + e.display(); };
  auto fail = [&](const json::JsonError& e) { return core::Err(FrameError{describe(e)}); };
  if (auto b = r.begin_object(); !b) return fail(b.error());
  std::string key;
  for (;;) {
    auto more = r.next_key(key);
    if (!more) return fail(more.error());
    if (!*more) break;
    const std::string_view k = key;
    if (k == "kind" || k == "cmd") {
      std::string value;
      json::TextReader strict = r;
      if (auto s = strict.read_string(value); s) {
        r = strict;
        (k == "kind" ? env.kind : env.cmd) = std::move(value);
      } else {
        if (!env.unreadable) env.unreadable = describe(s.error());
        if (auto skipped = r.skip_value_structure(); !skipped) return fail(skipped.error());
      }
    } else if (k == "id") {
      auto n = r.read_number();
      if (!n) return fail(n.error());
      if (n->kind != json::Kind::U64) return core::Err(FrameError{"the frame's id is not a whole number"});
      env.id = n->u;
    } else if (k == "args") {
      if (auto p = r.peek(); !p) return fail(p.error());
      const std::size_t start = r.offset();
      if (auto s = r.skip_value_structure(); !s) return fail(s.error());
      env.args = std::string(text.substr(start, r.offset() - start));
    } else if (auto s = r.skip_value_structure(); !s) {
      return fail(s.error());
    }
  }
  if (auto f = r.finish(); !f) return fail(f.error());
  return env;
}

bool out_of_resources(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

std::string_view header_of(const http::request<http::string_body>& req, http::field f) {
  auto it = req.find(f);
  return it == req.end() ? std::string_view() : std::string_view(it->value().data(), it->value().size());
}

// The value of `name` in the query of `target`, raw.
std::optional<std::string_view> query_param(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

// One accepted socket, from its first request to its end. The stream is touched on the
// connection's strand only; `session` is set under the server's lock once it is upgraded.
struct Connection {
  Connection(tcp::socket s, asio::any_io_executor ex) : stream(std::move(s)), strand(std::move(ex)) {}
  beast::tcp_stream stream;
  const asio::any_io_executor strand;
  bool upgraded = false;  // on the strand: the stream has moved into the WebSocket
  // Under the server's lock: it has not shown the secret yet, and counts towards their bound
  // until it does, ends or is given up to make room.
  bool unauthenticated = true;
  // Under the server's lock: it holds one of the places of connected front ends.
  bool admitted = false;
  std::shared_ptr<Session> session;
};

struct BridgeServer::Impl : std::enable_shared_from_this<Impl> {
  core::async::Runtime* runtime = nullptr;
  BridgeOptions options;
  InvokeHandler invoke;
  ExitHandler exit;
  std::uint16_t port = 0;
  // The accept loop and the closing of the acceptor share this strand.
  asio::any_io_executor accept_strand;
  std::unique_ptr<tcp::acceptor> acceptor;
  // The accept loop, every connection and the watcher that winds them down when a stop begins.
  core::async::ServiceLifecycle life{"The interface bridge"};

  mutable std::mutex mu;
  std::uint64_t next_connection = 0;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;  // oldest first
  std::size_t open_sessions = 0;
  std::size_t unauthenticated = 0;
  std::size_t admitted = 0;  // front ends connected or connecting, within max_connections
  std::atomic<bool> stop_logged{false};
  std::atomic<bool> release_queued{false};
  std::atomic<bool> release_after_close_pending{false};
  std::shared_ptr<SendBudget> budget;
  // A flood of refused or failed connections is logged a few lines at a time.
  core::log::RateLimit refused_log{5, std::chrono::seconds(10)};
  core::log::RateLimit accept_failed_log{1, std::chrono::seconds(10)};

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  bool host_allowed(std::string_view host) const {
    const std::string p = std::to_string(port);
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
  }
  bool origin_allowed(std::string_view origin) const {
    const std::string p = std::to_string(port);
    return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
  }

  bool stopping() const { return life.stopping().is_cancelled(); }

  asio::awaitable<void> accept_loop() {
    constexpr auto kFirstPause = std::chrono::milliseconds(5);
    constexpr auto kLongestPause = std::chrono::seconds(1);
    auto pause = std::chrono::milliseconds(kFirstPause);
    while (!stopping()) {
      // The socket is made on the worker that serves it, so its reads and writes complete
      // where the connection's coroutines run.
      auto worker = runtime->executor();
      auto [ec, socket] = co_await acceptor->async_accept(worker, asio::as_tuple(use_awaitable));
      if (ec) {
        if (core::async::is_cancellation(ec) || stopping()) co_return;
        // A failed accept leaves the connection queued and the next one fails at once: the loop
        // waits, longer each time, instead of spinning. Out of descriptors or memory, the oldest
        // connection that has not shown the secret also makes room.
        if (out_of_resources(ec)) give_up_oldest_unauthenticated();
        if (std::uint64_t held_back = 0; accept_failed_log.allow(held_back))
          core::log::warn(kBridgeServerLog, "Accepting a bridge connection failed",
                          {{"error", ec.message()}, {"retry_ms", pause.count()}, {"held_back", held_back}});
        (void)co_await core::async::with_timeout(pause, life.stopping().cancelled());
        pause = std::min<std::chrono::milliseconds>(pause * 2, kLongestPause);
        continue;
      }
      pause = kFirstPause;
      beast::error_code opt_ec;
      socket.set_option(tcp::no_delay(true), opt_ec);
      // Refused once a stop has begun: the socket is closed unserved.
      auto self = shared_from_this();
      if (!life.spawn(worker, serve_connection(self, std::move(socket)))) co_return;
    }
  }

  // Asks everything to end once a stop begins: the acceptor closes on its strand, the upgraded
  // connections close their WebSockets (replies already queued are still sent), the others
  // cancel the read that waits for their next request.
  asio::awaitable<void> wind_down_on_stop() {
    co_await life.stopping().cancelled();
    asio::post(accept_strand, [self = shared_from_this()] {
      beast::error_code ec;
      self->acceptor->close(ec);
    });
    std::vector<std::shared_ptr<Connection>> open;
    std::vector<std::shared_ptr<Session>> sessions;
    {
      std::lock_guard lock(mu);
      for (auto& [id, c] : connections) (c->session ? (void)sessions.push_back(c->session) : open.push_back(c));
    }
    for (auto& s : sessions) s->close();
    for (auto& c : open) {
      asio::post(c->strand, [c] {
        beast::error_code ec;
        if (!c->upgraded) c->stream.socket().cancel(ec);
      });
    }
    core::log::info(kBridgeServerLog, "Bridge stopping",
                    {{"connections", static_cast<std::uint64_t>(open.size() + sessions.size())}});
  }

  // Registered until the connection ends; false once a stop has begun (checked under the lock
  // the winding down reads the connections under, so none is missed). Past the bound of
  // connections that have not shown the secret, the oldest of them is given up.
  bool enter(std::uint64_t id, const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(mu);
    if (stopping()) return false;
    connections.emplace(id, c);
    ++unauthenticated;
    while (unauthenticated > options.max_unauthenticated) give_up_oldest_locked();
    return true;
  }

  // Ends the oldest connection that has not shown the secret (a browser that wants it again
  // reconnects; a flood cannot hold the places of those who come later).
  void give_up_oldest_locked() {
    for (auto& [id, c] : connections) {
      if (!c->unauthenticated) continue;
      c->unauthenticated = false;
      --unauthenticated;
      asio::post(c->strand, [c] {
        beast::error_code ec;
        if (!c->upgraded) c->stream.socket().close(ec);
      });
      return;
    }
  }
  void give_up_oldest_unauthenticated() {
    std::lock_guard lock(mu);
    give_up_oldest_locked();
  }

  // Takes a place among the connected front ends; false when every place is taken.
  bool admit(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(mu);
    if (admitted >= options.max_connections) return false;
    ++admitted;
    c->admitted = true;
    return true;
  }

  void authenticated(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(mu);
    if (c->unauthenticated) --unauthenticated;
    c->unauthenticated = false;
  }

  bool register_session(const std::shared_ptr<Connection>& c, std::shared_ptr<Session> session) {
    std::lock_guard lock(mu);
    if (stopping()) return false;
    c->session = std::move(session);
    ++open_sessions;
    return true;
  }

  void leave(std::uint64_t id) {
    std::lock_guard lock(mu);
    auto it = connections.find(id);
    if (it == connections.end()) return;
    if (it->second->session) --open_sessions;
    if (it->second->unauthenticated) --unauthenticated;
    if (it->second->admitted) --admitted;
    connections.erase(it);
  }

  template <class Body>
  static void secure_headers(http::response<Body>& res) {
    res.set(http::field::server, "Brindlecrest");
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.set("X-Frame-Options", "DENY");
  }

  http::response<http::string_body> plain(const http::request<http::string_body>& req, http::status status,
                                          std::string_view text) const {
    http::response<http::string_body> res{status, req.version()};
    secure_headers(res);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(false);
    res.body() = std::string(text);
    res.prepare_payload();
    return res;
  }

  http::response<http::string_body> asset_response(const http::request<http::string_body>& req) const {
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return plain(req, http::status::method_not_allowed, "Only GET is served here.\n");
    std::string_view target(req.target().data(), req.target().size());
    const std::string_view path = target.substr(0, target.find_first_of("?#"));
    auto asset = options.assets ? options.assets->find(path) : std::nullopt;
    if (!asset) return plain(req, http::status::not_found, "Not found.\n");
    http::response<http::string_body> res{http::status::ok, req.version()};
    secure_headers(res);
    res.set(http::field::content_type, asset->content_type);
    const std::string p = std::to_string(port);
    // Served to an ordinary browser: also never framed, and no base or form redirection.
    res.set("Content-Security-Policy", options.assets->content_security_policy(asset->path, "http://127.0.0.1:" + p) +
                                           " frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    res.keep_alive(req.keep_alive());
    if (req.method() != http::verb::head) res.body() = std::string(asset->body);
    res.prepare_payload();
    return res;
  }

  // Why an upgrade request is refused, or nothing when it comes from our own front end.
  std::optional<std::string_view> refusal(const http::request<http::string_body>& req) const {
    std::string_view target(req.target().data(), req.target().size());
    if (target.substr(0, target.find('?')) != kBridgePath) return "not the bridge path";
    auto token = query_param(target, "token");
    if (!token || !auth::constant_time_eq(*token, options.secret)) return "missing or wrong secret";
    if (!origin_allowed(header_of(req, http::field::origin))) return "foreign or missing origin";
    return std::nullopt;
  }

  // The lifecycle's work holds the server until it ends.
  static asio::awaitable<void> serve_connection(std::shared_ptr<Impl> self, tcp::socket socket) {
    std::shared_ptr<Session> ended;
    co_await self->serve(std::move(socket), ended);
    if (ended && ended->held_much_bytes()) {
      co_await self->give_back_memory(std::move(ended));
      co_return;
    }
    ended.reset();
    co_await self->give_back_memory_after_close();
  }

  // What connections leave behind when they end is small each, but thousands of them leave the
  // allocator holding hundreds of megabytes: once they have ended, it goes back to the system.
  // The first to end waits a moment for the rest of a burst, so that one release serves them all.
  asio::awaitable<void> give_back_memory_after_close() {
    using namespace asio::experimental::awaitable_operators;
    if (release_after_close_pending.exchange(true)) co_return;
    co_await (core::async::sleep_until(core::async::Clock::now() + options.release_after_close) ||
              life.stopping().cancelled());
    release_after_close_pending = false;
    if (stopping() || release_queued.exchange(true)) co_return;
    auto released = runtime->spawn_blocking([self = shared_from_this()] {
      self->release_queued = false;
      platform::release_free_memory();
    });
    (void)co_await released.join();
  }

  // A connection that held much has gone: once its last call has ended too (or the stop has
  // begun), the memory they freed goes back to the system, one release at a time.
  asio::awaitable<void> give_back_memory(std::shared_ptr<Session> ended) {
    using namespace asio::experimental::awaitable_operators;
    while (!ended->calls_ended() && !stopping()) co_await (ended->drained.notified() || life.stopping().cancelled());
    if (release_queued.exchange(true)) co_return;
    auto released = runtime->spawn_blocking([self = shared_from_this()] {
      self->release_queued = false;  // what is freed from here on waits for the next release
      if (self->options.release_caches) self->options.release_caches();
      platform::release_free_memory();
    });
    (void)co_await released.join();
  }

  // `ended`: the connection's bridge session, once it had one.
  asio::awaitable<void> serve(tcp::socket socket, std::shared_ptr<Session>& ended) {
    auto c = std::make_shared<Connection>(std::move(socket), co_await asio::this_coro::executor);
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mu);
      id = next_connection++;
    }
    if (!enter(id, c)) co_return;
    struct Leave {
      Impl* impl;
      std::uint64_t id;
      ~Leave() { impl->leave(id); }
    } leave_on_exit{this, id};
    beast::flat_buffer buffer;
    // Until it shows the secret a connection has this long, whatever it sends meanwhile.
    const auto given_up_at = std::chrono::steady_clock::now() + options.handshake_timeout;
    // The check and the read start in one step on the strand, so the winding down's cancel,
    // posted there, either comes first (and is seen here) or ends the read.
    while (!stopping()) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(kBodyLimit);
      c->stream.expires_at(std::min(given_up_at, std::chrono::steady_clock::now() + options.request_timeout));
      auto [ec, n] = co_await http::async_read(c->stream, buffer, parser, asio::as_tuple(use_awaitable));
      if (ec) co_return;
      auto req = parser.release();
      if (!host_allowed(header_of(req, http::field::host))) {
        // A page of another site reaching us through a name that resolves here.
        auto res = plain(req, http::status::forbidden, "Forbidden.\n");
        (void)co_await http::async_write(c->stream, res, asio::as_tuple(use_awaitable));
        co_return;
      }
      if (websocket::is_upgrade(req)) {
        if (auto why = refusal(req)) {
          if (std::uint64_t held_back = 0; refused_log.allow(held_back))
            core::log::warn(kBridgeServerLog, "Refused a bridge connection",
                            {{"reason", *why}, {"held_back", held_back}});
          auto res = plain(req, http::status::forbidden, "Forbidden.\n");
          (void)co_await http::async_write(c->stream, res, asio::as_tuple(use_awaitable));
          co_return;
        }
        if (!admit(c)) {
          if (std::uint64_t held_back = 0; refused_log.allow(held_back))
            core::log::warn(kBridgeServerLog, "Refused a bridge connection",
                            {{"reason", "too many front ends connected"},
                             {"max_connections", static_cast<std::uint64_t>(options.max_connections)},
                             {"held_back", held_back}});
          auto res = plain(req, http::status::service_unavailable,
                           "Too many front ends are connected: at most " + std::to_string(options.max_connections) +
                               " at once. Close one and try again.\n");
          (void)co_await http::async_write(c->stream, res, asio::as_tuple(use_awaitable));
          co_return;
        }
        c->stream.expires_never();
        c->upgraded = true;
        authenticated(c);
        co_await run_session(c, std::move(req));
        ended = c->session;
        co_return;
      }
      // Asked plainly, the bridge's path says whose it is: a page served here without the secret
      // tells from this that it belongs to the running program, and shows no stand-in data.
      std::string_view target(req.target().data(), req.target().size());
      auto res = target.substr(0, target.find('?')) == kBridgePath
                     ? plain(req, http::status::upgrade_required, "Brindlecrest's bridge: connect with the page's secret.\n")
                     : asset_response(req);
      const bool keep = res.keep_alive();
      auto [wec, wn] = co_await http::async_write(c->stream, res, asio::as_tuple(use_awaitable));
      if (wec || !keep) co_return;
    }
  }

  asio::awaitable<void> run_session(std::shared_ptr<Connection> c, http::request<http::string_body> req) {
    // The writer shares the reader's strand: one read and one write may be under way at once.
    auto session = std::make_shared<Session>(c->stream.release_socket(), options, budget, c->strand);
    session->ws.next_layer().on_send_step([weak = std::weak_ptr<Session>(session)] {
      if (auto s = weak.lock()) s->set_unsent(s->ws.next_layer().pending_bytes());
    });
    auto& ws = session->ws;
    // Nothing was read through it yet: the opening request came on the plain stream.
    (void)ws.next_layer().read_by_frame();
    // The opening and closing handshakes keep the stream's own limits; the idle limit is
    // watched by one timer of ours, since the stream's re-arms a timer at every frame.
    auto limits = websocket::stream_base::timeout::suggested(beast::role_type::server);
    limits.idle_timeout = websocket::stream_base::none();
    ws.set_option(limits);
    ws.read_message_max(options.max_message_bytes);
    auto [ec] = co_await ws.async_accept(req, asio::as_tuple(use_awaitable));
    if (ec) co_return;
    if (!register_session(c, session)) co_return;
    auto writer = core::async::spawn(c->strand, write_loop(session));
    auto idle = core::async::spawn(c->strand, drop_when_idle(session, options.idle_timeout));
    struct StopWriter {
      core::async::Task<void>& writer;
      core::async::Task<void>& idle;
      ~StopWriter() {
        writer.abort();
        idle.abort();
      }
    } stop_writer{writer, idle};
    co_await read_loop(session);
    session->close();
    (void)co_await writer.join();
    idle.abort();
    (void)co_await idle.join();
  }

  asio::awaitable<void> read_loop(std::shared_ptr<Session> session) {
    // Grows to the largest frame at most, and is let go after a large one (before its call
    // starts): a connection does not keep the room of its largest frame.
    beast::flat_buffer buffer(options.max_message_bytes);
    constexpr std::size_t kKeptReadBytes = std::size_t{1} << 20;
    auto& layer = session->ws.next_layer();
    // Messages already read ahead whole are taken synchronously, a run of them at a time: a trip
    // through the queue per frame was a large part of a call's cost. After a run, one
    // asynchronous read lets the worker's other work in.
    constexpr int kRun = 64;
    int run = 0;
    for (;;) {
      if (!session->may_read()) {
        // What this reader held back goes now, and the next frame waits for room.
        layer.release();
        run = 0;
        do {
          co_await session->room.notified();
        } while (!session->may_read());
        session->last_read = core::async::Clock::now();  // silent from here on, if at all
      }
      beast::error_code ec;
      if (run < kRun && !session->closing_handshake && layer.message_in_hand()) {
        ++run;
        session->ws.read(buffer, ec);
      } else {
        run = 0;
        std::tie(ec, std::ignore) = co_await session->ws.async_read(buffer, asio::as_tuple(use_awaitable));
      }
      if (ec) {
        layer.release();
        // A frame refused inside a synchronous read left the close to us: it is sent, and what
        // the front end still sends is read, so that the close reaches it.
        if (layer.drain_wanted()) {
          auto drained = layer.async_drain(beast::role_type::server, asio::as_tuple(use_awaitable));
          (void)co_await std::move(drained);
        }
        co_return;
      }
      // The answers to what the front end sent together leave together, once this reader is
      // back at the socket.
      layer.hold();
      session->last_read = core::async::Clock::now();
      std::optional<Envelope> call;
      if (!session->ws.got_text()) {
        session->send(error_frame("frames are JSON text"));
      } else if (buffer.size() >= ipc::kLargePayloadBytes) {
        // Read on the blocking pool: the connections that share this worker go on meanwhile.
        layer.release();
        run = 0;
        auto reading = read_envelope_aside(std::move(buffer));
        auto envelope = co_await std::move(reading);
        buffer = beast::flat_buffer(options.max_message_bytes);
        call = handle(session, std::move(envelope));
      } else {
        const auto data = buffer.cdata();
        call = handle(session, read_envelope(std::string_view(static_cast<const char*>(data.data()), data.size())));
      }
      buffer.consume(buffer.size());
      if (buffer.capacity() > kKeptReadBytes) buffer.shrink_to_fit();
      if (!call) continue;
      const std::string_view command = call->cmd;
      SendBudget::Expected expected;
      bool waited = false;
      for (;;) {
        expected = budget->expected_reply(command);
        const auto admission = session->admit(expected);
        if (admission == Session::Admission::Started) break;
        if (admission == Session::Admission::Closing) break;
        if (!waited) {
          // What this reader held back goes now, while the call waits.
          layer.release();
          run = 0;
          waited = true;
        }
        std::optional<core::async::Clock::time_point> next;
        if (admission == Session::Admission::WaitForRoom) {
          if (budget->shed(expected.shared, true, &next)) budget->room_made();
          if (budget->room_for_call(expected.shared)) continue;
        }
        if (next) {
          using namespace asio::experimental::awaitable_operators;
          co_await (session->room.notified() || core::async::sleep_until(*next));
        } else {
          co_await session->room.notified();
        }
      }
      if (waited) session->last_read = core::async::Clock::now();
      if (session->is_closing()) continue;
      start_call(session, std::move(*call), expected);
    }
  }

  // The envelope of a large frame, read on the blocking pool within the bound of such reads. The
  // job owns the frame: a connection that ends meanwhile leaves it nothing to read from.
  asio::awaitable<core::Result<Envelope, FrameError>> read_envelope_aside(beast::flat_buffer frame) {
    auto acquiring = ipc::large_payload_reads().acquire();
    auto permit = co_await std::move(acquiring);
    auto job = [frame = std::move(frame)] {
      const auto data = frame.cdata();
      return read_envelope(std::string_view(static_cast<const char*>(data.data()), data.size()));
    };
    auto task = runtime->spawn_blocking(std::move(job));
    auto done = co_await task.join();
    if (!done) co_return core::Err(FrameError{"the frame was not read: " + done.error().display()});
    co_return std::move(done).value();
  }

  // Answers a frame that is not a call at once; a call is given back to be started once it fits.
  std::optional<Envelope> handle(const std::shared_ptr<Session>& session, core::Result<Envelope, FrameError> envelope) {
    if (!envelope) {
      session->send(error_frame(envelope.error().text));
      return std::nullopt;
    }
    if (envelope->unreadable) {
      if (!envelope->id) {
        session->send(error_frame(*envelope->unreadable));
        return std::nullopt;
      }
      const ipc::Answer refused{false, dto::AppErrorDto::invalid_input(*envelope->unreadable).to_json()};
      session->send(reply_frame(*envelope->id, refused));
      return std::nullopt;
    }
    if (std::string_view(envelope->kind) == "exit") {
      core::log::info(kBridgeServerLog, "The front end asked the application to exit");
      if (exit) exit();
      return std::nullopt;
    }
    if (std::string_view(envelope->kind) != "invoke" || !envelope->id || envelope->cmd.empty()) {
      session->send(error_frame(
          "a frame is {\"kind\":\"invoke\",\"id\":N,\"cmd\":\"...\",\"args\":{...}} or {\"kind\":\"exit\"}"));
      return std::nullopt;
    }
    // Nothing could reach a closing connection: its calls are not run.
    if (session->is_closing()) return std::nullopt;
    return std::move(envelope).value();
  }

  // Hands on a call counted in flight with the reply it is expected to make.
  void start_call(const std::shared_ptr<Session>& session, Envelope envelope, SendBudget::Expected expected) {
    const std::uint64_t call_id = *envelope.id;
    std::weak_ptr<Session> weak = session;
    // Ends the call's place in flight once its responder is done with it: answered (after the
    // reply is queued), dropped, or disarmed by a table that does not know the command.
    struct InFlight {
      InFlight(std::weak_ptr<Session> s, std::shared_ptr<SendBudget> b, std::string c, SendBudget::Expected e)
          : session(std::move(s)), budget(std::move(b)), command(std::move(c)), expected(e) {
        budget->call_began(command);
      }
      InFlight(const InFlight&) = delete;
      InFlight& operator=(const InFlight&) = delete;
      ~InFlight() {
        budget->call_ended(command);
        if (auto s = session.lock()) s->call_ended(expected);
      }
      std::weak_ptr<Session> session;
      std::shared_ptr<SendBudget> budget;
      std::string command;
      SendBudget::Expected expected;
    };
    auto place = std::make_shared<InFlight>(weak, budget, envelope.cmd, expected);
    ipc::Call call;
    call.command = envelope.cmd;
    call.payload = ipc::Payload::json(std::move(envelope.args));
    call.executor = session->strand;
    call.responder = ipc::Responder(envelope.cmd, [weak, call_id, place = std::move(place)](ipc::Answer answer) {
      auto frame = reply_frame(call_id, answer);
      place->budget->replied(place->command, frame.size());
      if (auto s = weak.lock()) s->send(std::move(frame));
    });
    if (!invoke(std::move(call))) {
      const ipc::Answer refused{false, ipc::unknown_command(envelope.cmd).to_json()};
      session->send(reply_frame(call_id, refused));
    }
  }

  // Wakes once per idle period, not once per frame.
  static asio::awaitable<void> drop_when_idle(std::shared_ptr<Session> session, std::chrono::milliseconds idle) {
    for (;;) {
      const auto due = session->last_read + idle;
      if (core::async::Clock::now() >= due) {
        if (!session->waiting_for_calls()) break;
        session->last_read = core::async::Clock::now();
        continue;
      }
      co_await core::async::sleep_until(due);
    }
    core::log::info(kBridgeServerLog, "A front end sent nothing for too long; its bridge connection is closed");
    beast::error_code ignored;
    beast::get_lowest_layer(session->ws).close(ignored);
  }

  static void warn_if_overflowed(const Session::Next& next) {
    if (next.overflowed)
      core::log::warn(kBridgeServerLog, "A front end fell too far behind; its bridge connection is closed");
  }

  static asio::awaitable<void> write_loop(std::shared_ptr<Session> session) {
    for (;;) {
      auto next = session->next();
      beast::error_code ec = session->write_error;
      if (!ec && !next.frames.empty()) {
        for (const auto& frame : next.frames) {
          session->put(*frame, ec);
          if (ec) break;
        }
        session->written(next.bytes);
        if (!ec) continue;
      }
      if (ec) {
        warn_if_overflowed(next);
        session->close();
        // Ends the reader's wait on the socket, unless the reader is draining it: a reset would
        // lose the close frame on its way to the front end.
        beast::error_code ignored;
        if (!session->ws.next_layer().draining()) beast::get_lowest_layer(session->ws).cancel(ignored);
        co_return;
      }
      if (next.closing) {
        warn_if_overflowed(next);
        if (next.overflowed) {
          // It reads nothing: a close handshake would wait out its limit for an answer that
          // never comes, holding the connection all that time.
          beast::error_code ignored;
          beast::get_lowest_layer(session->ws).close(ignored);
        } else if (session->ws.is_open()) {
          session->closing_handshake = true;
          auto [ec] =
              co_await session->ws.async_close(websocket::close_code::going_away, asio::as_tuple(use_awaitable));
          if (ec) {
            beast::error_code ignored;
            beast::get_lowest_layer(session->ws).close(ignored);
          }
        }
        co_return;
      }
      co_await session->wake.notified();
    }
  }

  void emit(std::string_view event, std::string payload_json) {
    std::string text;
    text.reserve(payload_json.size() + event.size() + 40);
    text += R"({"kind":"event","event":)";
    core::json::append_string(text, event);
    text += R"(,"payload":)";
    text += payload_json;
    text += '}';
    auto frame = std::make_shared<const std::string>(std::move(text));
    std::lock_guard lock(mu);
    for (auto& [id, c] : connections)
      if (c->session) c->session->send(frame);
  }
};

core::Result<std::shared_ptr<BridgeServer>, BridgeStartError> BridgeServer::start(core::async::Runtime& runtime,
                                                                                  BridgeOptions options,
                                                                                  InvokeHandler invoke,
                                                                                  ExitHandler exit) {
  using K = BridgeStartError::Kind;
  if (options.secret.empty()) return core::Err(BridgeStartError{K::NoSecret, "the bridge needs a secret"});
  auto impl = std::make_shared<Impl>();
  impl->runtime = &runtime;
  impl->options = std::move(options);
  impl->invoke = std::move(invoke);
  impl->exit = std::move(exit);
  impl->budget = std::make_shared<SendBudget>(impl->options);
  impl->accept_strand = core::async::serial_executor(runtime.executor());
  impl->acceptor = std::make_unique<tcp::acceptor>(impl->accept_strand);
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), impl->options.port);
  impl->acceptor->open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor->bind(endpoint, ec);
  if (!ec) impl->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return core::Err(BridgeStartError{K::Listen, "Cannot serve the interface on 127.0.0.1:" +
                                                     std::to_string(impl->options.port) + ": " + ec.message()});
  }
  impl->port = impl->acceptor->local_endpoint().port();
  if (auto started = impl->life.start(); !started)
    return core::Err(BridgeStartError{K::Start, started.error().display()});
  auto watch = [](std::shared_ptr<Impl> self) -> asio::awaitable<void> { co_await self->wind_down_on_stop(); };
  auto accept = [](std::shared_ptr<Impl> self) -> asio::awaitable<void> { co_await self->accept_loop(); };
  (void)impl->life.spawn(runtime.executor(), watch(impl));
  (void)impl->life.spawn(impl->accept_strand, accept(impl));
  return std::shared_ptr<BridgeServer>(new BridgeServer(std::move(impl)));
}

BridgeServer::~BridgeServer() {
  // Without a stop, the work is asked to end and not waited for; it holds what it uses.
  impl_->life.stopping().cancel();
}

std::uint16_t BridgeServer::port() const { return impl_->port; }
std::string BridgeServer::origin() const { return impl_->origin(); }
std::string BridgeServer::address() const { return impl_->origin() + "/#token=" + impl_->options.secret; }

void BridgeServer::emit(std::string_view event, std::string payload_json) {
  impl_->emit(event, std::move(payload_json));
}

std::size_t BridgeServer::connection_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->open_sessions;
}

std::size_t BridgeServer::queued_bytes() const {
  std::lock_guard lock(impl_->mu);
  std::size_t total = 0;
  for (auto& [id, c] : impl_->connections)
    if (c->session) total += c->session->held();
  return total;
}

boost::asio::awaitable<core::async::StopReport> BridgeServer::stop(core::async::Clock::time_point deadline) {
  auto impl = impl_;
  const auto report = co_await impl->life.stop(deadline);
  if (!impl->stop_logged.exchange(true))
    core::log::info(kBridgeServerLog, "Bridge stopped", {{"forced", static_cast<std::uint64_t>(report.forced)}});
  co_return report;
}

}  // namespace brindlecrest::desktop
