#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/async/cancellation.hpp"
#include "core/result.hpp"
#include "engine/engine_error.hpp"
#include "engine/wire.hpp"

namespace brindlecrest::engine {

// Where the TLS process is: `configured` when given, else $BRINDLECREST_ENGINE_BIN, else
// beside the running executable, else ../libexec/brindlecrest/ from it, else the build tree's.
std::filesystem::path find_tls_process(const std::filesystem::path& configured);

// The engine's error for a failure the TLS process reported.
EngineError error_from_failure(const wire::Failure& failure);

// The engine's TLS process (brindlecrest-engine) and the socket pair to it. Requests are
// multiplexed by id; the process ends when this object closes its end.
class TlsProcess {
 public:
  // Starts the process and sends it `config`. Fails when it cannot be started.
  static core::Result<std::shared_ptr<TlsProcess>, EngineError> spawn(const std::filesystem::path& binary,
                                                                      const wire::Configure& config,
                                                                      boost::asio::any_io_executor executor);
  ~TlsProcess();
  TlsProcess(const TlsProcess&) = delete;
  TlsProcess& operator=(const TlsProcess&) = delete;

  // Sends `f` (its id is set here) and waits for its answer. A cancel of `token` cancels it in
  // the process too. A process that dies, or stays silent past the request's own time limit and
  // a grace, fails the call with a Process error.
  boost::asio::awaitable<core::Result<wire::Response, EngineError>> fetch(wire::Fetch f,
                                                                          core::async::CancellationToken token);
  bool alive() const;
  pid_t pid() const;
  // Closes the socket, gives the process until `limit` to exit, then kills it. Harmless twice.
  void stop(std::chrono::milliseconds limit);

  struct Impl;

 private:
  explicit TlsProcess(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace brindlecrest::engine
