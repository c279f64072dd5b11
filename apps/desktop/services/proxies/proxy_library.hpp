#pragma once

// The proxy commands' work that touches the store: the saved proxy library (adding, listing,
// changing with the profiles that use an entry, deleting, assigning to profiles), what a proxy
// test needs (the stored password behind a masked one, the check of the endpoint) and keeping
// test results, and the tests themselves on the shared HTTP client. The store's part is blocking
// (SQLite): the commands run it on the blocking pool; the tests run it there in between.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/proxy/proxy_check.hpp"
#include "core/async/cancellation.hpp"
#include "desktop/dto/proxy_records.hpp"
#include "desktop/services/profiles/profile_fields.hpp"
#include "desktop/services/profiles/profile_service.hpp"
#include "storage/database.hpp"
#include "storage/saved_proxy.hpp"

namespace brindlecrest::app::http {
class HttpClient;
}

namespace brindlecrest::desktop::services {

inline constexpr std::size_t kMaxProxiesPerRequest = 5000;

// Protocol trimmed and lower-cased, host trimmed, user name trimmed (absent when blank); the
// password is kept exactly as given (absent only when empty).
dto::ProxyConfigDto normalize_proxy(dto::ProxyConfigDto proxy);

// "At most 5000 proxies per request (got <n>)" past the bound.
ServiceResult<void> check_proxy_batch_size(std::size_t count);

inline constexpr std::size_t kMaxProxyLabelChars = 200;

// The result record of one test.
dto::ProxyTestResult test_result_of(const app::proxy::ProxyCheck& check);

// The stored passwords by endpoint (`storage::endpoint_key`), from the library and the
// profiles, so that a test of a proxy the front end shows with its password masked can use it.
class StoredPasswords {
 public:
  static ServiceResult<StoredPasswords> read(const storage::Database& db);
  std::optional<std::string> find(const proto::ProxyConfig& endpoint) const;

 private:
  std::map<std::string, std::string> by_endpoint_;
};

// Why a proxy cannot be tested as given; `display()` is the test's error message.
struct ProxyTestRefusal {
  enum class Kind : std::uint8_t {
    Field,           // a field its checks refuse
    HiddenPassword,  // "The proxy's password is hidden and no stored proxy has it; enter it again"
  };
  Kind kind = Kind::Field;
  FieldError field{};  // Field

  std::string display() const;
  friend bool operator==(const ProxyTestRefusal&, const ProxyTestRefusal&) = default;
};

// A proxy to test: normalized and checked as it would be stored, a masked password replaced by
// the stored one.
core::Result<proto::ProxyConfig, ProxyTestRefusal> proxy_to_test(const dto::ProxyConfigDto& given,
                                                                 const StoredPasswords& passwords);

struct ProxyLibraryDeps {
  storage::Database db;
  // Asks the safety gate before a profile's proxy changes. None: allowed.
  BeginAction begin_action;
  // What the tests run on, where each single test is counted (none: not counted), and the
  // shutdown, after which no new test of a batch begins.
  std::shared_ptr<app::http::HttpClient> http;
  RecordEvent record_event;
  core::async::CancellationToken stopping;
};

class ProxyLibrary {
 public:
  explicit ProxyLibrary(ProxyLibraryDeps deps) : deps_(std::move(deps)) {}

  ServiceResult<std::vector<dto::SavedProxyDto>> list() const;
  // Inputs that do not pass the checks are listed with their reason, those whose endpoint the
  // library holds already are counted; the others are stored (with their test, when given).
  ServiceResult<dto::SaveProxiesResultDto> save(const std::vector<dto::SaveProxyInput>& entries) const;
  // The entry and every profile on its endpoint get the new endpoint, all or none of the
  // profiles: one the gate refuses fails the call before anything changes.
  ServiceResult<dto::SavedProxyDto> update(const std::string& id, const dto::ProxyConfigDto& proxy,
                                           const std::optional<std::string>& label) const;
  ServiceResult<std::uint32_t> remove(const std::vector<std::string>& ids) const;
  // The entry's proxy on each profile (all or none); the number of profiles whose proxy changed.
  ServiceResult<std::uint32_t> assign(const std::string& proxy_id, const std::vector<std::string>& profile_ids) const;

  // The entries to test: those named (each once, in the given order, unknown ones passed over),
  // or every entry when none is named.
  ServiceResult<std::vector<storage::SavedProxyRecord>> entries_to_test(const std::vector<std::string>& ids) const;
  // Keeps each result as its entry's last test, except on an entry whose endpoint or password
  // changed while it was tested; answers the tested entries as they now stand.
  ServiceResult<std::vector<dto::SavedProxyDto>> record_tests(const std::vector<storage::SavedProxyRecord>& tested,
                                                              const std::vector<dto::ProxyTestResult>& results) const;

  // The tests, on the runtime (the store's part on the blocking pool). A masked password is
  // tested with the stored one; a proxy that cannot be tested as given is a dead result, not an
  // error. A test of many sends "proxy:test-progress" at most every 100 ms and once at the end,
  // then "proxy:test-summary" with what failed and why, through `emit` (may be empty).
  boost::asio::awaitable<ServiceResult<dto::ProxyTestResult>> test(dto::ProxyConfigDto given) const;
  boost::asio::awaitable<ServiceResult<std::vector<dto::ProxyTestResult>>> test_all(
      std::vector<dto::ProxyConfigDto> given, EmitEvent emit) const;
  // The saved entries named (all when none is), each result kept as the entry's last test.
  boost::asio::awaitable<ServiceResult<std::vector<dto::SavedProxyDto>>> test_saved(std::vector<std::string> ids,
                                                                                    EmitEvent emit) const;

 private:
  ProxyLibraryDeps deps_;
};

}  // namespace brindlecrest::desktop::services
