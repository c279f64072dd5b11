#include "browser/cdp/cdp_client.hpp"

#include "browser/cdp/debug_address.hpp"
#include "browser/cdp/detail/log.hpp"
#include "browser/cdp/json_support.hpp"
#include "core/async/gathered_socket.hpp"
#include "core/async/mpsc.hpp"
#include "core/async/select.hpp"
#include "core/async/runtime.hpp"
#include "core/async/task.hpp"
#include "core/json/reader.hpp"
#include "core/sharded_map.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace brindlecrest::browser::cdp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
namespace async = core::async;

namespace {

constexpr std::int64_t kSessionDetachedCode = -32001;
constexpr std::string_view kSessionDetached = "Session detached before the command was answered";
constexpr std::string_view kDisconnected = "CDP WebSocket disconnected";

using WsStream = websocket::stream<core::async::GatheredSocket>;

// Wraps a completion handler to tell Asio that it continues the chain of the step that starts
// the operation. A socket read that completes at once is then run next by the same
// thread, instead of being queued for (and waking) another one.
template <class Handler>
struct Continuation {
  Handler handler;

  template <class... Args>
  void operator()(Args&&... args) {
    std::move(handler)(std::forward<Args>(args)...);
  }
  using executor_type = asio::associated_executor_t<Handler>;
  executor_type get_executor() const noexcept { return asio::get_associated_executor(handler); }
  using cancellation_slot_type = asio::associated_cancellation_slot_t<Handler>;
  cancellation_slot_type get_cancellation_slot() const noexcept {
    return asio::get_associated_cancellation_slot(handler);
  }
  using allocator_type = asio::associated_allocator_t<Handler>;
  allocator_type get_allocator() const noexcept { return asio::get_associated_allocator(handler); }
  friend bool asio_handler_is_continuation(Continuation*) { return true; }
};

// A WebSocket read for co_await, giving (error, bytes).
auto continued_read(WsStream& ws, beast::flat_buffer& buffer) {
  return asio::async_initiate<const asio::as_tuple_t<asio::use_awaitable_t<>>&,
                              void(boost::system::error_code, std::size_t)>(
      [&ws, &buffer](auto handler) { ws.async_read(buffer, Continuation<decltype(handler)>{std::move(handler)}); },
      asio::as_tuple(asio::use_awaitable));
}

}  // namespace

namespace detail {

struct PendingCommand {
  // Shared with the handle that sent it, so that queueing a command copies no text.
  std::shared_ptr<const std::string> session_id;
  async::oneshot::Sender<ReplyResult> reply;
};

// Pending replies by command id, sharded so replies and new commands rarely meet on one lock.
class PendingMap {
 public:
  void insert(std::uint64_t id, PendingCommand cmd) { map_.insert_or_assign(id, std::move(cmd)); }
  std::optional<PendingCommand> take(std::uint64_t id) { return map_.take(id); }
  // Ids of the entries that match; a session of nullopt means every entry.
  std::vector<std::uint64_t> ids(const std::string* session) const {
    std::vector<std::uint64_t> out;
    map_.for_each([&](std::uint64_t id, const PendingCommand& cmd) {
      if (!session || (cmd.session_id && *cmd.session_id == *session)) out.push_back(id);
    });
    return out;
  }
  std::size_t size() const { return map_.size(); }

 private:
  core::ShardedMap<std::uint64_t, PendingCommand> map_;
};

struct Connection {
  Connection(ClientOptions opts, async::mpsc::Sender<std::string> out, async::broadcast::Sender<CdpEvent> ev,
             async::watch::Sender<bool> closed_tx)
      : options(opts), outbound(std::move(out)), events(std::move(ev)), closed(std::move(closed_tx)) {}

  ClientOptions options;
  std::atomic<std::uint64_t> next_id{1};
  async::mpsc::Sender<std::string> outbound;
  PendingMap pending;
  async::broadcast::Sender<CdpEvent> events;

  mutable std::mutex sessions_mu;
  std::unordered_map<std::string, Json> sessions;

  std::mutex tasks_mu;
  std::vector<async::Task<void>> tasks;  // writer, then reader
  std::shared_ptr<WsStream> ws;
  async::watch::Sender<bool> closed;

  // The writer. Frames are written from the connection's strand: the sender that finds the
  // writer idle starts a write itself (on the strand, at once when the strand is free). A write
  // takes every frame queued so far and sends them together; its end starts the next with what
  // was queued meanwhile. No thread is woken to put a frame on the wire.
  asio::any_io_executor strand;
  async::CancellationToken token;
  std::optional<async::mpsc::Receiver<std::string>> outbound_rx;  // strand only; gone once the writer ended
  std::atomic<bool> writing{false};

  // After a frame was queued: starts writing unless a write is under way, whose end takes the
  // frame instead.
  static void wake_writer(const std::shared_ptr<Connection>& self) {
    if (self->writing.load()) return;
    asio::dispatch(self->strand, [self] { write_next(self); });
  }

  // On the strand.
  static void write_next(const std::shared_ptr<Connection>& self) {
    if (self->writing.load() || !self->outbound_rx) return;
    boost::system::error_code ec;
    bool any = false;
    // The stream frames each message into the socket's buffer; the flush sends them all.
    while (!ec) {
      auto frame = self->outbound_rx->try_recv();
      if (!frame) break;
      any = true;
      self->ws->write(asio::buffer(*frame), ec);
    }
    if (!any) return;
    self->writing.store(true);
    // The socket keeps this until the send ends; a strong reference would make a cycle through
    // the stream that keeps the connection alive while a send stays in flight.
    auto written = [weak = std::weak_ptr<Connection>(self)](boost::system::error_code ec) {
      auto self = weak.lock();
      if (!self) return;
      self->writing.store(false);
      if (ec) {
        // A write cut short by our own shutdown is not a connection failure.
        if (!self->token.is_cancelled()) {
          detail::log_write_error(ec.message());
          self->mark_closed();
        }
        self->end_writer();
        return;
      }
      if (self->token.is_cancelled()) {
        self->end_writer();
        return;
      }
      write_next(self);
    };
    if (ec) {
      asio::post(self->strand, [written = std::move(written), ec]() mutable { written(ec); });
      return;
    }
    self->ws->next_layer().flush(std::move(written));
  }

  // On the strand. Dropping the queue's receiving end refuses every later push at once.
  void end_writer() { outbound_rx.reset(); }

  void mark_closed() {
    closed.send_if_modified([](bool& v) {
      if (v) return false;
      v = true;
      return true;
    });
  }

  void fail_session_requests(const std::string& session) {
    for (auto id : pending.ids(&session)) {
      if (auto cmd = pending.take(id)) {
        (void)std::move(cmd->reply)
            .send(core::Err(BrowserError::cdp(kSessionDetachedCode, std::string(kSessionDetached))));
      }
    }
  }

  void abort_tasks() {
    std::vector<async::Task<void>> taken;
    {
      std::lock_guard lock(tasks_mu);
      taken.swap(tasks);
    }
    if (taken.empty()) return;
    for (auto& t : taken) t.abort();
    // The socket read may not notice the abort on its own; closing the socket ends it.
    if (auto stream = ws) {
      asio::post(stream->get_executor(), [stream] {
        boost::system::error_code ec;
        beast::get_lowest_layer(*stream).close(ec);
      });
    }
  }
};

}  // namespace detail

namespace {

// Removes a command's pending entry when its waiter leaves on any path (answered, timed out,
// or abandoned by a cancelled caller); the reader may already have taken it.
struct PendingGuard {
  detail::Connection* conn;
  std::uint64_t id;
  ~PendingGuard() {
    if (conn) (void)conn->pending.take(id);
  }
};

// The writer's task: ends the writer when the connection's token is cancelled (the reader ended,
// or the connection was shut down) and on its own abort.
asio::awaitable<void> writer_task(std::shared_ptr<detail::Connection> conn) {
  struct EndWriter {
    detail::Connection* conn;
    ~EndWriter() { conn->end_writer(); }
  } end{conn.get()};
  co_await conn->token.cancelled();
}

// The members of one inbound message that the client acts on. One pass over the text checks it
// whole; only a reply's "result" or "error" and an event's "params" become trees. Where a key
// repeats, the last one counts.
struct Inbound {
  std::optional<std::uint64_t> id;  // set when "id" is a non-negative integer
  std::optional<Json> result;
  std::optional<Json> error;
  std::optional<Json> params;
  bool has_method = false;  // "method" is a string
  std::string method;
  bool has_session = false;  // "sessionId" is a string
  std::string session_id;
  std::string key;  // scratch
};

// False when the text is not one well-formed JSON object.
bool read_inbound(std::string_view text, Inbound& in) {
  namespace json = core::json;
  in.id.reset();
  in.result.reset();
  in.error.reset();
  in.params.reset();
  in.has_method = false;
  in.has_session = false;
  json::TextReader r(text);
  if (!r.begin_object()) return false;
  for (;;) {
    auto more = r.next_key(in.key);
    if (!more) return false;
    if (!*more) break;
    const std::string& key = in.key;
    auto token = r.peek();
    if (!token) return false;
    bool ok = true;
    if (key == "id") {
      in.id.reset();
      if (*token == json::Token::Number) {
        auto n = r.read_number();
        ok = n.has_value();
        if (ok && n->kind == json::Kind::U64) in.id = n->u;
      } else {
        ok = r.skip_value().has_value();
      }
    } else if (key == "result" || key == "error" || key == "params") {
      auto v = r.read_value();
      ok = v.has_value();
      if (ok) (key == "result" ? in.result : key == "error" ? in.error : in.params) = std::move(*v);
    } else if (key == "method" || key == "sessionId") {
      const bool is_method = key == "method";
      bool& has = is_method ? in.has_method : in.has_session;
      has = *token == json::Token::String;
      ok = (has ? r.read_string(is_method ? in.method : in.session_id) : r.skip_value()).has_value();
    } else {
      ok = r.skip_value().has_value();
    }
    if (!ok) return false;
  }
  return r.finish().has_value();
}

void handle_text(detail::Connection& conn, std::string_view text, Inbound& in) {
  if (!read_inbound(text, in)) {
    detail::log_inbound({}, false, 0, text.size());
    return;
  }
  if (in.id) {
    detail::log_inbound({}, true, *in.id, text.size());
    auto cmd = conn.pending.take(*in.id);
    if (!cmd) return;
    if (in.error) {
      const Json& err = *in.error;
      const Json* code = is_object(err) ? member(err, "code") : nullptr;
      const Json* message = is_object(err) ? member(err, "message") : nullptr;
      const auto* message_text = string_of(message);
      (void)std::move(cmd->reply)
          .send(core::Err(BrowserError::cdp(i64_of(code).value_or(-1),
                                            message_text ? *message_text : std::string("Unknown CDP error"))));
      return;
    }
    (void)std::move(cmd->reply).send(in.result ? ReplyResult(std::move(*in.result)) : ReplyResult(Json()));
    return;
  }
  if (!in.has_method) {
    detail::log_inbound({}, false, 0, text.size());
    return;
  }
  const std::string& method = in.method;
  detail::log_inbound(method, false, 0, text.size());
  const Json* params = in.params ? &*in.params : nullptr;
  const bool attach = method == "Target.attachedToTarget";
  const bool detach = method == "Target.detachedFromTarget";
  if ((attach || detach) && params && is_object(*params)) {
    if (const std::string* session = string_of(member(*params, "sessionId"))) {
      if (attach) {
        const Json* info = member(*params, "targetInfo");
        std::lock_guard lock(conn.sessions_mu);
        conn.sessions.insert_or_assign(*session, info ? *info : Json());
      } else {
        {
          std::lock_guard lock(conn.sessions_mu);
          conn.sessions.erase(*session);
        }
        conn.fail_session_requests(*session);
      }
    }
  }
  if (!conn.events.has_receivers()) return;
  CdpEvent ev;
  ev.method = method;
  if (params) {
    ev.params = write_compact(*params);
  }
  if (in.has_session) ev.session_id = in.session_id;
  (void)conn.events.send(std::move(ev));
}

asio::awaitable<void> reader_task(std::shared_ptr<detail::Connection> conn, async::CancellationToken token,
                                  std::shared_ptr<WsStream> ws) {
  beast::flat_buffer buffer;
  Inbound inbound;
  bool stream_ended = false;
  for (;;) {
    auto [ec, n] = co_await continued_read(*ws, buffer);
    (void)n;
    if (token.is_cancelled()) break;
    if (ec == websocket::error::closed) {
      detail::log_stream_closed();
      stream_ended = true;
      break;
    }
    if (ec == asio::error::eof) {
      stream_ended = true;
      break;
    }
    if (ec) {
      detail::log_read_error(ec.message());
      stream_ended = true;
      break;
    }
    if (ws->got_text()) {
      const auto data = buffer.cdata();
      handle_text(*conn, std::string_view(static_cast<const char*>(data.data()), data.size()), inbound);
    }
    buffer.consume(buffer.size());
  }
  if (stream_ended && !token.is_cancelled()) conn->mark_closed();
  for (auto id : conn->pending.ids(nullptr)) {
    if (auto cmd = conn->pending.take(id)) {
      (void)std::move(cmd->reply).send(core::Err(BrowserError::connection(std::string(kDisconnected))));
    }
  }
  token.cancel();
}

std::string frame_text(std::uint64_t id, std::string_view method, const Json& params,
                       const std::optional<std::string>& session) {
  // Members in key order: id, method, params, sessionId.
  std::string out;
  out.reserve(method.size() + (session ? session->size() : 0) + 128);
  out += "{\"id\":";
  out += std::to_string(id);
  out += ",\"method\":";
  core::json::append_string(out, method);
  out += ",\"params\":";
  core::json::append_compact(out, params);
  if (session) {
    out += ",\"sessionId\":";
    core::json::append_string(out, *session);
  }
  out += '}';
  return out;
}

}  // namespace

CdpClient::CdpClient(std::shared_ptr<detail::Connection> conn, std::optional<std::string> session_id,
                     async::CancellationToken token)
    : conn_(std::move(conn)), session_id_(std::move(session_id)), token_(std::move(token)) {
  if (session_id_) session_key_ = std::make_shared<const std::string>(*session_id_);
}

CdpClient::~CdpClient() {
  token_.cancel();
  if (!session_id_) conn_->abort_tasks();
}

asio::awaitable<core::Result<std::shared_ptr<CdpClient>, BrowserError>> CdpClient::connect(std::string url,
                                                                                           ClientOptions options) {
  using R = core::Result<std::shared_ptr<CdpClient>, BrowserError>;
  const auto address = parse_ws_address(url);
  if (!address) co_return core::Err(BrowserError::web_socket("URL error: unsupported DevTools address"));
  if (!is_loopback_host(address->host))
    co_return core::Err(BrowserError::web_socket("refusing a DevTools address that is not on the loopback interface"));

  // The connection's own serial executor on the io_context (not over the caller's strand, whose
  // heap-shared storage ThreadSanitizer cannot follow); the reader and writer run on it.
  auto strand = async::serial_executor(co_await asio::this_coro::executor);
  tcp::resolver resolver(strand);
  auto [rerr, resolved] = co_await resolver.async_resolve(address->host, std::to_string(address->port),
                                                          asio::as_tuple(asio::use_awaitable));
  std::vector<tcp::endpoint> endpoints;
  if (!rerr) {
    for (const auto& e : resolved) {
      if (e.endpoint().address().is_loopback()) endpoints.push_back(e.endpoint());
    }
  }
  if (endpoints.empty()) co_return core::Err(BrowserError::web_socket("could not resolve to any address"));

  auto ws = std::make_shared<WsStream>(strand);
  auto [cerr, ep] =
      co_await asio::async_connect(beast::get_lowest_layer(*ws), endpoints, asio::as_tuple(asio::use_awaitable));
  (void)ep;
  if (cerr) co_return core::Err(BrowserError::web_socket("IO error: " + cerr.message()));
  ws->set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
  ws->read_message_max(64 * 1024 * 1024);
  ws->auto_fragment(false);
  std::string host_header = address->host.find(':') != std::string::npos ? "[" + address->host + "]" : address->host;
  host_header += ":" + std::to_string(address->port);
  auto [herr] = co_await ws->async_handshake(host_header, address->target, asio::as_tuple(asio::use_awaitable));
  if (herr) co_return core::Err(BrowserError::web_socket(herr.message()));

  auto [out_tx, out_rx] = async::mpsc::channel<std::string>(options.outbound_capacity);
  auto [ev_tx, ev_rx] = async::broadcast::channel<CdpEvent>(options.event_capacity);
  { auto discard = std::move(ev_rx); }
  auto [closed_tx, closed_rx] = async::watch::channel<bool>(false);
  { auto discard = std::move(closed_rx); }

  auto conn = std::make_shared<detail::Connection>(options, std::move(out_tx), std::move(ev_tx), std::move(closed_tx));
  conn->ws = ws;
  conn->strand = strand;
  conn->outbound_rx.emplace(std::move(out_rx));
  async::CancellationToken token;
  conn->token = token;
  auto writer = async::spawn(asio::any_io_executor(strand), writer_task(conn));
  auto reader = async::spawn(asio::any_io_executor(strand), reader_task(conn, token, ws));
  {
    std::lock_guard lock(conn->tasks_mu);
    conn->tasks.push_back(std::move(writer));
    conn->tasks.push_back(std::move(reader));
  }
  co_return R(std::shared_ptr<CdpClient>(new CdpClient(std::move(conn), std::nullopt, std::move(token))));
}

asio::awaitable<core::Result<CdpClient::Enqueued, BrowserError>> CdpClient::enqueue_command(std::string method,
                                                                                            Json params) {
  using R = core::Result<Enqueued, BrowserError>;
  const std::uint64_t id = conn_->next_id.fetch_add(1, std::memory_order_seq_cst);
  // The writer replaces bytes it cannot encode, so writing a frame never fails.
  std::string frame = frame_text(id, method, params, session_id_);

  auto [tx, rx] = async::oneshot::channel<ReplyResult>();
  conn_->pending.insert(id, detail::PendingCommand{session_key_, std::move(tx)});
  // Removed again unless the frame makes it into the queue (refused, or abandoned while waiting).
  PendingGuard guard{conn_.get(), id};
  auto pushed = conn_->outbound.try_send(std::move(frame));
  if (!pushed) {
    if (pushed.error().kind == async::mpsc::TrySendErrorKind::kClosed)
      co_return core::Err(BrowserError::connection("CDP writer channel error: channel closed"));
    auto waited = co_await conn_->outbound.send(std::move(pushed.error().value));
    if (!waited) co_return core::Err(BrowserError::connection("CDP writer channel error: channel closed"));
  }
  guard.conn = nullptr;
  detail::Connection::wake_writer(conn_);
  co_return R(Enqueued{id, std::move(rx)});
}

asio::awaitable<ReplyResult> CdpClient::await_reply(Enqueued& command, std::string_view method,
                                                    Clock::time_point deadline) {
  PendingGuard guard{conn_.get(), command.id};
  for (;;) {
    // The slot first, the clock second: a reply already delivered wins over a passed deadline.
    auto got = command.slot.try_recv();
    if (got) co_return std::move(*got);
    if (got.error() == async::oneshot::RecvError::kClosed)
      co_return core::Err(BrowserError::connection("CDP response dropped"));
    if (Clock::now() >= deadline) break;
    auto ready = co_await async::wait_any(deadline, command.slot);
    if (!ready) {
      auto late = command.slot.try_recv();
      if (late) co_return std::move(*late);
      break;
    }
  }
  co_return core::Err(BrowserError::timeout("CDP command '" + std::string(method) + "' timed out"));
}

namespace {
Clock::time_point deadline_after(Clock::duration timeout) {
  const auto now = Clock::now();
  if (timeout > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + timeout;
}
}  // namespace

asio::awaitable<ReplyResult> CdpClient::send_with_timeout(std::string method, Json params, Clock::duration timeout) {
  auto queued = co_await enqueue_command(method, std::move(params));
  if (!queued) co_return core::Err(std::move(queued).error());
  co_return co_await await_reply(*queued, method, deadline_after(timeout));
}

asio::awaitable<ReplyResult> CdpClient::send(std::string method, Json params) {
  return send_with_timeout(std::move(method), std::move(params), conn_->options.command_timeout);
}

asio::awaitable<std::vector<ReplyResult>> CdpClient::send_batch(std::vector<std::pair<std::string, Json>> commands,
                                                                Clock::duration timeout) {
  std::vector<core::Result<Enqueued, BrowserError>> queued;
  queued.reserve(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    auto& [method, params] = commands[i];
    queued.push_back(co_await enqueue_command(method, std::move(params)));
  }
  const auto deadline = deadline_after(timeout);
  std::vector<ReplyResult> out;
  out.reserve(commands.size());
  for (std::size_t i = 0; i < queued.size(); ++i) {
    if (!queued[i]) {
      out.push_back(core::Err(std::move(queued[i]).error()));
      continue;
    }
    out.push_back(co_await await_reply(*queued[i], commands[i].first, deadline));
  }
  co_return out;
}

std::shared_ptr<CdpClient> CdpClient::with_session(std::string session_id) const {
  return std::shared_ptr<CdpClient>(new CdpClient(conn_, std::move(session_id), token_.child()));
}

EventReceiver CdpClient::subscribe() const { return conn_->events.subscribe(); }

ClosedWatcher CdpClient::watch_closed() const { return conn_->closed.subscribe(); }

void CdpClient::shutdown() {
  token_.cancel();
  conn_->abort_tasks();
}

Clock::duration CdpClient::command_timeout() const { return conn_->options.command_timeout; }

std::optional<Json> CdpClient::attached_target(std::string_view session_id) const {
  std::lock_guard lock(conn_->sessions_mu);
  auto it = conn_->sessions.find(std::string(session_id));
  if (it == conn_->sessions.end()) return std::nullopt;
  return it->second;
}

std::size_t CdpClient::attached_count() const {
  std::lock_guard lock(conn_->sessions_mu);
  return conn_->sessions.size();
}

std::size_t CdpClient::pending_count() const { return conn_->pending.size(); }

}  // namespace brindlecrest::browser::cdp
