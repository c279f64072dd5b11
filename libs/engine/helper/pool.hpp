#pragma once

// Connections kept per pool (one per profile), destination, proxy and browser, reused the way the
// browser reuses them: one HTTP/2 connection per origin carrying many streams, or up to a few
// HTTP/1.1 connections each carrying one request at a time.

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/helper/http.hpp"
#include "engine/helper/net.hpp"
#include "engine/wire.hpp"

namespace brindlecrest::engine::helper {

class Pool {
 public:
  Pool(asio::any_io_executor ex, wire::Configure config) : ex_(ex), config_(std::move(config)), tls_(config_.ca_file) {}

  // The response, or a FetchError; `stage` says where it was when it stopped.
  asio::awaitable<wire::Response> fetch(const wire::Fetch& f, std::string& stage);

 private:
  enum class Protocol { kUnknown, kH1, kH2 };
  struct Origin {
    explicit Origin(asio::any_io_executor ex) : changed(ex) {}
    std::vector<std::shared_ptr<Connection>> conns;
    std::size_t connecting = 0;
    Protocol protocol = Protocol::kUnknown;
    Event changed;
  };

  asio::awaitable<std::shared_ptr<Connection>> acquire(Origin& o, const wire::Fetch& f, const Fingerprint& fp,
                                                       const std::string& key, std::string& stage);
  asio::awaitable<std::shared_ptr<Connection>> open(const wire::Fetch& f, const Fingerprint& fp,
                                                    const std::string& key, std::string& stage);
  void release(Origin& o, const std::shared_ptr<Connection>& c);

  asio::any_io_executor ex_;
  wire::Configure config_;
  TlsContexts tls_;
  std::map<std::string, std::unique_ptr<Origin>> origins_;
};

}  // namespace brindlecrest::engine::helper
