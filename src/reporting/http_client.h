// A small blocking HTTP client over libcurl for one thread at a time: bounded answers, a total
// time-out per request, cancellation from another thread at once, and error texts that never
// carry the secrets it is given (curl errors may quote the address, and the address holds the
// access token).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sarvik {

struct HttpResponse {
  bool completed = false;  // an HTTP answer arrived (any status)
  long status = 0;
  std::string body;
  std::string content_type;
  std::optional<double> retry_after;  // the Retry-After header, in seconds
  bool aborted = false;               // cancelled by the caller
  bool too_large = false;             // the answer outgrew the limit and was cut off (status kept)
  std::string error;                  // why it did not complete; secrets masked
  std::string error_kind;             // the same without details that change from try to try
};

class HttpClient {
 public:
  struct Options {
    size_t max_body_bytes = 8u << 20;
    double connect_timeout_s = 10.0;
    std::vector<std::string> secrets;  // masked in every error text
  };
  // Tested between the transfer's steps (at least every 200 ms, and at once after wake()).
  using CancelCheck = std::function<bool()>;

  explicit HttpClient(Options options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResponse get(const std::string& url, double timeout_s, const CancelCheck& cancel = {});
  HttpResponse post(const std::string& url, const std::string& content_type, const std::string& body,
                    double timeout_s, const CancelCheck& cancel = {});

  // Any thread: makes the running request test its cancel check now.
  void wake();

  // `text` with every secret masked.
  std::string mask(std::string text) const;

 private:
  HttpResponse perform(const std::string& url, const std::string* content_type, const std::string* body,
                       double timeout_s, const CancelCheck& cancel);
  struct Handles;
  std::unique_ptr<Handles> handles_;
  Options options_;
};

}  // namespace sarvik
