// The proof request of Find: one GET on loopback that takes the first answer as it is (no
// redirects, no proxy), keeps no connection, lasts 1.5 s at most and reads at most 4096 bytes.
#include <chrono>

#include "packages/kit/context.h"
#include "packages/kit/http/client.h"
#include "packages/kit/json.h"
#include "packages/kit/strings.h"
#include "packages/pageinfo/pageinfo.h"

namespace pageinfo::detail {

using namespace std::chrono_literals;

namespace {

// Only a string proof counts; any other value reads as none.
struct proofAnswer {
  kit::RawJSON proof;
  static constexpr auto jsonFields = std::tuple{kit::Field("proof", &proofAnswer::proof)};
};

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
    auto first = kit::TrimSpace(std::string_view(body).substr(0, kit::ValidateJSONPrefix(body)));
    if (first.empty() || first[0] != '{') return std::nullopt;
    auto a = kit::FromJSON<proofAnswer>(first, {false, false, false});
    return kit::StringValue(a.proof.text).value_or("");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace pageinfo::detail
