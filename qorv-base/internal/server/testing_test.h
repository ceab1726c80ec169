#pragma once
// Helpers of the server's tests: one request through a handler, answered into memory.
#include <string>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "packages/kit/http/server.h"

namespace qorv::server::testing {

struct Answer {
  int status = 0;
  kit::http::Headers headers;
  std::string body = {};
  boost::json::value json() const { return boost::json::parse(body); }
  std::string message() const { return std::string(json().at("message").as_string()); }
};

struct Call {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers = {};
  std::string body = {};
  std::string remote = "127.0.0.1:50000";
  std::string network = "tcp";
  std::string host = "127.0.0.1:3970";
};

inline Answer serve(const kit::http::Handler& h, const Call& c) {
  kit::http::Request r;
  r.method = c.method;
  r.target = c.target;
  auto q = c.target.find('?');
  r.path = c.target.substr(0, q);
  r.rawQuery = q == std::string::npos ? "" : c.target.substr(q + 1);
  r.host = c.host;
  for (const auto& [k, v] : c.headers) r.headers.Add(k, v);
  r.remoteAddr = c.remote;
  r.network = c.network;
  r.contentLength = static_cast<int64_t>(c.body.size());
  r.body = std::make_shared<kit::http::StringBody>(c.body);
  kit::http::ResponseRecorder rec;
  h(r, rec.w);
  rec.w.Finish();
  return {rec.status, rec.headers, rec.body};
}

}  // namespace qorv::server::testing
