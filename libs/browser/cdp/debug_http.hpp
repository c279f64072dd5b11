#pragma once

#include "core/json/value.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace brindlecrest::browser::cdp {

// Bounds of one request to a debug endpoint. Something other than a browser may own the
// port, so every phase is limited, including the size of what it may send.
struct HttpLimits {
  std::chrono::milliseconds connect{800};
  std::chrono::milliseconds read{200};
  std::chrono::milliseconds total{4000};
  std::size_t max_response_bytes = 4 * 1024 * 1024;
};

// One HTTP/1.1 GET of `path` on `address` ("127.0.0.1:<port>"), returning the body as JSON as
// soon as it is complete. Every failure (refused, silent, oversized, not one JSON value) gives
// nullopt. Only loopback addresses are contacted.
boost::asio::awaitable<std::optional<core::json::Value>> http_get_json(std::string address, std::string path,
                                                                       HttpLimits limits = {});

namespace detail {

// Finds where a JSON body ends without parsing it, so the body is parsed once. Fed bytes in
// order; knows when an object or array body has closed.
class BodyEnd {
 public:
  enum class State { kOpen, kComplete, kBroken };
  // Feeds more body bytes; returns the state after them.
  State feed(std::string_view bytes);
  State state() const { return state_; }
  // True when the body's first value is a container, whose end can be seen while reading.
  bool container() const { return container_; }

 private:
  State state_ = State::kOpen;
  bool started_ = false;
  bool container_ = false;
  bool in_string_ = false;
  bool escape_ = false;
  std::size_t depth_ = 0;
};

}  // namespace detail
}  // namespace brindlecrest::browser::cdp
