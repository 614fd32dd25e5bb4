// The bridge over HTTP on the loopback address, for a browser instead of the window (and for
// the page tests): the page files and POST /api/<method> with a JSON list of arguments. Every
// request must carry the run's random token — the page's own address holds it (?token=), the
// page's calls send it in the X-Sarvik-Token header — or it is refused with 403.
#pragma once

#include <memory>
#include <string>

#include "gui/api.h"

namespace sarvik::gui {

inline constexpr const char* TOKEN_HEADER = "X-Sarvik-Token";

// 64 random hexadecimal digits (256 bits) from the system's random source.
std::string random_token();

class HttpBridge {
 public:
  // Bound to 127.0.0.1:`port` (0: a free port), not yet serving. Throws std::runtime_error
  // when the port cannot be bound.
  HttpBridge(Api& api, std::string webui_dir, int port = 0, std::string token = "");
  ~HttpBridge();
  HttpBridge(const HttpBridge&) = delete;
  HttpBridge& operator=(const HttpBridge&) = delete;

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  // "http://127.0.0.1:PORT/?token=..."
  std::string page_url() const;

  void start_background();
  void shutdown();

 private:
  struct Impl;
  Api& api_;
  std::string token_;
  int port_ = 0;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sarvik::gui
