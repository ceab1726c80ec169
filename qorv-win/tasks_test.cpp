#include "qorv-win/tasks.h"

#include <gtest/gtest.h>

#include "qorv-win/paths.h"

namespace qorvwin {
namespace {

// The document as text: the byte-order mark checked and dropped, UTF-16 read back.
std::string decoded(const std::string& doc) {
  EXPECT_EQ(doc.substr(0, 2), "\xFF\xFE");
  std::string out;
  for (size_t i = 2; i + 1 < doc.size(); i += 2) {
    unsigned u = static_cast<unsigned char>(doc[i]) | static_cast<unsigned char>(doc[i + 1]) << 8;
    EXPECT_LT(u, 0x80u) << "a non-ASCII code unit at " << i;
    out += static_cast<char>(u);
  }
  return out;
}

const char* kSignIn =
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
    "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
    "  <RegistrationInfo>\r\n"
    "    <Author>Quorvel</Author>\r\n"
    "    <Description>vantrel, which runs the Quorvel bots&#39; agents</Description>\r\n"
    "  </RegistrationInfo>\r\n"
    "  <Triggers>\r\n"
    "    <LogonTrigger>\r\n"
    "      <Enabled>true</Enabled>\r\n"
    "      <UserId>PC\\ada</UserId>\r\n"
    "    </LogonTrigger>\r\n"
    "@BOOT@"
    "  </Triggers>\r\n"
    "  <Principals>\r\n"
    "    <Principal id=\"Author\">\r\n"
    "      <UserId>PC\\ada</UserId>\r\n"
    "      <LogonType>@LOGON@</LogonType>\r\n"
    "      <RunLevel>LeastPrivilege</RunLevel>\r\n"
    "    </Principal>\r\n"
    "  </Principals>\r\n"
    "  <Settings>\r\n"
    "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\r\n"
    "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\r\n"
    "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\r\n"
    "    <AllowHardTerminate>true</AllowHardTerminate>\r\n"
    "    <StartWhenAvailable>true</StartWhenAvailable>\r\n"
    "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\r\n"
    "    <IdleSettings>\r\n"
    "      <StopOnIdleEnd>false</StopOnIdleEnd>\r\n"
    "      <RestartOnIdle>false</RestartOnIdle>\r\n"
    "    </IdleSettings>\r\n"
    "    <AllowStartOnDemand>true</AllowStartOnDemand>\r\n"
    "    <Enabled>true</Enabled>\r\n"
    "    <Hidden>false</Hidden>\r\n"
    "    <RunOnlyIfIdle>false</RunOnlyIfIdle>\r\n"
    "    <WakeToRun>false</WakeToRun>\r\n"
    "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\r\n"
    "    <Priority>4</Priority>\r\n"
    "    <RestartOnFailure>\r\n"
    "      <Interval>PT1M</Interval>\r\n"
    "      <Count>999</Count>\r\n"
    "    </RestartOnFailure>\r\n"
    "  </Settings>\r\n"
    "  <Actions Context=\"Author\">\r\n"
    "    <Exec>\r\n"
    "      <Command>C:\\Apps\\Q &amp; R\\Quorvel-run.exe</Command>\r\n"
    "      <Arguments>--log C:\\l\\vantrel.log &#34;C:\\Apps\\Q &amp; R\\vantrel.exe&#34; daemon</Arguments>\r\n"
    "      <WorkingDirectory>C:\\Apps\\Q &amp; R</WorkingDirectory>\r\n"
    "    </Exec>\r\n"
    "  </Actions>\r\n"
    "</Task>\r\n";

std::string golden(bool boot) {
  std::string s = kSignIn;
  auto put = [&](const std::string& k, const std::string& v) { s.replace(s.find(k), k.size(), v); };
  put("@BOOT@", boot ? "    <BootTrigger>\r\n      <Enabled>true</Enabled>\r\n    </BootTrigger>\r\n" : "");
  put("@LOGON@", boot ? "S4U" : "InteractiveToken");
  return s;
}

TEST(TaskXML, GoldenBytes) {
  for (bool boot : {false, true}) {
    auto doc = taskXML("vantrel, which runs the Quorvel bots' agents", "C:\\Apps\\Q & R\\Quorvel-run.exe",
                       "--log C:\\l\\vantrel.log \"C:\\Apps\\Q & R\\vantrel.exe\" daemon", "C:\\Apps\\Q & R", "PC\\ada", boot);
    EXPECT_EQ(decoded(doc), golden(boot)) << "at boot: " << boot;
    auto text = decoded(doc);
    for (size_t i = 0; i < text.size(); i++) {
      if (text[i] == '\n') {
        ASSERT_EQ(text[i - 1], '\r') << "a bare line feed at " << i;
      }
    }
  }
}

TEST(TaskXML, EscapesAndEncodes) {
  auto doc = taskXML("<a>\t\n\r\x01'\"", "", "", "", "\xED\x95\x9C\xF0\x9F\x98\x80\xFF", false);
  // The description and the account as UTF-16 code units.
  auto has = [&](const std::string& utf16) { return doc.find(utf16) != std::string::npos; };
  EXPECT_TRUE(has(utf16le("&lt;a&gt;&#x9;&#xA;&#xD;\xEF\xBF\xBD&#39;&#34;")));
  EXPECT_TRUE(has(std::string("\x5C\xD5\x3D\xD8\x00\xDE\xFD\xFF", 8)));  // 한, U+1F600 as a pair, U+FFFD
}

TEST(QuoteArg, Table) {
  struct Case { std::string in, want; };
  for (const auto& c : std::vector<Case>{
           {"plain", "plain"},
           {"", "\"\""},
           {"C:\\My Files\\", "\"C:\\My Files\\\\\""},
           {"a\"b", "\"a\\\"b\""},
           {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
           {"tab\there", "\"tab\there\""},
           {"C:\\x\\y", "C:\\x\\y"},
           {"100% & ^ done", "\"100% & ^ done\""},
       }) {
    EXPECT_EQ(quoteArg(c.in), c.want) << c.in;
  }
}

TEST(Tasks, Arguments) {
  auto r = runnerTask(Join({"/opt/Q"}), Join({"/l"}));
  EXPECT_EQ(r.arguments, "--log /l/vantrel.log /opt/Q/vantrel.exe daemon");
  auto b = baseTask("/opt/My Q", "/l");
  EXPECT_EQ(b.arguments, "\"/opt/My Q/qorv-base.exe\" daemon --log /l/qorv-base.log");
  auto d = desktopTask("/q", "/my logs");
  EXPECT_EQ(d.arguments, "--log \"/my logs/desktop.log\" /q/qorv-win-desktop.exe serve");
  EXPECT_EQ(d.name, "\\Quorvel\\desktop");
}

}  // namespace
}  // namespace qorvwin
