#include "qorv-base/internal/server/json.h"

namespace qorv::server {

void writeMessage(kit::http::Response& w, int status, std::string_view message) {
  writeJSON(w, status, MessageAnswer{std::string(message)});
}

}  // namespace qorv::server
