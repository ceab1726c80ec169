// TLS on Windows belongs to SChannel; until that port is done the client side refuses plainly.
#include "packages/kit/error.h"
#include "packages/kit/net/tls.h"

namespace kit::net {

std::unique_ptr<Conn> ClientTLS(const Context&, std::unique_ptr<Conn>, const TLSOptions& o) {
  throw Error("tls: " + o.serverName + ": TLS is not available in the Windows build yet");
}

}  // namespace kit::net
