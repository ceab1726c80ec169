#include "qorv-base/internal/server/desktop_bridge.h"

#include <cstdint>
#include <exception>

#include "packages/kit/des.h"
#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/strings.h"

namespace qorv::server {

namespace {

constexpr std::string_view kVersion38 = "RFB 003.008\n";

std::string readFull(ByteStream& in, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    size_t k = in.ReadSome(out.data() + got, n - got);
    if (k == 0) throw kit::Error("unexpected EOF");
    got += k;
  }
  return out;
}

uint32_t be32(std::string_view b) {
  return uint32_t(uint8_t(b[0])) << 24 | uint32_t(uint8_t(b[1])) << 16 | uint32_t(uint8_t(b[2])) << 8 | uint8_t(b[3]);
}

// The 12 bytes of a version as %q shows them, blanks and the line feed trimmed.
std::string shown(std::string_view v) { return kit::Quote(kit::TrimSpace(v)); }

std::string wrapRead(const char* what, ByteStream& in, size_t n) {
  try {
    return readFull(in, n);
  } catch (const std::exception& e) {
    throw kit::Error(std::string(what) + ": " + e.what());
  }
}

}  // namespace

std::string readReason(ByteStream& in) {
  try {
    uint32_t len = be32(readFull(in, 4));
    return readFull(in, std::min<uint32_t>(len, 1024));
  } catch (const std::exception&) {
    return "no reason given";
  }
}

std::string vncAuthResponse(const std::string& password, std::string_view challenge) {
  std::string key(8, '\0');
  for (size_t i = 0; i < 8 && i < password.size(); i++) {
    auto b = static_cast<uint8_t>(password[i]);
    uint8_t r = 0;
    for (int bit = 0; bit < 8; bit++)
      if (b & (1 << bit)) r |= static_cast<uint8_t>(0x80 >> bit);
    key[i] = static_cast<char>(r);
  }
  return kit::DESEncryptECB(key, challenge);
}

void vncBridgeHandshake(ByteStream& browser, ByteStream& server, const std::string& password) {
  std::string version = wrapRead("read server version", server, 12);
  if (!version.starts_with("RFB 003.") || version.back() != '\n') throw kit::Error("the desktop is not a VNC server");
  int minor = 0;
  for (char c : version.substr(8, 3)) {
    if (c < '0' || c > '9') throw kit::Error("the desktop is not a VNC server");
    minor = minor * 10 + (c - '0');
  }
  if (minor < 7) throw kit::Error("VNC server version " + shown(version) + " is too old");
  server.WriteAll(kVersion38);

  auto count = static_cast<uint8_t>(readFull(server, 1)[0]);
  if (count == 0) throw kit::Error("the VNC server refused: " + readReason(server));
  std::string types = readFull(server, count);
  if (types.find('\x02') != std::string::npos) {
    server.WriteAll(std::string_view("\x02", 1));
    std::string challenge = readFull(server, 16);
    server.WriteAll(vncAuthResponse(password, challenge));
  } else if (types.find('\x01') != std::string::npos) {
    server.WriteAll(std::string_view("\x01", 1));
  } else {
    std::string list = "[";
    for (size_t i = 0; i < types.size(); i++) list += (i ? " " : "") + std::to_string(static_cast<uint8_t>(types[i]));
    throw kit::Error("the VNC server offers no security type this base speaks (" + list + "])");
  }
  if (be32(readFull(server, 4)) != 0) throw kit::Error("the VNC server did not take the password: " + readReason(server));

  browser.WriteAll(kVersion38);
  std::string theirs = wrapRead("read browser version", browser, 12);
  if (theirs != kVersion38) throw kit::Error("the browser speaks " + shown(theirs) + ", not RFB 3.8");
  browser.WriteAll(std::string_view("\x01\x01", 2));
  auto chosen = static_cast<uint8_t>(readFull(browser, 1)[0]);
  if (chosen != 1) throw kit::Error("the browser chose security type " + std::to_string(chosen));
  browser.WriteAll(std::string_view("\0\0\0\0", 4));
}

}  // namespace qorv::server
