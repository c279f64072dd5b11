#pragma once

// A portal on 127.0.0.1 for sign-in tests: real HTTP/1.1 on a port the system picks, each
// request answered by the test's handler and recorded; a portal that plays the whole sign-in on
// it; and the sign-in's events as the front end would receive them.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "desktop/auth/service.hpp"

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

// The portal's side of a sign-in: it hands out a code for each sign-in page visited, accepts
// each code once with the verifier that matches the page's challenge, and knows which tokens
// are still valid. Codes are "code-<n>", tokens "tok-code-<n>", the user "user-1" named Ann.
class SignInPortal {
 public:
  SignInPortal();

  std::string base_url() const { return server_.base_url() + "/"; }
  std::size_t exchanges() const { return server_.count("POST", "/api/auth/token"); }
  std::size_t checks() const { return server_.count("GET", "/api/auth/desktop/session"); }
  std::size_t logouts() const { return server_.count("POST", "/api/auth/desktop/logout"); }

  // The user signs in on the page the browser was sent to; the portal answers with the link.
  std::string visit(const std::string& login_url);
  // The expiry the token answers give from now on (by default an hour after each answer).
  void set_expires_at(long long expires_at);
  // Ends a token's session at the portal, as a sign-out on another device does.
  void revoke(const std::string& token);

 private:
  PortalResponse answer(const PortalRequest& r);

  mutable std::mutex mu_;
  int next_ = 0;
  std::optional<long long> expires_at_;
  std::map<std::string, std::string> challenges_;
  std::set<std::string> tokens_;
  FakePortal server_;
};

// "auth:session-updated" payloads as compact JSON, and "auth:error" texts.
class RecordedAuthEvents final : public AuthEvents {
 public:
  core::Result<void, AuthEventError> session_updated(const dto::AuthStateDto& s) override;
  void error(std::string_view m) override;

  std::vector<std::string> updates() const;
  std::vector<std::string> errors() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> updates_;
  std::vector<std::string> errors_;
};

}  // namespace brindlecrest::desktop::auth::testing
