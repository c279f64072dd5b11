#include "bridge_client_support.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace brindlecrest::desktop::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

void set_read_timeout(tcp::socket& socket, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

HttpReply http_get(std::uint16_t port, const std::string& target, std::optional<std::string> host) {
  asio::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (ec) return {};
  set_read_timeout(socket, std::chrono::seconds(10));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, host.value_or("127.0.0.1:" + std::to_string(port)));
  req.keep_alive(false);
  http::write(socket, req, ec);
  if (ec) return {};
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res, ec);
  if (ec && ec != http::error::end_of_stream) return {};
  HttpReply out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) out.headers[lower(std::string(f.name_string()))] = std::string(f.value());
  out.body = res.body();
  return out;
}

struct BridgeClient::Impl {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;
  int pongs = 0;
  std::optional<int> close_code;
};

BridgeClient::BridgeClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BridgeClient::~BridgeClient() {
  if (impl_ && impl_->ws.is_open()) {
    beast::error_code ec;
    impl_->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    impl_->ws.next_layer().close(ec);
  }
}

core::Result<std::unique_ptr<BridgeClient>, int> BridgeClient::connect(const Options& options) {
  auto impl = std::make_unique<Impl>();
  beast::error_code ec;
  impl->ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), options.port), ec);
  if (ec) return core::Err(0);
  impl->ws.next_layer().set_option(tcp::no_delay(true));
  set_read_timeout(impl->ws.next_layer(), options.read_timeout);
  impl->ws.set_option(websocket::stream_base::decorator([origin = options.origin](websocket::request_type& req) {
    if (origin) req.set(http::field::origin, *origin);
  }));
  impl->ws.control_callback([p = impl.get()](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) ++p->pongs;
  });
  websocket::response_type res;
  impl->ws.handshake(res, "127.0.0.1:" + std::to_string(options.port), options.target, ec);
  if (ec) return core::Err(static_cast<int>(res.result_int()));
  return std::unique_ptr<BridgeClient>(new BridgeClient(std::move(impl)));
}

void BridgeClient::send(const std::string& text) {
  beast::error_code ec;
  impl_->ws.text(true);
  impl_->ws.write(asio::buffer(text), ec);
}

void BridgeClient::ping() {
  beast::error_code ec;
  impl_->ws.ping({}, ec);
}

int BridgeClient::pongs() const { return impl_->pongs; }

std::optional<int> BridgeClient::close_code() const { return impl_->close_code; }

int BridgeClient::socket_handle() const { return impl_->ws.next_layer().native_handle(); }

std::optional<std::string> BridgeClient::read() {
  beast::error_code ec;
  impl_->buffer.clear();
  impl_->ws.read(impl_->buffer, ec);
  if (ec == websocket::error::closed) impl_->close_code = static_cast<int>(impl_->ws.reason().code);
  if (ec) return std::nullopt;
  return beast::buffers_to_string(impl_->buffer.data());
}

std::string BridgeClient::invoke_frame(std::uint64_t id, const std::string& command, const std::string& args_json) {
  std::string out = R"({"kind":"invoke","id":)" + std::to_string(id) + R"(,"cmd":)";
  core::json::append_string(out, command);
  out += R"(,"args":)" + args_json + "}";
  return out;
}

std::optional<core::json::Value> BridgeClient::invoke(std::uint64_t id, const std::string& command,
                                                      const std::string& args_json) {
  send(invoke_frame(id, command, args_json));
  for (;;) {
    auto frame = read();
    if (!frame) return std::nullopt;
    auto v = core::json::parse(*frame);
    if (!v) return std::nullopt;
    if (v->get_string("kind") == "reply" && v->get_u64("id") == id) return std::move(v).value();
  }
}

std::string token_of(const std::string& address) {
  const auto at = address.find("#token=");
  return at == std::string::npos ? std::string() : address.substr(at + 7);
}

std::uint16_t port_of(const std::string& address) {
  const auto colon = address.rfind(':');
  return static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1)));
}

std::optional<browser::cdp::CdpTarget> browser_of(const std::filesystem::path& data) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline");
    std::string cmd((std::istreambuf_iterator<char>(in)), {});
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    const auto flag = cmd.find("--remote-debugging-port=");
    if (flag == std::string::npos || cmd.find(data.string()) == std::string::npos ||
        cmd.find("--type=") != std::string::npos)
      continue;
    const auto port = std::stoi(cmd.substr(flag + std::string("--remote-debugging-port=").size()));
    return browser::cdp::CdpTarget{static_cast<std::uint32_t>(std::stoul(pid)), nullptr,
                                   static_cast<std::uint16_t>(port)};
  }
  return std::nullopt;
}

FrontEndSession::FrontEndSession(const std::string& address, std::chrono::seconds wait) : wait_(wait) {
  const auto port = port_of(address);
  auto c = BridgeClient::connect({port, "/bridge?token=" + token_of(address), "http://127.0.0.1:" + std::to_string(port)});
  if (c) client_ = std::move(*c);
}

FrontEndSession::~FrontEndSession() = default;

core::json::Value FrontEndSession::call(const std::string& command, const std::string& args) {
  auto reply = reply_to(send(command, args));
  return reply ? std::move(*reply) : core::json::Value();
}

std::vector<core::json::Value> FrontEndSession::call_all(
    const std::vector<std::pair<std::string, std::string>>& calls) {
  std::vector<std::uint64_t> ids;
  for (const auto& [command, args] : calls) ids.push_back(send(command, args));
  (void)until([&] { return std::all_of(ids.begin(), ids.end(), [&](auto id) { return replies_.contains(id); }); });
  std::vector<core::json::Value> out;
  for (auto id : ids) out.push_back(received_reply(id).value_or(core::json::Value()));
  return out;
}

std::uint64_t FrontEndSession::send(const std::string& command, const std::string& args) {
  const std::uint64_t id = next_id_++;
  client_->send(BridgeClient::invoke_frame(id, command, args));
  return id;
}

std::optional<core::json::Value> FrontEndSession::reply_to(std::uint64_t id) {
  (void)until([&] { return replies_.contains(id); });
  return received_reply(id);
}

std::optional<core::json::Value> FrontEndSession::received_reply(std::uint64_t id) const {
  const auto it = replies_.find(id);
  if (it == replies_.end()) return std::nullopt;
  return it->second;
}

bool FrontEndSession::until(const std::function<bool()>& done,
                            std::optional<std::chrono::steady_clock::duration> bound) {
  const auto end = std::chrono::steady_clock::now() + bound.value_or(wait_);
  while (!done() && std::chrono::steady_clock::now() < end) (void)next_frame();
  return done();
}

std::vector<core::json::Value> FrontEndSession::payloads(std::string_view name) const {
  std::vector<core::json::Value> out;
  for (const auto& [event, payload] : events_)
    if (event == name) out.push_back(payload);
  return out;
}

bool FrontEndSession::next_frame() {
  if (!client_) return false;
  auto frame = client_->read();
  if (!frame) return false;
  frames_.push_back(*frame);
  auto v = core::json::parse(*frame);
  if (!v) return true;
  const auto kind = v->get_string("kind");
  if (kind == "event") {
    events_.emplace_back(std::string(v->get_string("event").value_or("")), (*v)["payload"]);
    on_event(events_.back().first, events_.back().second);
  }
  if (kind == "reply")
    if (const auto id = v->get_u64("id")) replies_.insert_or_assign(*id, std::move(*v));
  return true;
}

}  // namespace brindlecrest::desktop::testing
