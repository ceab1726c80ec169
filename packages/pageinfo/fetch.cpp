// The proof request of Find: one GET on loopback that takes the first answer as it is (no
// redirects, no proxy), keeps no connection, lasts 1.5 s at most and reads at most 4096 bytes.
#include <boost/json.hpp>
#include <chrono>

#include "packages/kit/context.h"
#include "packages/kit/http/client.h"
#include "packages/pageinfo/pageinfo.h"

namespace pageinfo::detail {

using namespace std::chrono_literals;

namespace {

const kit::http::Client& client() {
  static const kit::http::Client c([] {
    kit::http::ClientOptions o;
    o.keepAlive = false;
    o.maxRedirects = 0;  // a redirect could lead away from the checked loopback address
    return o;
  }());
  return c;
}

}  // namespace

std::optional<std::string> fetchProof(const kit::Context& parent, const std::string& url) {
  auto [ctx, cancel] = kit::WithTimeout(parent, 1500ms);
  try {
    auto answer = client().Get(ctx, url);
    if (answer.status != 200) {
      answer.Close();
      return std::nullopt;
    }
    std::string body = answer.ReadAll(4096);
    answer.Close();
    // The first JSON value of what was read; anything after it is not looked at.
    boost::json::parser p;
    boost::json::error_code ec;
    p.write_some(body.data(), body.size(), ec);
    if (ec) return std::nullopt;
    auto v = p.release();
    if (!v.is_object()) return std::nullopt;
    auto* proof = v.as_object().if_contains("proof");
    if (!proof || !proof->is_string()) return std::string();
    return std::string(proof->get_string());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace pageinfo::detail
