// The parts of the install that touch the person's desktop: shortcuts and opening the page.
#include <cctype>

#include "qorv-win/engine.h"
#include "qorv-win/files.h"
#include "packages/kit/strings.h"
#include "qorv-win/paths.h"

namespace qorvwin {
namespace {

// A PowerShell string in single quotes: nothing inside expands, and every kind of single quote
// is doubled.
std::string psQuote(std::string_view s) {
  std::string out = "'";
  for (size_t i = 0; i < s.size(); i++) {
    out += s[i];
    if (s[i] == '\'') {
      out += '\'';
    } else if (s.substr(i).starts_with("\xE2\x80") && i + 2 < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[i + 2]);
      if (c >= 0x98 && c <= 0x9B) {  // U+2018 to U+201B
        auto q = s.substr(i, 3);
        out += s.substr(i + 1, 2);
        out += q;
        i += 2;
      }
    }
  }
  return out + "'";
}

}  // namespace

std::string shortcutScript(const std::string& link, const std::string& target, const std::string& workDir,
                           const std::string& icon) {
  return "$ErrorActionPreference = 'Stop'; $s = (New-Object -ComObject WScript.Shell).CreateShortcut(" + psQuote(link) +
         "); $s.TargetPath = " + psQuote(target) + "; $s.WorkingDirectory = " + psQuote(workDir) +
         "; $s.IconLocation = " + psQuote(icon + ",0") + "; $s.Description = 'Quorvel'; $s.Save()";
}

void Installer::makeShortcut(const std::string& link, const std::string& target, const std::string& icon) {
  auto script = shortcutScript(link, target, DirOf(target), icon);
  makeDirs(DirOf(link), 0755);
  try {
    sys->run(sys->powershell(), {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script});
  } catch (const RunError& e) {
    throw kit::Error(std::string(e.what()) + " " + std::string(kit::TrimSpace(e.output())));
  }
}

void writeShortcut(const std::string& path, const std::string& address, const std::string& icon) {
  makeDirs(DirOf(path), 0755);
  writeFile(path, "[InternetShortcut]\r\nURL=" + address + "\r\nIconFile=" + icon + "\r\nIconIndex=0\r\n", 0644);
}

std::string fileURL(std::string_view windowsPath) {
  std::string p(windowsPath);
  for (auto& c : p) c = c == '\\' ? '/' : c;
  if (p.empty() || p[0] != '/') p = "/" + p;
  std::string out = "file://";
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : p) {
    // What a URL path keeps as it is; everything else is escaped.
    bool keep = std::isalnum(c) || std::string_view("-._~$&+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void Installer::openPage(const std::string& address) {
  auto app = Join({installDir(), "Quorvel.exe"});
  auto page = result.page();
  std::string path = address.starts_with(page) ? address.substr(page.size()) : address;
  if (path == "/") path.clear();
  bool up = sys->elevated();
  std::exception_ptr failed;
  if (!fileExists(app)) {
    try {
      throwFS("stat", app, std::make_error_code(std::errc::no_such_file_or_directory));
    } catch (...) {
      failed = std::current_exception();
    }
  } else {
    try {
      if (up) {
        if (!path.empty()) {
          try {
            makeDirs(stateDir(), 0700);
            writeFile(Join({stateDir(), "app-open-path"}), path, 0600);
          } catch (const std::exception& e) {
            note("could not tell the app to open {}: {}", path, e.what());
          }
        }
        sys->startAsUser(app);
      } else {
        sys->start(app, path.empty() ? std::vector<std::string>{} : std::vector<std::string>{path});
      }
    } catch (...) {
      failed = std::current_exception();
    }
  }
  if (!failed) {
    note("started {} (administrator copy: {})", app, up ? "true" : "false");
    return;
  }
  if (result.PageUp) {
    note("the Quorvel app did not start, so the browser opens {}: {}", address, errorText(failed));
    sys->open(address);
    return;
  }
  note("the Quorvel app did not start and the page did not answer, so nothing is opened: {}", errorText(failed));
  std::rethrow_exception(failed);
}

}  // namespace qorvwin
