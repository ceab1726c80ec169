// The system layer on Windows: the registry, elevation, the Windows tools, processes, the page
// probe through WinHTTP and the page proof through CNG.
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <winhttp.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "qorv-win/files.h"
#include "qorv-win/paths.h"
#include "qorv-win/system.h"
#include "qorv-win/tasks.h"
#include "qorv-win/wide.h"

namespace qorvwin {
namespace {

using win32::utf8;
using win32::wide;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

kit::Error lastError(const std::string& what, DWORD code = GetLastError()) {
  return kit::Error(what + ": " + win32::errorText(code), code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                                                              ? kit::ErrorKind::NotFound
                                                              : kit::ErrorKind::None);
}

std::string knownFolder(REFKNOWNFOLDERID id) {
  PWSTR p = nullptr;
  std::string out;
  if (SHGetKnownFolderPath(id, 0, nullptr, &p) == S_OK) out = utf8(p);
  if (p) CoTaskMemFree(p);
  return out;
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE x) : h(x == INVALID_HANDLE_VALUE ? nullptr : x) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) CloseHandle(h);
  }
};

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

std::vector<BYTE> tokenInfo(HANDLE token, TOKEN_INFORMATION_CLASS c) {
  DWORD n = 0;
  GetTokenInformation(token, c, nullptr, 0, &n);
  std::vector<BYTE> buf(n ? n : 1);
  if (!GetTokenInformation(token, c, buf.data(), n, &n)) return {};
  return buf;
}

std::vector<BYTE> ownSid() {
  HANDLE t;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t)) return {};
  Handle token(t);
  return tokenInfo(t, TokenUser);
}

// Starts a program with an exact command line; the process handle when wait is wanted.
void create(const std::string& program, const std::string& commandLine, bool hidden, const wchar_t* environment,
            PROCESS_INFORMATION& pi, STARTUPINFOW& si, bool inherit) {
  auto app = wide(program);
  auto cmd = wide(commandLine);
  if (hidden) {
    si.dwFlags |= STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  DWORD flags = (hidden ? CREATE_NO_WINDOW : 0) | (environment ? CREATE_UNICODE_ENVIRONMENT : 0);
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, inherit, flags, const_cast<wchar_t*>(environment),
                      nullptr, &si, &pi)) {
    throw lastError("exec: " + program);
  }
}

void startDetached(const std::string& program, const std::string& commandLine, bool hidden = false,
                   const wchar_t* environment = nullptr) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  create(program, commandLine, hidden, environment, pi, si, false);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

std::string commandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string c = quoteArg(program);
  for (const auto& a : args) c += " " + quoteArg(a);
  return c;
}

struct Answer {
  DWORD status = 0;
  std::string body;
};

// One GET on loopback with a limit for the whole exchange; no proxy, no redirects.
Answer httpGet(const std::string& url, int timeoutMs, size_t limit) {
  auto w = wide(url);
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  wchar_t host[256], path[2048];
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  wchar_t extra[2048];
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = 2048;
  if (!WinHttpCrackUrl(w.c_str(), 0, 0, &parts)) throw lastError("parse " + url);
  struct Http {
    HINTERNET h;
    ~Http() {
      if (h) WinHttpCloseHandle(h);
    }
  };
  Http session{WinHttpOpen(L"Quorvel", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
  if (!session.h) throw lastError("Get " + url);
  WinHttpSetTimeouts(session.h, timeoutMs, timeoutMs, timeoutMs, timeoutMs);
  Http conn{WinHttpConnect(session.h, std::wstring(host, parts.dwHostNameLength).c_str(), parts.nPort, 0)};
  if (!conn.h) throw lastError("Get " + url);
  std::wstring target = std::wstring(path, parts.dwUrlPathLength) + std::wstring(extra, parts.dwExtraInfoLength);
  Http req{WinHttpOpenRequest(conn.h, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0)};
  if (!req.h) throw lastError("Get " + url);
  DWORD noRedirect = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &noRedirect, sizeof noRedirect);
  if (!WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(req.h, nullptr)) {
    throw lastError("Get " + url);
  }
  Answer a;
  DWORD size = sizeof a.status;
  WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &a.status, &size, WINHTTP_NO_HEADER_INDEX);
  char buf[4096];
  while (a.body.size() < limit) {
    DWORD got = 0;
    if (!WinHttpReadData(req.h, buf, static_cast<DWORD>(std::min(sizeof buf, limit - a.body.size())), &got)) {
      throw lastError("read " + url);
    }
    if (got == 0) break;
    a.body.append(buf, got);
  }
  return a;
}

std::string hex(const std::string& raw) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string hmacSHA256(const std::string& key, const std::string& message) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) != 0) {
    throw kit::Error("HMAC-SHA-256 is not available");
  }
  BCRYPT_HASH_HANDLE h = nullptr;
  std::string out(32, '\0');
  bool ok = BCryptCreateHash(alg, &h, nullptr, 0, (PUCHAR)key.data(), static_cast<ULONG>(key.size()), 0) == 0 &&
            BCryptHashData(h, (PUCHAR)message.data(), static_cast<ULONG>(message.size()), 0) == 0 &&
            BCryptFinishHash(h, (PUCHAR)out.data(), 32, 0) == 0;
  if (h) BCryptDestroyHash(h);
  BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) throw kit::Error("HMAC-SHA-256 failed");
  return out;
}

// The member of an object by name, matched without regard to case as the base's reader does.
std::string member(const boost::json::object& o, std::string_view name) {
  for (const auto& m : o) {
    if (m.key().size() != name.size() || !m.value().is_string()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size(); i++) same = same && std::tolower(m.key()[i]) == std::tolower(name[i]);
    if (same) return std::string(m.value().get_string());
  }
  return "";
}

constexpr std::string_view kNotAnswering = "qorv-base is not answering at the address it gave";

// The page's address once the daemon behind the page file proves that it holds the file's key.
std::string findPage(const std::string& pageFile) {
  auto text = readFile(pageFile);
  boost::json::object o;
  try {
    o = boost::json::parse(text).as_object();
  } catch (const std::exception& e) {
    throw kit::Error(pageFile + ": " + e.what());
  }
  auto url = member(o, "url"), key = member(o, "key"), error = member(o, "error");
  if (!error.empty()) throw kit::Error(error);
  bool loopback = url.starts_with("http://127.") || url.starts_with("http://localhost:") || url.starts_with("http://[::1]:");
  if (!loopback || key.empty() || url.find('/', 7) != std::string::npos) throw kit::Error(std::string(kNotAnswering));
  std::string challenge(32, '\0');
  if (BCryptGenRandom(nullptr, (PUCHAR)challenge.data(), 32, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    throw kit::Error("random bytes are not available");
  }
  std::string proof;
  try {
    auto a = httpGet(url + "/v1/instance?challenge=" + hex(challenge), 1500, 4096);
    if (a.status == 200) {
      boost::json::parser p;
      boost::json::error_code ec;
      p.write_some(a.body.data(), a.body.size(), ec);
      if (!ec) {
        auto v = p.release();
        if (auto* m = v.is_object() ? v.as_object().if_contains("proof") : nullptr; m && m->is_string()) {
          proof = std::string(m->get_string());
        }
      }
    }
  } catch (const std::exception&) {
    throw kit::Error(std::string(kNotAnswering));
  }
  std::string label("quorvel-page-1\0", 15);
  if (proof.empty() || proof != hex(hmacSHA256(key, label + challenge))) throw kit::Error(std::string(kNotAnswering));
  return url;
}

class WindowsSystem : public System {
 public:
  std::string appData() override {
    auto a = env("APPDATA");
    return a.empty() ? knownFolder(FOLDERID_RoamingAppData) : a;
  }
  std::string localAppData() override {
    auto a = env("LOCALAPPDATA");
    return a.empty() ? knownFolder(FOLDERID_LocalAppData) : a;
  }
  std::string desktopDir() override { return knownFolder(FOLDERID_Desktop); }

  void check() override {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    auto fn = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (!fn || fn(&v) != 0) return;
    if (v.dwMajorVersion > 10 || (v.dwMajorVersion == 10 && v.dwBuildNumber >= 17134)) return;
    throw kit::Error("Quorvel needs Windows 10 version 1803 or later (this is " + std::to_string(v.dwMajorVersion) + "." +
                     std::to_string(v.dwMinorVersion) + " build " + std::to_string(v.dwBuildNumber) + ")");
  }

  std::string user() override {
    auto info = ownSid();
    if (info.empty()) throw lastError("user: the process token");
    auto* tu = reinterpret_cast<TOKEN_USER*>(info.data());
    wchar_t name[256], domain[256];
    DWORD nn = 256, dn = 256;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, tu->User.Sid, name, &nn, domain, &dn, &use)) throw lastError("user: account lookup");
    return utf8(domain) + "\\" + utf8(name);
  }

  bool elevated() override {
    HANDLE t;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t)) return false;
    Handle token(t);
    TOKEN_ELEVATION e{};
    DWORD n = sizeof e;
    return GetTokenInformation(t, TokenElevation, &e, n, &n) && e.TokenIsElevated;
  }

  void elevate(const std::vector<std::string>& args) override {
    auto exe = wide(executable());
    auto params = wide(joinArgs(args));
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof sei;
    sei.lpVerb = L"runas";
    sei.lpFile = exe.c_str();
    sei.lpParameters = params.c_str();
    sei.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&sei)) {
      throw kit::Error("administrator rights were not given (" + win32::errorText(GetLastError()) +
                       "); run it again without --at-boot to start Quorvel at sign-in instead");
    }
  }

  std::string executable() override {
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) throw lastError("the program's path");
    buf.resize(n);
    Handle f(CreateFileW(buf.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!f.h) return utf8(buf);
    std::wstring final(32768, L'\0');
    DWORD m = GetFinalPathNameByHandleW(f.h, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    if (m == 0 || m >= final.size()) return utf8(buf);
    final.resize(m);
    if (final.starts_with(L"\\\\?\\UNC\\")) final = L"\\\\" + final.substr(8);
    else if (final.starts_with(L"\\\\?\\")) final = final.substr(4);
    return utf8(final);
  }

  Installed installed() override {
    Key k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(kUninstallKey).c_str(), 0, KEY_READ, &k.h) != ERROR_SUCCESS) return {};
    return {readString(k.h, L"InstallLocation"), readString(k.h, L"DisplayVersion"), readDword(k.h, L"QuorvelAtBoot") == 1};
  }

  void setUninstallEntry(const UninstallEntry& e) override {
    Key k;
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, wide(kUninstallKey).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k.h, nullptr);
    if (rc != ERROR_SUCCESS) throw lastError("create the Apps entry", static_cast<DWORD>(rc));
    for (auto [name, v] : {std::pair{L"DisplayName", &e.DisplayName}, {L"DisplayVersion", &e.DisplayVersion},
                           {L"Publisher", &e.Publisher}, {L"InstallLocation", &e.InstallLocation},
                           {L"UninstallString", &e.UninstallString}, {L"DisplayIcon", &e.DisplayIcon}}) {
      auto w = wide(*v);
      rc = RegSetValueExW(k.h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                          static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
      if (rc != ERROR_SUCCESS) throw lastError("write " + utf8(name), static_cast<DWORD>(rc));
    }
    for (auto [name, v] : {std::pair{L"NoModify", DWORD(1)}, {L"NoRepair", DWORD(1)}, {L"EstimatedSize", DWORD(e.EstimatedSizeKB)},
                           {L"QuorvelAtBoot", DWORD(e.AtBoot ? 1 : 0)}}) {
      rc = RegSetValueExW(k.h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
      if (rc != ERROR_SUCCESS) throw lastError("write " + utf8(name), static_cast<DWORD>(rc));
    }
  }

  void removeUninstallEntry() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, wide(kSettingsKey).c_str());
    LONG rc = RegDeleteTreeW(HKEY_CURRENT_USER, wide(kUninstallKey).c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) throw lastError("remove the Apps entry", static_cast<DWORD>(rc));
  }

  std::string savedLanguage() override {
    Key k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(kSettingsKey).c_str(), 0, KEY_READ, &k.h) != ERROR_SUCCESS) return "";
    return readString(k.h, L"Language");
  }

  void saveLanguage(const std::string& tag) override {
    Key k;
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, wide(kSettingsKey).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k.h, nullptr);
    if (rc != ERROR_SUCCESS) throw lastError("open the language setting", static_cast<DWORD>(rc));
    if (tag.empty()) {
      rc = RegDeleteValueW(k.h, L"Language");
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) throw lastError("remove the language", static_cast<DWORD>(rc));
      return;
    }
    auto w = wide(tag);
    rc = RegSetValueExW(k.h, L"Language", 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                        static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) throw lastError("save the language", static_cast<DWORD>(rc));
  }

  std::vector<std::string> systemLanguages() override {
    ULONG count = 0, size = 0;
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size)) return {};
    std::wstring buf(size, L'\0');
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buf.data(), &size)) return {};
    std::vector<std::string> out;
    for (size_t at = 0; at < buf.size() && buf[at];) {
      auto end = buf.find(L'\0', at);
      out.push_back(utf8(std::wstring_view(buf).substr(at, end - at)));
      at = end + 1;
    }
    return out;
  }

  std::string schtasks() override { return system32("schtasks.exe"); }
  std::string taskkill() override { return system32("taskkill.exe"); }
  std::string powershell() override { return system32("WindowsPowerShell\\v1.0\\powershell.exe"); }

  std::string run(const std::string& program, const std::vector<std::string>& args) override {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r, w;
    if (!CreatePipe(&r, &w, &sa, 0)) throw RunError(lastError("exec: " + program).what(), "");
    Handle read(r), write(w);
    SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    Handle null(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null.h;
    si.hStdOutput = w;
    si.hStdError = w;
    PROCESS_INFORMATION pi{};
    try {
      create(program, commandLine(program, args), true, nullptr, pi, si, true);
    } catch (const std::exception& e) {
      throw RunError(e.what(), "");
    }
    Handle process(pi.hProcess), thread(pi.hThread);
    CloseHandle(write.h);
    write.h = nullptr;
    std::string raw;
    char buf[8192];
    DWORD got;
    while (ReadFile(r, buf, sizeof buf, &got, nullptr) && got > 0) raw.append(buf, got);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    auto out = consoleText(raw);
    if (code != 0) throw RunError("exit status " + std::to_string(code), out);
    return out;
  }

  void start(const std::string& program, const std::vector<std::string>& args) override {
    startDetached(program, commandLine(program, args));
  }

  void startAsUser(const std::string& program) override {
    auto explorer = Join({systemRoot(), "explorer.exe"});
    startDetached(explorer, "\"" + explorer + "\" \"" + program + "\"");
  }

  void open(const std::string& address) override {
    if (elevated()) {
      auto explorer = Join({systemRoot(), "explorer.exe"});
      startDetached(explorer, commandLine(explorer, {address}));
    } else {
      auto rundll = system32("rundll32.exe");
      startDetached(rundll, commandLine(rundll, {"url.dll,FileProtocolHandler", address}));
    }
  }

  // The paths reach cmd through its environment and delayed expansion, which is not parsed
  // again, so no folder name (with %, &, ^ or quotes) can expand or end the command.
  void removeLater(const std::string& folder) override {
    auto cmd = system32("cmd.exe");
    std::wstring block;
    if (wchar_t* e = GetEnvironmentStringsW()) {
      for (wchar_t* p = e; *p; p += wcslen(p) + 1) {
        std::wstring_view v(p);
        if (v.starts_with(L"QORV_REMOVE_")) continue;
        block += v;
        block += L'\0';
      }
      FreeEnvironmentStringsW(e);
    }
    block += L"QORV_REMOVE_FILE=" + wide(Join({folder, "Quorvel-remove.exe"})) + L'\0';
    block += L"QORV_REMOVE_DIR=" + wide(folder) + L'\0';
    block += L'\0';
    startDetached(cmd,
                  "cmd.exe /v:on /c for /l %i in (1,1,150) do @(ping -n 3 127.0.0.1 >nul & del /f /q \"!QORV_REMOVE_FILE!\" "
                  "2>nul & if not exist \"!QORV_REMOVE_FILE!\" (rmdir \"!QORV_REMOVE_DIR!\" 2>nul & exit))",
                  true, block.c_str());
  }

  std::vector<int64_t> processes(const std::string& folder, const std::string& image) override {
    std::vector<int64_t> out;
    auto want = Join({folder, image});
    auto mine = ownSid();
    if (mine.empty()) return out;
    PSID me = reinterpret_cast<TOKEN_USER*>(mine.data())->User.Sid;
    Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap.h) return out;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap.h, &e); ok; ok = Process32NextW(snap.h, &e)) {
      if (!samePath(utf8(e.szExeFile), image) || e.th32ProcessID == GetCurrentProcessId()) continue;
      Handle p(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID));
      if (!p.h) continue;
      wchar_t path[32768];
      DWORD n = 32768;
      if (!QueryFullProcessImageNameW(p.h, 0, path, &n) || !samePath(utf8(std::wstring_view(path, n)), want)) continue;
      HANDLE t;
      if (!OpenProcessToken(p.h, TOKEN_QUERY, &t)) continue;
      Handle token(t);
      auto theirs = tokenInfo(t, TokenUser);
      if (theirs.empty() || !EqualSid(me, reinterpret_cast<TOKEN_USER*>(theirs.data())->User.Sid)) continue;
      out.push_back(e.th32ProcessID);
    }
    return out;
  }

  std::string waitPage(const std::string& pageFile, std::chrono::milliseconds limit) override {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::exception_ptr last;
    for (;;) {
      try {
        return findPage(pageFile);
      } catch (const std::exception&) {
        if (!(last && std::chrono::steady_clock::now() >= deadline)) last = std::current_exception();
      }
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) std::rethrow_exception(last);
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::seconds(1), deadline - now));
      if (std::chrono::steady_clock::now() >= deadline) std::rethrow_exception(last);
    }
  }

  bool signInNeeded(const std::string& page) override {
    try {
      return loginMissing(httpGet(page + "/v1/session", 3000, 4096).body);
    } catch (const std::exception&) {
      return false;
    }
  }

 private:
  static std::string readString(HKEY k, const wchar_t* name) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(k, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return "";
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS) return "";
    buf.resize(wcsnlen(buf.c_str(), buf.size()));
    return utf8(buf);
  }
  static DWORD readDword(HKEY k, const wchar_t* name) {
    DWORD type = 0, v = 0, size = sizeof v;
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS || type != REG_DWORD) {
      return 0;
    }
    return v;
  }
};

}  // namespace

std::string consoleText(std::string_view raw) {
  if (raw.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, raw.data(), static_cast<int>(raw.size()), nullptr, 0);
  if (n > 0) return std::string(raw);
  n = MultiByteToWideChar(GetOEMCP(), 0, raw.data(), static_cast<int>(raw.size()), nullptr, 0);
  if (n <= 0) return std::string(raw);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(GetOEMCP(), 0, raw.data(), static_cast<int>(raw.size()), w.data(), n);
  return utf8(w);
}

std::unique_ptr<System> NewSystem() { return std::make_unique<WindowsSystem>(); }

namespace win32 {
namespace {

// The parent's console is borrowed: its output code page goes back as it was however we end.
UINT parentOutputCP = 0;

void restoreOutputCP() {
  if (parentOutputCP) SetConsoleOutputCP(parentOutputCP);
}

BOOL WINAPI onConsoleEnd(DWORD) {
  restoreOutputCP();
  return FALSE;
}

}  // namespace

void attachConsole() {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  FILE* f;
  if (HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      out != INVALID_HANDLE_VALUE) {
    CloseHandle(out);
    if (_wfreopen_s(&f, L"CONOUT$", L"w", stdout) == 0) setvbuf(stdout, nullptr, _IONBF, 0);
    if (_wfreopen_s(&f, L"CONOUT$", L"w", stderr) == 0) setvbuf(stderr, nullptr, _IONBF, 0);
  }
  if (HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      in != INVALID_HANDLE_VALUE) {
    CloseHandle(in);
    _wfreopen_s(&f, L"CONIN$", L"r", stdin);
  }
  parentOutputCP = GetConsoleOutputCP();
  std::atexit(restoreOutputCP);
  SetConsoleCtrlHandler(onConsoleEnd, TRUE);
  SetConsoleOutputCP(CP_UTF8);
}

}  // namespace win32
}  // namespace qorvwin
