#pragma once
// TLS for the client side over any stream, through OpenSSL.
#include <memory>
#include <string>

#include "packages/kit/context.h"
#include "packages/kit/net/conn.h"

namespace kit::net {

struct TLSOptions {
  // The name sent in SNI and checked against the certificate (a host name or an IP address).
  std::string serverName;
  // PEM file of trust anchors instead of the system's.
  std::string caFile;
};

// Runs the handshake over raw (bounded by ctx) and gives the encrypted stream. A certificate
// that does not verify is "tls: failed to verify certificate: x509: ...".
// One thread may read while another writes.
std::unique_ptr<Conn> ClientTLS(const Context& ctx, std::unique_ptr<Conn> raw, const TLSOptions& o);

}  // namespace kit::net
