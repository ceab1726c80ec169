#include "qorv-base/internal/server/desktop_bridge.h"

#include <gtest/gtest.h>

#include "packages/kit/crypto.h"
#include "packages/kit/testing.h"

namespace qorv::server {
namespace {

// One side of the exchange: reads what the script holds, records what is written.
class scripted : public ByteStream {
 public:
  explicit scripted(std::string in) : in_(std::move(in)) {}
  size_t ReadSome(char* buf, size_t n) override {
    size_t k = std::min(n, in_.size() - at_);
    std::copy_n(in_.data() + at_, k, buf);
    at_ += k;
    return k;
  }
  void WriteAll(std::string_view d) override { out += d; }
  std::string out;

 private:
  std::string in_;
  size_t at_ = 0;
};

std::string u32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

TEST(DesktopBridge, VNCAuthResponseReversesTheKeyBits) {
  // The classic DES example (key 0123456789ABCDEF, "Now is t") with every key byte's bits
  // reversed, as VNC servers take the password.
  std::string password = "\x80\xC4\xA2\xE6\x91\xD5\xB3\xF7";
  EXPECT_EQ(kit::HexEncode(vncAuthResponse(password, "Now is tNow is t")), "3fa40e8a984d48153fa40e8a984d4815");
  // Longer passwords count to eight bytes; shorter ones are padded with zeros.
  EXPECT_EQ(vncAuthResponse(password + "tail", "Now is tNow is t"), vncAuthResponse(password, "Now is tNow is t"));
  EXPECT_EQ(vncAuthResponse("ab", "0123456789abcdef"), vncAuthResponse(std::string("ab\0\0\0\0\0\0", 8), "0123456789abcdef"));
  EXPECT_NE(vncAuthResponse("ab", "0123456789abcdef"), vncAuthResponse("ac", "0123456789abcdef"));
}

TEST(DesktopBridge, HandshakeSpeaksBothSides) {
  std::string challenge = "0123456789abcdef";
  scripted server("RFB 003.008\n" + std::string("\x02\x01\x02", 3) + challenge + u32(0));
  scripted browser("RFB 003.008\n" + std::string("\x01", 1));
  vncBridgeHandshake(browser, server, "pw");
  EXPECT_EQ(server.out, "RFB 003.008\n" + std::string("\x02", 1) + vncAuthResponse("pw", challenge));
  EXPECT_EQ(browser.out, "RFB 003.008\n" + std::string("\x01\x01\0\0\0\0", 6));

  scripted none("RFB 003.889\n" + std::string("\x01\x01", 2) + u32(0));
  scripted b2("RFB 003.008\n\x01");
  vncBridgeHandshake(b2, none, "pw");
  EXPECT_EQ(none.out, "RFB 003.008\n\x01");
}

TEST(DesktopBridge, HandshakeFailures) {
  struct {
    std::string server, browser, want;
  } cases[] = {
      {"", "", "read server version: unexpected EOF"},
      {"RFB 003.003\n", "", "VNC server version \"RFB 003.003\" is too old"},
      {"RFB 004.000\n", "", "the desktop is not a VNC server"},
      {"RFB 003.0x8\n", "", "the desktop is not a VNC server"},
      {std::string("RFB 003.008\n\0", 13) + u32(3) + "bye", "", "the VNC server refused: bye"},
      {std::string("RFB 003.008\n\0", 13), "", "the VNC server refused: no reason given"},
      {"RFB 003.008\n\x02\x05\x10", "", "the VNC server offers no security type this base speaks ([5 16])"},
      {"RFB 003.008\n\x01\x01" + u32(1) + u32(2) + "no", "", "the VNC server did not take the password: no"},
      {"RFB 003.008\n\x01\x01" + u32(0), "RFB 003.007\n", "the browser speaks \"RFB 003.007\", not RFB 3.8"},
      {"RFB 003.008\n\x01\x01" + u32(0), "RFB 003.008\n\x02", "the browser chose security type 2"},
      {"RFB 003.008\n\x01\x01" + u32(0), "RFB", "read browser version: unexpected EOF"},
  };
  for (auto& c : cases) {
    scripted server(c.server), browser(c.browser);
    EXPECT_EQ(kit::testing::ErrorOf([&] { vncBridgeHandshake(browser, server, "pw"); }), c.want) << c.want;
  }
  // A long reason is cut at 1024 bytes.
  scripted longReason("RFB 003.008\n\x01\x01" + u32(1) + u32(5000) + std::string(5000, 'r'));
  scripted browser("");
  EXPECT_EQ(kit::testing::ErrorOf([&] { vncBridgeHandshake(browser, longReason, "pw"); }),
            "the VNC server did not take the password: " + std::string(1024, 'r'));
}

}  // namespace
}  // namespace qorv::server
