#pragma once

#include <cstdint>
#include <string>

namespace brindlecrest::engine {

// The one error type of the HTTP engine. A fetch fails with one only when no response came;
// a response of any status is a success.
class EngineError {
 public:
  enum class Kind : std::uint8_t {
    Http,              // the server, the connection or name resolution failed
    InvalidUrl,
    InvalidRequest,    // a header, method or option that cannot be sent
    Proxy,             // the proxy could not be reached, refused or broke the tunnel
    ProxyAuth,         // the proxy wants other credentials
    Tls,               // the handshake failed or the certificate is not trusted
    Timeout,
    Cancelled,
    TooManyRedirects,
    TooLarge,          // the body passed the request's size bound
    Process,           // the engine's TLS process is missing or died
    CookieStore,
  };

  static EngineError http(std::string m) { return {Kind::Http, std::move(m)}; }
  static EngineError invalid_url(std::string m) { return {Kind::InvalidUrl, std::move(m)}; }
  static EngineError invalid_request(std::string m) { return {Kind::InvalidRequest, std::move(m)}; }
  static EngineError proxy(std::string m) { return {Kind::Proxy, std::move(m)}; }
  static EngineError proxy_auth(std::string m) { return {Kind::ProxyAuth, std::move(m)}; }
  static EngineError tls(std::string m) { return {Kind::Tls, std::move(m)}; }
  static EngineError timeout(std::string m) { return {Kind::Timeout, std::move(m)}; }
  static EngineError cancelled() { return {Kind::Cancelled, {}}; }
  static EngineError too_many_redirects(unsigned limit) {
    return {Kind::TooManyRedirects, "more than " + std::to_string(limit) + " redirects"};
  }
  static EngineError too_large(std::string m) { return {Kind::TooLarge, std::move(m)}; }
  static EngineError process(std::string m) { return {Kind::Process, std::move(m)}; }
  static EngineError cookie_store(std::string m) { return {Kind::CookieStore, std::move(m)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // The text shown to people, e.g. "HTTP request error: " and the message.
  std::string display() const;

  friend bool operator==(const EngineError&, const EngineError&) = default;

 private:
  EngineError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
  Kind kind_;
  std::string message_;
};

}  // namespace brindlecrest::engine
