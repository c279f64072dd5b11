#include "engine/engine_error.hpp"

namespace brindlecrest::engine {

std::string EngineError::display() const {
  switch (kind_) {
    case Kind::Http: return "HTTP request error: " + message_;
    case Kind::InvalidUrl: return "Invalid URL: " + message_;
    case Kind::InvalidRequest: return "Invalid request: " + message_;
    case Kind::Proxy: return "Proxy error: " + message_;
    case Kind::ProxyAuth: return "Proxy authentication failed: " + message_;
    case Kind::Tls: return "TLS error: " + message_;
    case Kind::Timeout: return "Request timed out: " + message_;
    case Kind::Cancelled: return "Request cancelled";
    case Kind::TooManyRedirects: return "Too many redirects: " + message_;
    case Kind::TooLarge: return "Response too large: " + message_;
    case Kind::Process: return "HTTP engine process error: " + message_;
    case Kind::CookieStore: return "Cookie store error: " + message_;
  }
  return message_;
}

}  // namespace brindlecrest::engine
