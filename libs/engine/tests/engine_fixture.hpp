#pragma once

// The engine tests' runtime, an engine trusting the loopback server's authority, and an
// in-memory cookie store.

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/async/runtime.hpp"
#include "engine/http_engine.hpp"
#include "support/block_on.hpp"

namespace brindlecrest::engine::testing {

inline core::async::Runtime& runtime() {
  static core::async::Runtime rt(
      core::async::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2, .name = "engine-test"});
  return rt;
}

template <class T>
T run(boost::asio::awaitable<T> aw) {
  return brindlecrest::testing::block_on(runtime(), std::move(aw));
}

// Cookies per profile in memory; `fail` makes every call fail.
class MemoryCookieStore final : public CookieStore {
 public:
  core::Result<std::vector<Cookie>, std::string> list_cookies(std::string_view profile_id) override {
    std::lock_guard lock(mu);
    if (fail) return core::Err(std::string("database is locked"));
    return rows[std::string(profile_id)];
  }
  core::Result<void, std::string> upsert_profile_cookies(std::string_view profile_id,
                                                         const std::vector<Cookie>& cookies) override {
    std::lock_guard lock(mu);
    if (fail) return core::Err(std::string("database is locked"));
    auto& list = rows[std::string(profile_id)];
    for (const auto& c : cookies) {
      auto it = std::find_if(list.begin(), list.end(), [&](const Cookie& o) {
        return o.name == c.name && o.domain == c.domain && o.path == c.path;
      });
      if (it != list.end()) *it = c;
      else list.push_back(c);
    }
    ++upserts;
    return core::Ok;
  }
  core::Result<void, std::string> change_profile_cookies(std::string_view profile_id, const std::vector<Cookie>& stored,
                                                         const std::vector<Cookie>& removed) override {
    {
      std::lock_guard lock(mu);
      if (fail) return core::Err(std::string("database is locked"));
      std::erase_if(rows[std::string(profile_id)], [&](const Cookie& o) {
        return std::any_of(removed.begin(), removed.end(), [&](const Cookie& c) {
          return o.name == c.name && o.domain == c.domain && o.path == c.path;
        });
      });
    }
    return upsert_profile_cookies(profile_id, stored);
  }
  std::mutex mu;
  std::map<std::string, std::vector<Cookie>> rows;
  bool fail = false;
  int upserts = 0;
};

inline std::unique_ptr<BrowserEngine> make_engine(const std::string& ca_file, std::shared_ptr<CookieStore> store = {},
                                                  EngineOptions options = {}) {
  options.ca_file = ca_file;
  return std::make_unique<BrowserEngine>(std::move(options), std::move(store), runtime().executor());
}

inline EngineProfile profile(std::string id = "p1") {
  EngineProfile p;
  p.profile_id = std::move(id);
  return p;
}

inline FetchRequest get(std::string url, std::uint32_t timeout_ms = 5000) {
  FetchRequest r;
  r.url = std::move(url);
  r.timeout_ms = timeout_ms;
  return r;
}

}  // namespace brindlecrest::engine::testing
