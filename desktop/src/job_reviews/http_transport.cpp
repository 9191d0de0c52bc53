#include "job_reviews/http_transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

#include "job_reviews/ca_bundle.hpp"

namespace qep::job_reviews {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string_view trim_ows(std::string_view text) {
  auto is_ows = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ows(text.back())) text.remove_suffix(1);
  return text;
}

struct Transfer {
  const HttpRequest* request = nullptr;
  HttpAnswer answer;
  bool headers_done = false;  // the final (non-1xx) answer's headers are complete
  bool skip_body = false;
  bool too_large = false;
  bool request_begun = false;
};

bool wants_body(const HttpRequest& request, long status) {
  return !request.read_body_for || request.read_body_for(status);
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim 1xx answer may come before the final one.
    t->answer.headers.clear();
    t->headers_done = false;
    t->answer.status = 0;
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      std::string_view code = line.substr(space + 1, 3);
      long status = 0;
      auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
      if (ec == std::errc() && end == code.data() + code.size()) t->answer.status = status;
    }
    return length;
  }
  if (trim_ows(line).empty()) {
    if (t->answer.status >= 200) {
      t->headers_done = true;
      // The body is not wanted: end the transfer here instead of waiting for it.
      if (!wants_body(*t->request, t->answer.status)) {
        t->skip_body = true;
        return 0;
      }
    }
    return length;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->answer.headers.empty()) {
    auto& last = t->answer.headers.back().second;
    last += ' ';
    last += trim_ows(line);
    return length;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->answer.headers.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                                   std::string(trim_ows(line.substr(colon + 1))));
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (t->skip_body) return 0;
  if (t->answer.body.size() + length > kAnswerBodyLimit) {
    // Stop at the chunk that passes the cap; curl reports the abort as a write error.
    t->too_large = true;
    return 0;
  }
  t->answer.body.append(data, length);
  return length;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

SendFailure failure_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return SendFailure::timed_out;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return SendFailure::connect_failed;
    default:
      return SendFailure::other;
  }
}

// libcurl calls this once the connection is ready (connected, tunnelled, TLS done), right
// before it writes the request. Its byte counts cannot tell an unwritten request from one
// partly written: CURLINFO_REQUEST_SIZE includes a proxy's CONNECT, leaves out request bytes
// written after a first write that would block, and over TLS reads 0 for a write that blocked
// or failed after whole records of it had gone out. This moment is exact.
int on_request_begun(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->request_begun = true;
  return CURL_PREREQFUNC_OK;
}

}  // namespace

std::optional<std::string> HttpAnswer::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

bool before_request(const SendError& error) {
  return !error.request_begun;
}

bool http_transport_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

bool is_sendable_header_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::optional<HttpRequest> bearer_request(std::string method, std::string url,
                                          std::string_view credential) {
  if (!is_sendable_header_value(credential)) return std::nullopt;
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", "Bearer " + std::string(credential));
  return request;
}

HttpOutcome send_request(const HttpRequest& request) {
  constexpr SendError kNotSent{SendFailure::not_sent, false};
  for (const auto& [name, value] : request.headers) {
    if (!is_sendable_header_value(name) || !is_sendable_header_value(value)) {
      return std::unexpected(kNotSent);
    }
  }
  if (!http_transport_ready()) return std::unexpected(kNotSent);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(kNotSent);
  CURL* h = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> list;
  auto add_header = [&](const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (head == nullptr) return false;
    if (!list) list.reset(head);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (!add_header(name + ": " + value)) return std::unexpected(kNotSent);
  }
  // No "Expect: 100-continue" round trip before a body.
  if (!add_header("Expect:")) return std::unexpected(kNotSent);

  Transfer transfer;
  transfer.request = &request;

  curl_blob ca{const_cast<unsigned char*>(kCaBundle), kCaBundleSize, CURL_BLOB_NOCOPY};
  bool ok = true;
  auto set = [&](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())));
  // Only the built-in roots: no system bundle, no system folder.
  set(curl_easy_setopt(h, CURLOPT_CAINFO, nullptr));
  set(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
  set(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get()));
  // A proxy's answer to CONNECT is not the service's answer: it must not count as one.
  set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
  set(curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_request_begun));
  set(curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer));
  if (request.method == "GET") {
    set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  } else {
    if (request.method != "POST") {
      set(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }
    static const std::string kNoBody;
    const std::string& body = request.body ? *request.body : kNoBody;
    set(curl_easy_setopt(h, CURLOPT_POST, 1L));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()));
  }
  if (!ok) return std::unexpected(kNotSent);

  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) {
    if (!transfer.headers_done) return std::unexpected(SendError{SendFailure::other, true});
    transfer.answer.body_state = BodyState::complete;
    return std::move(transfer.answer);
  }
  if (!transfer.headers_done) {
    return std::unexpected(SendError{failure_of(code), transfer.request_begun});
  }
  // The answer arrived; only its body did not come through whole. Status and headers stay.
  if (transfer.skip_body) {
    transfer.answer.body_state = BodyState::not_read;
    transfer.answer.body.clear();
  } else if (transfer.too_large) {
    transfer.answer.body_state = BodyState::too_large;
  } else {
    transfer.answer.body_state = BodyState::read_failed;
  }
  return std::move(transfer.answer);
}

}  // namespace qep::job_reviews
