/*
 * Runs one HTTP request at a time on a reused curl easy handle, driven through a multi handle so
 * that the wait between steps can be interrupted. get() and post() both go to perform(), which
 * sets the handle up afresh, loops until the transfer ends or is cancelled, and sorts the outcome
 * into aborted, too large, failed or completed. The curl callbacks fill a Transfer on perform()'s
 * stack. wake() only interrupts the wait, so the cancel check must already answer true when it is
 * called.
 */
#include "reporting/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "app/secrets.h"
#include "app/text_util.h"

namespace sarvik {

namespace {

// Global set-up must come before the first handle is made; call_once lets clients be constructed
// on several threads at once.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks share with perform(). body points at the response's own string, so the bytes
// land there directly.
struct Transfer {
  std::string* body = nullptr;
  size_t limit = 0;
  bool too_large = false;
  std::optional<double> retry_after;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Tested before appending, so the body never exceeds the limit: with a limit of 10 and 8 bytes
  // held, a chunk of 2 is taken and one of 3 ends the transfer. The flag lets perform() tell this
  // from other write errors.
  if (t->body->size() + n > t->limit) {
    t->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  t->body->append(data, n);
  return n;
}

// curl calls this once per header line. Returning anything but the full size would end the
// transfer, so a line that does not match or parse is simply passed over.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string line(data, n);
  const std::string name = "retry-after:";
  if (line.size() > name.size() && to_lower(line.substr(0, name.size())) == name) {
    std::string value = trim(line.substr(name.size()));
    char* end = nullptr;
    double seconds = std::strtod(value.c_str(), &end);
    // The whole value has to parse: "120" gives 120 seconds, while the date form of this header
    // does not start with a number and leaves retry_after unset.
    if (end && end != value.c_str() && *end == '\0' && seconds >= 0) t->retry_after = seconds;
  }
  return n;
}

}  // namespace

struct HttpClient::Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::mutex wake_mutex;  // keeps wake() off a multi handle being destroyed
};

HttpClient::HttpClient(Options options) : handles_(std::make_unique<Handles>()), options_(std::move(options)) {
  global_init_once();
  handles_->easy = curl_easy_init();
  handles_->multi = curl_multi_init();
  // Secrets are masked longest first, so a secret inside another never leaves a part behind.
  auto& s = options_.secrets;
  // find() matches an empty string everywhere, so mask() needs these gone.
  s.erase(std::remove_if(s.begin(), s.end(), [](const std::string& x) { return x.empty(); }), s.end());
  std::sort(s.begin(), s.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

// No request may be running here: perform() uses the handles without this lock, which only holds
// off wake().
HttpClient::~HttpClient() {
  std::lock_guard<std::mutex> lock(handles_->wake_mutex);
  if (handles_->multi) curl_multi_cleanup(handles_->multi);
  if (handles_->easy) curl_easy_cleanup(handles_->easy);
  handles_->multi = nullptr;
  handles_->easy = nullptr;
}

// A wake-up that comes just before curl_multi_poll() is not lost: it makes the next poll return at
// once.
void HttpClient::wake() {
  std::lock_guard<std::mutex> lock(handles_->wake_mutex);
  if (handles_->multi) curl_multi_wakeup(handles_->multi);
}

// The search resumes behind the inserted mask, so the loop ends even if a mask contains the
// secret's text.
std::string HttpClient::mask(std::string text) const {
  for (const auto& secret : options_.secrets) {
    const std::string masked = mask_secret(secret);
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + masked.size()))
      text.replace(at, secret.size(), masked);
  }
  return text;
}

HttpResponse HttpClient::get(const std::string& url, double timeout_s, const CancelCheck& cancel) {
  return perform(url, nullptr, nullptr, timeout_s, cancel);
}

HttpResponse HttpClient::post(const std::string& url, const std::string& content_type, const std::string& body,
                              double timeout_s, const CancelCheck& cancel) {
  return perform(url, &content_type, &body, timeout_s, cancel);
}

// content_type and body are both set for a POST and both null for a GET. Only the last return has
// completed set; the earlier ones fill error and error_kind instead.
HttpResponse HttpClient::perform(const std::string& url, const std::string* content_type, const std::string* body,
                                 double timeout_s, const CancelCheck& cancel) {
  HttpResponse out;
  CURL* easy = handles_->easy;
  CURLM* multi = handles_->multi;
  if (!easy || !multi) {
    out.error = out.error_kind = "libcurl ishga tushmadi";
    return out;
  }
  if (cancel && cancel()) {
    out.aborted = true;
    out.error = out.error_kind = "bekor qilindi";
    return out;
  }
  // Without the reset, options of an earlier POST would carry over into a GET. Live connections
  // survive it and can be reused.
  curl_easy_reset(easy);
  char error_buffer[CURL_ERROR_SIZE] = {0};
  Transfer transfer;
  transfer.body = &out.body;
  transfer.limit = options_.max_body_bytes;
  // curl reads 0 ms as no time-out, so a tiny value such as 0.0004 s is raised to 1 ms.
  const long timeout_ms = std::max(1L, static_cast<long>(timeout_s * 1000.0));
  // Connecting never gets more than the whole request has: 8 s in total and 10 s to connect give
  // 8000 ms for both.
  const long connect_ms = std::max(1L, std::min(timeout_ms, static_cast<long>(options_.connect_timeout_s * 1000.0)));
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for time-outs, which do not go well with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  // The address carries the token: never follow a redirect elsewhere, only speak HTTP(S).
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "Sarvik");
  // A proxy from the environment serves other hosts, never this machine.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  struct curl_slist* headers = nullptr;
  if (body) {
    headers = curl_slist_append(headers, ("Content-Type: " + *content_type).c_str());
    headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying, so the body must live until the transfer ends. The
    // explicit size allows zero bytes inside it.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }

  curl_multi_add_handle(multi, easy);
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        result = msg->data.result;
        finished = true;
      }
    }
    // Tested before cancel(), so an answer that has just finished is kept even if the caller gives
    // up now.
    if (finished) break;
    if (cancel && cancel()) {
      out.aborted = true;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, 200, nullptr);
  }
  // Detaching ends a cancelled transfer and has to come before the header list it uses is freed.
  curl_multi_remove_handle(multi, easy);
  curl_slist_free_all(headers);
  transfer.body = nullptr;
  out.too_large = transfer.too_large;
  out.retry_after = transfer.retry_after;

  if (out.aborted) {
    out.error = out.error_kind = "bekor qilindi";
    out.body.clear();
    return out;
  }
  if (out.too_large) {
    // The status line did arrive: a caller that ignores the body may still use it.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &out.status);
    out.error = out.error_kind = "javob juda katta (" + std::to_string(options_.max_body_bytes) + " baytdan ortiq)";
    out.body.clear();
    return out;
  }
  if (result != CURLE_OK) {
    std::string text = curl_easy_strerror(result);
    // curl_easy_strerror() gives one fixed text per code, which suits error_kind. The buffer may
    // add elapsed times or the address, so it goes into error alone, through mask().
    out.error_kind = text;
    if (error_buffer[0]) text += std::string(": ") + error_buffer;
    out.error = mask(text);
    out.body.clear();
    return out;
  }
  out.completed = true;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &out.status);
  char* type = nullptr;
  // The string belongs to curl and is null when the header was absent, hence the test and the
  // copy.
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) out.content_type = type;
  return out;
}

}  // namespace sarvik
