#include "qorv-win/app/app.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "packages/kit/error.h"
#include "packages/kit/http/url.h"
#include "packages/kit/strings.h"
#include "packages/kit/task.h"
#include "packages/pageinfo/pageinfo.h"
#include "qorv-win/language.h"
#include "qorv-win/paths.h"
#include "qorv-win/system.h"

namespace qorvwin::app {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

bool isFile(const std::string& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::u8path(p), ec);
}

}  // namespace

std::string startPath(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a.starts_with("/") && !a.starts_with("//") && a.find(' ') == std::string::npos &&
        a.find('\\') == std::string::npos)
      return a;
  }
  return "/";
}

std::vector<std::string> takeOpenPath(const std::string& accountDir, std::chrono::system_clock::time_point now) {
  auto file = std::filesystem::u8path(Join({accountDir, "app-open-path"}));
  std::error_code ec;
  auto mtime = std::filesystem::last_write_time(file, ec);
  if (ec) return {};
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  bool read = in.good() || in.eof();
  std::filesystem::remove(file, ec);
  if (!read) return {};
  auto written = std::chrono::file_clock::to_sys(mtime);
  if (now - written > std::chrono::seconds(120)) return {};
  return {text.str()};
}

std::string external(const std::string& shown, const std::string& link) {
  kit::http::URL u;
  try {
    u = kit::http::ParseURL(link);
  } catch (const std::exception&) {
    return "";
  }
  if ((u.scheme != "http" && u.scheme != "https") || u.host.empty()) return "";
  try {
    auto s = kit::http::ParseURL(shown);
    if (!s.host.empty() && kit::EqualFold(s.host, u.host) && s.scheme == u.scheme) return "";
  } catch (const std::exception&) {
  }
  return u.scheme + "://" + u.host + u.target;
}

Placement place(int dpi, const window::Area& a) {
  Placement p;
  int ww = a.right - a.left, wh = a.bottom - a.top;
  p.width = 1280 * dpi / 96;
  p.height = 860 * dpi / 96;
  if (ww > 0 && ww < p.width) p.width = ww;
  if (wh > 0 && wh < p.height) p.height = wh;
  p.x = ww > 0 ? a.left + (ww - p.width) / 2 : a.left;
  p.y = wh > 0 ? a.top + (wh - p.height) / 2 : a.top;
  p.minWidth = std::min(p.width, 420 * dpi / 96);
  p.minHeight = std::min(p.height, 480 * dpi / 96);
  return p;
}

std::string waitingPage(const std::string& lang, const std::string& title, const std::string& text) {
  return "<!doctype html><html lang=\"" + escape(lang) +
         "\"><head><meta charset=\"utf-8\"><title>Quorvel</title><style>"
         "html,body{height:100%;margin:0;background:#fff}"
         "body{display:flex;align-items:center;justify-content:center;font-family:\"Segoe UI\",\"Malgun Gothic\","
         "system-ui,sans-serif;color:#222;overflow-wrap:break-word;word-break:keep-all}"
         "main{max-width:520px;padding:24px;text-align:center}h1{font-size:20px;font-weight:600}"
         "p{color:#666;line-height:1.6;white-space:pre-line}</style></head><body><main><h1>" +
         escape(title) + "</h1><p>" + escape(text) + "</p></main></body></html>";
}

std::string waiting(const std::string& lang, const std::string& titleKey, const std::string& textKey,
                    const std::vector<std::string>& pairs) {
  return waitingPage(lang, catalog().T(lang, titleKey), catalog().T(lang, textKey, pairs));
}

std::string notAnswering(const std::string& lang, const std::string& logPath, const std::string& error) {
  std::string text = catalog().T(lang,
                                 "It starts when you sign in to Windows. If this screen stays, run the Quorvel installer "
                                 "again, or send the log:\n{log}",
                                 {"log", logPath});
  bool missing = error.find("no such file") != std::string::npos || error.find("does not exist") != std::string::npos;
  if (!error.empty() && !missing) text += "\n\n" + error;
  return text;
}

std::string Env::language() {
  auto sys = NewSystem();
  std::vector<std::string> candidates;
  try {
    if (auto saved = sys->savedLanguage(); !saved.empty()) candidates.push_back(saved);
  } catch (const std::exception&) {
  }
  for (auto& l : sys->systemLanguages()) candidates.push_back(l);
  return i18n::Match(candidates);
}

Env environment() {
  Env e;
  e.accountDir = Join({env("LOCALAPPDATA"), "qorv"});
  e.systemRoot = systemRoot();
  for (const char* v : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"})
    if (auto d = env(v); !d.empty()) e.programFolders.push_back(d);
  return e;
}

void openInBrowser(Env& env, const std::string& address) {
  kit::IgnoreFailure("a browser that does not start is not reported", [&] {
    NewSystem()->start(Join({env.systemRoot, "System32", "rundll32.exe"}), {"url.dll,FileProtocolHandler", address});
  });
}

void watch(const kit::Context& ctx, window::Window& win, Env& env, Shown& shown, kit::Logger& log,
           const std::string& start, std::chrono::milliseconds every) {
  std::string pageFile = Join({env.accountDir, "page.json"});
  std::string logPath = Join({env.accountDir, "logs", "qorv-base.log"});
  std::string address, next = start, lastText;
  int failures = 0;
  auto clock = std::chrono::steady_clock::now();
  while (!ctx.Done()) {
    std::string found, error;
    try {
      found = pageinfo::Find(ctx, pageFile);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (ctx.Done()) return;
    if (!found.empty()) {
      if (found != address) {
        log.Printf("showing qorv-base's page at {}", found);
        shown.Set(found);
        std::string target = found + next;
        win.Dispatch([&win, target] { win.Navigate(target); });
        next = "/";
        address = found;
        lastText.clear();
      }
      failures = 0;
    } else if (!address.empty()) {
      if (++failures >= 3) {
        shown.Set("");
        std::string page = waiting(env.language(), "qorv-base is restarting", "Quorvel will be back in a moment.");
        win.Dispatch([&win, page] { win.SetHTML(page); });
        address.clear();
        clock = std::chrono::steady_clock::now();
      }
    } else if (std::chrono::steady_clock::now() - clock > std::chrono::seconds(30)) {
      std::string lang = env.language();
      std::string text = notAnswering(lang, logPath, error);
      if (text != lastText) {
        log.Printf("qorv-base is not answering: {}", error);
        std::string page = waitingPage(lang, catalog().T(lang, "qorv-base is not answering"), text);
        win.Dispatch([&win, page] { win.SetHTML(page); });
        lastText = text;
      }
    }
    win.Dispatch([] {});
    if (!ctx.Sleep(every)) return;
  }
}

void openElsewhere(Env& env, kit::Logger& log, const std::string& start, const std::string& reason) {
  log.Printf("no app window, opening {} outside it: {}", start, reason);
  std::string lang = env.language();
  window::MessageBox(nullptr,
                     catalog().T(lang,
                                 "The Quorvel window needs Microsoft Edge WebView2 Runtime and could not use it, so "
                                 "Quorvel opens in a browser instead. Install or repair WebView2 Runtime, then open "
                                 "Quorvel again.\n\n{reason}",
                                 {"reason", reason}),
                     "Quorvel", 0x10040);
  std::string pageFile = Join({env.accountDir, "page.json"});
  std::string found, error;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    try {
      found = pageinfo::Find(kit::Context::Background(), pageFile);
      break;
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (std::chrono::steady_clock::now() >= end) break;
    kit::Context::Background().Sleep(std::chrono::seconds(1));
  }
  if (found.empty()) {
    log.Printf("qorv-base is not answering, so no browser is opened: {}", error);
    window::MessageBox(nullptr,
                       catalog().T(lang, "qorv-base is not answering") + "\n\n" +
                           notAnswering(lang, Join({env.accountDir, "logs", "qorv-base.log"}), error),
                       "Quorvel", 0x10040);
    return;
  }
  std::string target = found + start;
  log.Printf("browser: {}", target);
  for (const auto& folder : env.programFolders) {
    std::string edge = Join({folder, "Microsoft", "Edge", "Application", "msedge.exe"});
    if (!isFile(edge)) continue;
    try {
      NewSystem()->start(edge, {"--app=" + target});
      return;
    } catch (const std::exception&) {
    }
  }
  openInBrowser(env, target);
}

}  // namespace qorvwin::app
