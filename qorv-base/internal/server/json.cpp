#include "qorv-base/internal/server/json.h"

#include <boost/json/stream_parser.hpp>

#include "packages/kit/error.h"

namespace qorv::server {

std::string_view firstJSONValue(std::string_view body) {
  boost::json::stream_parser p;
  boost::system::error_code ec;
  size_t used = p.write_some(body.data(), body.size(), ec);
  if (!ec && !p.done()) p.finish(ec);
  if (ec || !p.done()) throw kit::Error("invalid JSON", kit::ErrorKind::Invalid);
  return body.substr(0, used);
}

void writeMessage(kit::http::Response& w, int status, std::string_view message) {
  writeJSON(w, status, MessageAnswer{std::string(message)});
}

}  // namespace qorv::server
