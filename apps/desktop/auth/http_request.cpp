/*
 * Runs one libcurl transfer on the calling thread and turns its outcome into an answer or an error
 * text. perform() sets up a fresh handle, append_body collects the body through a Sink on
 * perform's stack, and the handle and header list are released before the outcome is judged. Calls
 * share no state but libcurl's one-time global setup.
 */
#include "desktop/auth/http_request.hpp"

#include <curl/curl.h>

#include <mutex>

namespace brindlecrest::desktop::auth {

namespace {

// call_once makes threads that arrive together wait until the global setup is done, so no handle
// is created before it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string* body;
  std::size_t limit;
};

// A piece that would pass the limit is dropped whole: with limit 10 and 8 bytes held, 3 more are
// refused (11 > 10) and the 8 stay, while 2 more still fit.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  // Answering short stops the transfer.
  if (sink->limit != 0 && sink->body->size() + size * count > sink->limit) return 0;
  sink->body->append(data, size * count);
  return size * count;
}

}  // namespace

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
  // Keeps libcurl from using signals for its timeouts, which would be unsuitable off the main
  // thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_body);
  Sink sink{&answer.body, request.max_body_bytes};
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    const std::string& body = request.body ? *request.body : std::string();
    // The size must be set before COPYPOSTFIELDS, which otherwise measures the body up to its
    // first zero byte. The copy is needed because body is gone before the transfer runs.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }

  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  char* content_type = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
  // The text belongs to the handle, so it is copied before the cleanup.
  if (content_type != nullptr) answer.content_type = content_type;
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);

  if (rc != CURLE_OK) {
    std::string text = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc));
    // A status of 0 means no answer arrived. A timeout halfway through a 200 body has rc set but
    // status 200, so the caller gets the answer with body_error.
    if (status == 0) return core::Err(std::move(text));
    answer.body_error = std::move(text);
  }
  answer.status = static_cast<int>(status);
  return answer;
}

}  // namespace brindlecrest::desktop::auth
