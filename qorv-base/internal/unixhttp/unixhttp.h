#pragma once
// The base's dialer: a local endpoint text becomes an HTTP client and a base URL. It opens no
// connection; a daemon that is not there shows up in the first request.
#include <string>
#include <string_view>

#include "packages/kit/http/client.h"

namespace qorv::unixhttp {

struct Dialed {
  kit::http::Client http;
  std::string base;  // no trailing slash: "http://qorv-base", "http://127.0.0.1:3970"
};

// hostWord stands in the base URL where the transport is a socket or a pipe ("qorv-base",
// "vantrel"). Throws "empty endpoint", "unix endpoint %q has no path" or
// "unsupported endpoint %q".
Dialed Client(std::string_view endpoint, std::string_view hostWord);

// The Windows pipe path of a npipe endpoint.
std::string pipePath(std::string_view endpoint);

// A dial function that opens the endpoint's pipe, bounded only by the request's context.
kit::http::DialFunc pipeDialer(std::string_view endpoint);

}  // namespace qorv::unixhttp
