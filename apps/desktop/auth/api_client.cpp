#include "desktop/auth/api_client.hpp"

// g++ 12 misreads the frame allocation of these coroutines (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <curl/curl.h>
#include <unicode/ucnv.h>

#include <mutex>
#include <optional>
#include <vector>

#include <boost/beast/http/status.hpp>

#include "core/async/runtime.hpp"
#include "core/json/record.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "desktop/auth/sign_in.hpp"

namespace brindlecrest::desktop::auth {

namespace {

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout;
};

struct HttpAnswer {
  int status = 0;
  std::string content_type;
  std::string body;
  std::optional<std::string> body_error;  // the answer came but its body did not arrive whole
};

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One request, blocking. Fails with the client's text when no answer arrived.
core::Result<HttpAnswer, std::string> perform(const HttpRequest& request) {
  init_curl_once();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return core::Err(std::string("cannot create an HTTP handle"));
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  // A body is sent at once, without waiting for a "100 Continue".
  headers = curl_slist_append(headers, "Expect:");

  HttpAnswer answer;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }

  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  char* content_type = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
  if (content_type != nullptr) answer.content_type = content_type;
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);

  if (rc != CURLE_OK) {
    std::string text = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc));
    if (status == 0) return core::Err(std::move(text));
    answer.body_error = std::move(text);
  }
  answer.status = static_cast<int>(status);
  return answer;
}

// Not a coroutine: g++ 12 mishandles a lambda capture moved inside a co_await expression.
core::async::Task<core::Result<HttpAnswer, std::string>> start(HttpRequest request) {
  return core::async::spawn_blocking([request = std::move(request)] { return perform(request); });
}

boost::asio::awaitable<core::Result<HttpAnswer, std::string>> send(HttpRequest request) {
  auto task = start(std::move(request));
  auto joined = co_await task.join();
  if (!joined) co_return core::Err("request could not run: " + joined.error().display());
  co_return std::move(joined).value();
}

std::string join_url(std::string_view base_url, std::string_view path) {
  std::string url(trim_trailing_slashes(base_url));
  url += path;
  return url;
}

HttpRequest json_post(std::string url, const std::string& body, std::chrono::milliseconds timeout) {
  return HttpRequest{"POST", std::move(url), {"Content-Type: application/json"}, body, timeout};
}

bool is_success(int status) { return status >= 200 && status <= 299; }
bool is_server_error(int status) { return status >= 500 && status <= 599; }

struct TokenRequest {
  std::string grant_type;
  std::string client_id;
  std::string code;
  std::string code_verifier;
  std::string redirect_uri;
};

std::string charset_of(std::string_view content_type) {
  const std::string lower = core::ascii_lower(content_type);
  const auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string_view value = std::string_view(lower).substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = core::trim_white_space(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

std::optional<std::string> convert_to_utf8(std::string_view bytes, const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t needed = ucnv_convert("UTF-8", charset, nullptr, 0, bytes.data(), static_cast<int32_t>(bytes.size()),
                                      &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::string out(static_cast<std::size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  ucnv_convert("UTF-8", charset, out.data(), needed, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

}  // namespace

}  // namespace brindlecrest::desktop::auth

namespace brindlecrest::core::json {
template <>
struct Record<desktop::auth::TokenRequest> {
  using R = desktop::auth::TokenRequest;
  static constexpr std::string_view name = "TokenRequest";
  static constexpr auto fields =
      std::tuple{field("grant_type", &R::grant_type), field("client_id", &R::client_id), field("code", &R::code),
                 field("code_verifier", &R::code_verifier), field("redirect_uri", &R::redirect_uri)};
};
}  // namespace brindlecrest::core::json

namespace brindlecrest::desktop::auth {

std::string status_line_text(int status) {
  namespace http = boost::beast::http;
  const auto known = http::int_to_status(static_cast<unsigned>(status));
  const std::string reason =
      known == http::status::unknown ? std::string("<unknown status code>") : std::string(http::obsolete_reason(known));
  return std::to_string(status) + " " + reason;
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  const auto starts = [&](std::string_view bom) { return body.substr(0, bom.size()) == bom; };
  if (starts("\xEF\xBB\xBF")) return core::utf8_lossy(body.substr(3));
  if (starts("\xFE\xFF")) return convert_to_utf8(body.substr(2), "UTF-16BE").value_or(std::string());
  if (starts("\xFF\xFE")) return convert_to_utf8(body.substr(2), "UTF-16LE").value_or(std::string());
  const std::string charset = charset_of(content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return core::utf8_lossy(body);
  if (auto converted = convert_to_utf8(body, charset.c_str())) return core::utf8_lossy(*converted);
  return core::utf8_lossy(body);
}

// What the portal's answer to the token request means.
core::Result<dto::TokenExchangeResponse, AuthError> token_answer(core::Result<HttpAnswer, std::string> answer) {
  if (!answer) return core::Err(AuthError::network(std::move(answer).error()));

  const int status = answer->status;
  if (is_success(status)) {
    if (answer->body_error)
      return core::Err(AuthError::code_exchange_rejected("Failed to read response body: " + *answer->body_error));
    auto parsed = dto::TokenExchangeResponse::from_json_text(answer->body);
    if (!parsed) return core::Err(AuthError::code_exchange_rejected("Malformed response: " + parsed.error().display()));
    return std::move(parsed).value();
  }
  if (status == 400 || status == 401) {
    const std::string text = answer->body_error ? std::string() : decode_body_text(answer->body, answer->content_type);
    return core::Err(
        AuthError::code_exchange_rejected("Authorization code invalid, expired, or already used: " + text));
  }
  if (is_server_error(status)) return core::Err(AuthError::portal_unavailable());
  return core::Err(AuthError::code_exchange_rejected("Server responded with status " + status_line_text(status)));
}

AuthApiClient::AuthApiClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

boost::asio::awaitable<core::Result<dto::TokenExchangeResponse, AuthError>> AuthApiClient::exchange_code(
    std::string base_url, std::string code, std::string code_verifier, std::string redirect_uri) {
  const TokenRequest body{"authorization_code", std::string(kClientId), std::move(code), std::move(code_verifier),
                          std::move(redirect_uri)};
  const std::string json = core::json::write_text(body);
  auto answer = co_await send(json_post(join_url(base_url, "/api/auth/token"), json, timeout_));
  if (answer && answer->status == 404)
    answer = co_await send(json_post(join_url(base_url, "/api/auth/desktop/token"), json, timeout_));
  co_return token_answer(std::move(answer));
}

boost::asio::awaitable<core::Result<dto::DesktopUser, AuthError>> AuthApiClient::verify_session(std::string base_url,
                                                                                               std::string token) {
  HttpRequest request{"GET", join_url(base_url, "/api/auth/desktop/session"), {}, std::nullopt, timeout_};
  request.headers.push_back("Authorization: Bearer " + token);
  auto answer = co_await send(std::move(request));
  if (!answer) co_return core::Err(AuthError::network(std::move(answer).error()));
  const int status = answer->status;
  if (status == 401 || status == 403) co_return core::Err(AuthError::session_expired());
  if (is_server_error(status)) co_return core::Err(AuthError::portal_unavailable());
  if (!is_success(status) || answer->body_error) co_return core::Err(AuthError::session_expired());
  auto parsed = dto::SessionVerifyResponse::from_json_text(answer->body);
  if (!parsed) co_return core::Err(AuthError::session_expired());
  co_return std::move(parsed->user);
}

boost::asio::awaitable<void> AuthApiClient::logout(std::string base_url, std::string token) {
  HttpRequest request{"POST", join_url(base_url, "/api/auth/desktop/logout"), {}, std::string(), timeout_};
  request.headers.push_back("Authorization: Bearer " + token);
  auto answer = co_await send(std::move(request));
  (void)answer;
}

}  // namespace brindlecrest::desktop::auth
