#pragma once

// A portal on 127.0.0.1 for sign-in tests: real HTTP/1.1 on a port the system picks, each
// request answered by the test's handler and recorded.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace brindlecrest::desktop::auth::testing {

struct PortalRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct PortalResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

class FakePortal {
 public:
  using Handler = std::function<PortalResponse(const PortalRequest&)>;

  explicit FakePortal(Handler handler);
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  std::string base_url() const;
  std::vector<PortalRequest> requests() const;
  // How many requests had this method and target.
  std::size_t count(const std::string& method, const std::string& target) const;
  void set_handler(Handler handler);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 where nothing listens.
std::string unreachable_base_url();

// The body of a good token answer.
std::string token_answer(const std::string& token, const std::string& user_id, long long expires_at);

}  // namespace brindlecrest::desktop::auth::testing
