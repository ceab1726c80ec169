#pragma once
// The RFB exchange that opens a bot's desktop for the viewer: the base is a client to the bot's
// VNC server and a server, without authentication, to the browser.
#include <cstddef>
#include <string>
#include <string_view>

namespace qorv::server {

// A byte stream as the handshake reads and writes it.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to n bytes; 0 at the end of the stream. Throws on failure.
  virtual size_t ReadSome(char* buf, size_t n) = 0;
  virtual void WriteAll(std::string_view data) = 0;
};

// Throws the handshake's failure; on return both sides may exchange RFB messages directly.
void vncBridgeHandshake(ByteStream& browser, ByteStream& server, const std::string& password);
// The 16-byte answer to a VNC authentication challenge.
std::string vncAuthResponse(const std::string& password, std::string_view challenge);
// A reason string: a 4-byte length, then at most 1024 of its bytes.
std::string readReason(ByteStream& in);

}  // namespace qorv::server
