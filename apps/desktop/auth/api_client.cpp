/*
 * Sends the sign-in requests to the portal and turns each reply into a value or an AuthError. A
 * call builds its request from the caller's base address, passes it through send, and reads the
 * reply through status_of, which tells an answer with a status from no answer at all; only the
 * second becomes a network error. The reading of a token reply sits in token_answer, outside the
 * coroutine. The members are set in the constructor and only read by the calls.
 */
#include "desktop/auth/api_client.hpp"

#include <unicode/ucnv.h>

#include <mutex>
#include <optional>
#include <vector>

#include <boost/beast/http/status.hpp>

#include "core/json/record.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "desktop/auth/sign_in.hpp"

namespace brindlecrest::desktop::auth {

namespace {

namespace http = app::http;

using Reply = http::HttpResult<http::Response>;

// The paths given here begin with a slash, so dropping the base's trailing ones leaves a single
// slash at the joint, whether or not the caller's base ended in one.
std::string join_url(std::string_view base_url, std::string_view path) {
  std::string url(trim_trailing_slashes(base_url));
  url += path;
  return url;
}

// The body is copied into the request, not moved, because exchange_code may send the same text a
// second time.
http::Request json_post(std::string url, const std::string& body, std::chrono::milliseconds timeout) {
  return http::Request{.method = http::Method::Post,
                       .url = std::move(url),
                       .headers = {{"Content-Type", "application/json"}},
                       .body = body,
                       .timeout = timeout};
}

// The status of an answer whose head came, its body whole or not; none when no answer came.
std::optional<int> status_of(const Reply& reply) {
  if (reply) return reply->status;
  // A reply that broke off inside its body still tells the status. So a 404 cut short still leads
  // exchange_code to its second path, and a 401 cut short still ends the session in
  // verify_session. Status 0 counts as no answer.
  if (reply.error().during_body && reply.error().status != 0) return reply.error().status;
  return std::nullopt;
}

// Why the body of an answer that came did not arrive whole.
std::optional<std::string> body_error_of(const Reply& reply) {
  if (reply) return std::nullopt;
  return reply.error().display();
}

// A failed reply and an empty body look the same here; body_error_of tells them apart.
std::string body_of(const Reply& reply) { return reply ? reply->body : std::string(); }

std::string content_type_of(const Reply& reply) {
  if (!reply) return {};
  return std::string(reply->header("Content-Type").value_or(std::string_view()));
}

bool is_success(int status) { return status >= 200 && status <= 299; }
bool is_server_error(int status) { return status >= 500 && status <= 599; }

// Sits in the unnamed namespace, which is closed below so that the Record specialization giving
// the JSON member names can stand in core::json.
struct TokenRequest {
  std::string grant_type;
  std::string client_id;
  std::string code;
  std::string code_verifier;
  std::string redirect_uri;
};

// Gives the lower-case charset name, or an empty string when there is none. For `text/html;
// Charset="ISO-8859-1"; x=y` the value is cut at the next semicolon, trimmed and freed of its
// quotes, leaving `iso-8859-1`.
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

// Converts in two passes: the first has no output room and only measures, the second fills a
// string of exactly that size. The UTF-16BE bytes 00 E9 measure 2 and come out as C3 A9.
std::optional<std::string> convert_to_utf8(std::string_view bytes, const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t needed =
      ucnv_convert("UTF-8", charset, nullptr, 0, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  // With no output room the overflow error is the expected result of measuring; other failures,
  // such as a charset name ICU does not know, end the conversion.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::string out(static_cast<std::size_t>(needed), '\0');
  // ICU calls do nothing when handed a status that already holds a failure, so the overflow must
  // be cleared before the second pass.
  status = U_ZERO_ERROR;
  // The buffer has no room for a terminating zero. ICU reports that as a warning, which U_FAILURE
  // does not count.
  ucnv_convert("UTF-8", charset, out.data(), needed, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

}  // namespace

}  // namespace brindlecrest::desktop::auth

namespace brindlecrest::core::json {
// Has to stand before exchange_code, whose write_text call needs it; a specialization must be
// declared before its first use.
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
  // Numbers that Beast does not list become `unknown`, so the text prints the number from `status`
  // and not from the converted value.
  const auto known = http::int_to_status(static_cast<unsigned>(status));
  const std::string reason =
      known == http::status::unknown ? std::string("<unknown status code>") : std::string(http::obsolete_reason(known));
  return std::to_string(status) + " " + reason;
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  // substr shortens its count at the end of the body, so a body shorter than the mark compares
  // unequal instead of throwing.
  const auto starts = [&](std::string_view bom) { return body.substr(0, bom.size()) == bom; };
  if (starts("\xEF\xBB\xBF")) return core::utf8_lossy(body.substr(3));
  // The mark is cut off first, so that it does not turn up in the text as U+FEFF. After a UTF-16
  // mark a failed conversion gives empty text, without a try at the header's charset.
  if (starts("\xFE\xFF")) return convert_to_utf8(body.substr(2), "UTF-16BE").value_or(std::string());
  if (starts("\xFF\xFE")) return convert_to_utf8(body.substr(2), "UTF-16LE").value_or(std::string());
  const std::string charset = charset_of(content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return core::utf8_lossy(body);
  if (auto converted = convert_to_utf8(body, charset.c_str())) return core::utf8_lossy(*converted);
  // Reached when ICU cannot convert from the named charset; the bytes are then read as UTF-8.
  return core::utf8_lossy(body);
}

// What the portal's answer to the token request means.
core::Result<dto::TokenExchangeResponse, AuthError> token_answer(const Reply& answer) {
  const auto status_or = status_of(answer);
  if (!status_or) return core::Err(AuthError::network(answer.error().display()));

  const int status = *status_or;
  const auto body_error = body_error_of(answer);
  if (is_success(status)) {
    // A 2xx status alone is not enough: the body must be whole before it is parsed, and
    // `answer->body` exists only then.
    if (body_error) return core::Err(AuthError::code_exchange_rejected("Failed to read response body: " + *body_error));
    auto parsed = dto::TokenExchangeResponse::from_json_text(answer->body);
    if (!parsed) return core::Err(AuthError::code_exchange_rejected("Malformed response: " + parsed.error().display()));
    return std::move(parsed).value();
  }
  if (status == 400 || status == 401) {
    // When the body broke off, the message ends after its colon; the status alone already decides
    // the kind of error.
    const std::string text = body_error ? std::string() : decode_body_text(body_of(answer), content_type_of(answer));
    return core::Err(
        AuthError::code_exchange_rejected("Authorization code invalid, expired, or already used: " + text));
  }
  if (is_server_error(status)) return core::Err(AuthError::portal_unavailable());
  // What is left are statuses such as 302, 403, or a 404 from the second path, giving for example
  // "Server responded with status 404 Not Found".
  return core::Err(AuthError::code_exchange_rejected("Server responded with status " + status_line_text(status)));
}

// Does not report a missing client to its caller: the reason is kept in create_error_, and send
// returns it on each call.
AuthApiClient::AuthApiClient(std::chrono::milliseconds timeout, std::shared_ptr<app::http::HttpClient> client)
    : timeout_(timeout) {
  auto given = app::http::given_or_new(std::move(client));
  if (given) http_ = std::move(*given);
  else create_error_ = std::move(given).error().message;
}

boost::asio::awaitable<http::HttpResult<http::Response>> AuthApiClient::send(http::Request request) {
  // Makes a missing client look like a failed connection, so the calls need no check of their own.
  if (!http_) co_return core::Err(http::HttpError{http::HttpError::Kind::Connect, create_error_});
  co_return co_await http_->send(std::move(request));
}

// The strings are taken by value because the coroutine suspends; its frame then owns them, while
// references could outlive the caller's strings.
boost::asio::awaitable<core::Result<dto::TokenExchangeResponse, AuthError>> AuthApiClient::exchange_code(
    std::string base_url, std::string code, std::string code_verifier, std::string redirect_uri) {
  // Filled by position. All the fields are strings, so reordering them in TokenRequest would swap
  // values here without a compile error.
  const TokenRequest body{"authorization_code", std::string(kClientId), std::move(code), std::move(code_verifier),
                          std::move(redirect_uri)};
  const std::string json = core::json::write_text(body);
  auto answer = co_await send(json_post(join_url(base_url, "/api/auth/token"), json, timeout_));
  // Only a 404 leads to the second path; a code refused with 400 or 401 is not sent again. The
  // second answer replaces the first completely, even when it is a network failure.
  if (status_of(answer) == 404)
    answer = co_await send(json_post(join_url(base_url, "/api/auth/desktop/token"), json, timeout_));
  co_return token_answer(answer);
}

boost::asio::awaitable<core::Result<dto::DesktopUser, AuthError>> AuthApiClient::verify_session(std::string base_url,
                                                                                                std::string token) {
  http::Request request{.url = join_url(base_url, "/api/auth/desktop/session"),
                        .headers = {{"Authorization", "Bearer " + token}},
                        .timeout = timeout_};
  auto answer = co_await send(std::move(request));
  const auto status_or = status_of(answer);
  if (!status_or) co_return core::Err(AuthError::network(answer.error().display()));
  const int status = *status_or;
  // Checked by status alone, so a refusal counts even if its body broke off.
  if (status == 401 || status == 403) co_return core::Err(AuthError::session_expired());
  if (is_server_error(status)) co_return core::Err(AuthError::portal_unavailable());
  // Other statuses outside 2xx, and a 2xx whose body broke off, count as an ended session. Past
  // this line `answer` holds a whole response, which the parsing below relies on.
  if (!is_success(status) || !answer) co_return core::Err(AuthError::session_expired());
  auto parsed = dto::SessionVerifyResponse::from_json_text(answer->body);
  if (!parsed) co_return core::Err(AuthError::session_expired());
  co_return std::move(parsed->user);
}

boost::asio::awaitable<void> AuthApiClient::logout(std::string base_url, std::string token) {
  http::Request request{.method = http::Method::Post,
                        .url = join_url(base_url, "/api/auth/desktop/logout"),
                        .headers = {{"Authorization", "Bearer " + token}},
                        .body = std::string(),
                        .timeout = timeout_};
  // Awaited, so the coroutine finishes only once the request has ended, at the latest through its
  // failure.
  auto answer = co_await send(std::move(request));
  (void)answer;
}

}  // namespace brindlecrest::desktop::auth
