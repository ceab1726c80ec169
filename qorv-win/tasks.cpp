#include "qorv-win/tasks.h"

#include "qorv-win/paths.h"

namespace qorvwin {
namespace {

// Decodes one UTF-8 sequence at s[i]; U+FFFD (advancing one byte) for an invalid one.
char32_t decode(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    i++;
    return c;
  }
  int n = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  if (n < 0) {
    i++;
    return 0xFFFD;
  }
  char32_t r = c & (0x3F >> n);
  for (int k = 1; k <= n; k++) {
    if (i + k >= s.size() || (b(i + k) & 0xC0) != 0x80) {
      i++;
      return 0xFFFD;
    }
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
  if (r < minimum[n] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    i++;
    return 0xFFFD;
  }
  i += n + 1;
  return r;
}

void appendUTF8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool xmlChar(char32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

std::string escape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    char32_t r = decode(s, i);
    switch (r) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default: appendUTF8(out, xmlChar(r) ? r : 0xFFFD);
    }
  }
  return out;
}

}  // namespace

std::string utf16le(std::string_view s) {
  std::string out;
  auto put = [&](char16_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < s.size();) {
    char32_t r = decode(s, i);
    if (r >= 0x10000) {
      r -= 0x10000;
      put(static_cast<char16_t>(0xD800 | (r >> 10)));
      put(static_cast<char16_t>(0xDC00 | (r & 0x3FF)));
    } else {
      put(static_cast<char16_t>(r));
    }
  }
  return out;
}

std::string taskXML(std::string_view description, std::string_view command, std::string_view arguments,
                    std::string_view workingDir, std::string_view account, bool atBoot) {
  std::string t;
  auto line = [&](int level, std::string_view text) {
    t.append(static_cast<size_t>(level) * 2, ' ');
    t += text;
    t += '\n';
  };
  auto elem = [&](int level, std::string_view name, std::string_view value) {
    line(level, "<" + std::string(name) + ">" + escape(value) + "</" + std::string(name) + ">");
  };
  line(0, R"(<?xml version="1.0" encoding="UTF-16"?>)");
  line(0, R"(<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">)");
  line(1, "<RegistrationInfo>");
  elem(2, "Author", "Quorvel");
  elem(2, "Description", description);
  line(1, "</RegistrationInfo>");
  line(1, "<Triggers>");
  line(2, "<LogonTrigger>");
  elem(3, "Enabled", "true");
  elem(3, "UserId", account);
  line(2, "</LogonTrigger>");
  if (atBoot) {
    line(2, "<BootTrigger>");
    elem(3, "Enabled", "true");
    line(2, "</BootTrigger>");
  }
  line(1, "</Triggers>");
  line(1, "<Principals>");
  line(2, R"(<Principal id="Author">)");
  elem(3, "UserId", account);
  elem(3, "LogonType", atBoot ? "S4U" : "InteractiveToken");
  elem(3, "RunLevel", "LeastPrivilege");
  line(2, "</Principal>");
  line(1, "</Principals>");
  line(1, "<Settings>");
  elem(2, "MultipleInstancesPolicy", "IgnoreNew");
  elem(2, "DisallowStartIfOnBatteries", "false");
  elem(2, "StopIfGoingOnBatteries", "false");
  elem(2, "AllowHardTerminate", "true");
  elem(2, "StartWhenAvailable", "true");
  elem(2, "RunOnlyIfNetworkAvailable", "false");
  line(2, "<IdleSettings>");
  elem(3, "StopOnIdleEnd", "false");
  elem(3, "RestartOnIdle", "false");
  line(2, "</IdleSettings>");
  elem(2, "AllowStartOnDemand", "true");
  elem(2, "Enabled", "true");
  elem(2, "Hidden", "false");
  elem(2, "RunOnlyIfIdle", "false");
  elem(2, "WakeToRun", "false");
  elem(2, "ExecutionTimeLimit", "PT0S");
  elem(2, "Priority", "4");
  line(2, "<RestartOnFailure>");
  elem(3, "Interval", "PT1M");
  elem(3, "Count", "999");
  line(2, "</RestartOnFailure>");
  line(1, "</Settings>");
  line(1, R"(<Actions Context="Author">)");
  line(2, "<Exec>");
  elem(3, "Command", command);
  elem(3, "Arguments", arguments);
  elem(3, "WorkingDirectory", workingDir);
  line(2, "</Exec>");
  line(1, "</Actions>");
  line(0, "</Task>");
  std::string crlf;
  for (char c : t) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return "\xFF\xFE" + utf16le(crlf);
}

std::string joinArgs(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += quoteArg(a);
  }
  return out;
}

TaskDef runnerTask(const std::string& folder, const std::string& logs) {
  return {std::string(kRunnerTask), "vantrel, which runs the Quorvel bots' agents",
          "--log " + quoteArg(Join({logs, "vantrel.log"})) + " " + quoteArg(Join({folder, "vantrel.exe"})) + " daemon"};
}

TaskDef baseTask(const std::string& folder, const std::string& logs) {
  return {std::string(kBaseTask), "qorv-base, the Quorvel crew and its page",
          quoteArg(Join({folder, "qorv-base.exe"})) + " daemon --log " + quoteArg(Join({logs, "qorv-base.log"}))};
}

TaskDef desktopTask(const std::string& folder, const std::string& logs) {
  return {std::string(kDesktopTask), "The Quorvel bots' screen tools, in your signed-in session",
          "--log " + quoteArg(Join({logs, "desktop.log"})) + " " + quoteArg(Join({folder, "qorv-win-desktop.exe"})) +
              " serve"};
}

}  // namespace qorvwin
