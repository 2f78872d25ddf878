#pragma once
// The HTTP engine on libcurl: one multi handle driven by one engine thread carries every request
// of the program, so connections (HTTP/2 where the server offers it over TLS) are shared and
// reused. Each `stream` call blocks its caller, which receives the head and the body pieces on its
// own thread while the engine thread does the network work and keeps the time limits.
//
// Proxies: the engine takes the system's proxy the way libcurl reads it on Linux, from the
// environment (http_proxy, https_proxy, all_proxy, no_proxy); loopback addresses never go through
// a proxy, and neither does a request with an address check (HttpRequest::allow_address).
#include <chrono>
#include <cstddef>
#include <memory>

#include "net/http.h"

namespace velorin {

struct CurlOptions {
  // To establish a connection, the TLS handshake included.
  std::chrono::milliseconds connect_timeout{10000};
  // Body bytes held for a caller that reads slowly before the engine pauses that transfer.
  size_t max_buffered = 1 << 20;
};

// The time limits of the requests (HttpRequest's, not the connection limit, which is libcurl's)
// are kept on `clock`, which outlives the client.
std::shared_ptr<HttpClient> make_curl_client(CurlOptions options = {},
                                             Clock& clock = default_net_clock());

}  // namespace velorin
