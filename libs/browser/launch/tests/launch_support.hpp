#pragma once

// Launching the real browser in tests: the reserved debug port is free only at the moment it
// is reserved, and under a busy test run another process can take it before the browser binds
// it. launch_owned waits until the port is the browser's and tries once more on a fresh port.

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio.hpp>

#include "browser/cdp/discovery.hpp"
#include "browser/launch/launcher.hpp"
#include "support/chromium.hpp"

namespace brindlecrest::browser::launch::testing {

template <class T>
T run_sync(boost::asio::awaitable<T> op) {
  namespace asio = boost::asio;
  asio::io_context io;
  std::optional<T> out;
  std::exception_ptr failure;
  // The run ends with the operation: what it leaves behind (the deadline timer kept armed for
  // later waits, a dropped client's reader) is not waited for.
  auto body = [&](asio::awaitable<T> inner) -> asio::awaitable<void> { out.emplace(co_await std::move(inner)); };
  asio::co_spawn(io, body(std::move(op)), [&](std::exception_ptr e) {
    failure = e;
    io.stop();
  });
  io.run_for(std::chrono::seconds(20));
  if (failure) std::rethrow_exception(failure);
  if (!out) throw std::runtime_error("operation did not finish");
  return std::move(*out);
}

// Waits (bounded) until the debug port answers and belongs to `pid`.
inline core::Result<void, BrowserError> wait_owned(std::uint16_t port, std::uint32_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = run_sync(cdp::verify_browser_pid(port, pid));
    if (!r) return core::Err(std::move(r).error());
    if (*r == cdp::Ownership::kConfirmed) return core::Ok;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return core::Err(BrowserError::timeout("debug port never answered"));
}

// A headless real browser with its profile in `dir`/profile and its background traffic off; the
// debug port is left to the caller (launch_owned reserves one when it stays 0).
inline BrowserLaunchSettings headless_test_settings(const std::filesystem::path& dir, std::string profile_id) {
  BrowserLaunchSettings s;
  s.profile_id = std::move(profile_id);
  s.user_data_dir = dir / "profile";
  s.executable_path = brindlecrest::testing::chromium_binary();
  s.headless = true;
  s.extra_args = {"--disable-background-networking", "--disable-component-update"};
  return s;
}

struct OwnedLaunch {
  LaunchedBrowser launched;
  std::uint16_t port = 0;
};

// `make` gives the settings of one attempt; their debug port is a fresh reservation when 0.
inline core::Result<OwnedLaunch, BrowserError> launch_owned(BrowserLauncher& launcher,
                                                            const std::function<BrowserLaunchSettings()>& make) {
  core::Result<void, BrowserError> owned = core::Err(BrowserError::timeout("not launched"));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto s = make();
    if (s.debug_port == 0) {
      auto port = reserve_debug_port();
      if (!port) return core::Err(std::move(port).error());
      s.debug_port = *port;
    }
    const auto port = s.debug_port;
    auto launched = launcher.launch(std::move(s));
    if (!launched) return core::Err(std::move(launched).error());
    const auto pid = launched->process.id();
    if (!pid) return core::Err(BrowserError::timeout("the launched browser has no process id"));
    owned = wait_owned(port, *pid);
    if (owned) return OwnedLaunch{std::move(launched).value(), port};
  }
  return core::Err(std::move(owned).error());
}

}  // namespace brindlecrest::browser::launch::testing
