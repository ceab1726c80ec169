#include "packages/kit/os/system.h"
#include "qorv-base/internal/unixhttp/unixhttp.h"
#include "qorv-base/internal/vantrel/client.h"

namespace qorv::vantrel {

std::shared_ptr<Client> Client::Dial(const std::string& endpoint) {
  std::string e = endpoint;
  if (e.empty()) {
    e = kit::os::Getenv("VANTREL_HOST");
    if (e.empty()) e = DefaultEndpoint;
  }
  auto d = unixhttp::Client(e, "vantrel");
  return std::make_shared<Client>(std::move(d.http), d.base + "/v1");
}

}  // namespace qorv::vantrel
