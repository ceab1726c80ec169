// Child processes on Windows: CreateProcessW, each child and what it starts in a job object
// (the process group's counterpart), standard streams over overlapped pipes so that a blocked
// read can be cancelled.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstring>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/os/system.h"
#include "packages/kit/os/win.h"
#include "packages/kit/proc/lookup.h"
#include "packages/kit/proc/process.h"
#include "packages/kit/proc/start.h"
#include "packages/kit/strings.h"
#include "packages/kit/task.h"

namespace kit::proc {

namespace {

std::string winText(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such file or directory";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return "broken pipe";
    case ERROR_BAD_EXE_FORMAT: return "exec format error";
    case ERROR_DIRECTORY: return "not a directory";
  }
  char* buf = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, e, 0, reinterpret_cast<char*>(&buf), 0, nullptr);
  std::string s = n ? std::string(buf, n) : "error " + std::to_string(e);
  if (buf) LocalFree(buf);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == '.')) s.pop_back();
  return s;
}

HANDLE handleOf(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return HANDLE(_get_osfhandle(fd));
}

void closeFd(int& fd) {
  if (fd >= 0) ::_close(fd);
  fd = -1;
}

// An inheritable handle of the null device for the child to write to.
HANDLE nullDevice() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

// Inheritable handles are made and handed to a child one start at a time, so that no other
// child started meanwhile inherits them.
std::mutex startMu;

// A pipe whose parent end is overlapped (fd, for Pipe) and whose child end is a plain
// inheritable handle.
bool makePipe(bool parentReads, int& parentFd, HANDLE& child) {
  static std::atomic<unsigned> serial{0};
  std::wstring name = L"\\\\.\\pipe\\qorv-child-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(serial++) + L"-" + std::to_wstring(GetTickCount64());
  DWORD dir = parentReads ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND;
  HANDLE server = CreateNamedPipeW(name.c_str(), dir | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                   65536, 65536, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) return false;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  child = CreateFileW(name.c_str(), parentReads ? GENERIC_WRITE : GENERIC_READ, 0, &sa, OPEN_EXISTING, 0, nullptr);
  if (child == INVALID_HANDLE_VALUE) {
    CloseHandle(server);
    return false;
  }
  parentFd = _open_osfhandle(intptr_t(server), parentReads ? _O_RDONLY : _O_WRONLY);
  if (parentFd < 0) {
    CloseHandle(server);
    CloseHandle(child);
    return false;
  }
  return true;
}

// One argument as CommandLineToArgvW and the C runtime read it back.
void appendArg(std::wstring& line, const std::wstring& a) {
  if (!line.empty()) line += L' ';
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += a;
    return;
  }
  line += L'"';
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      slashes++;
      continue;
    }
    if (c == L'"') line.append(slashes * 2 + 1, L'\\');
    else line.append(slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

bool endsWithNoCase(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; i++) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

// ---- Pipe

void Pipe::CancelRead() {
  std::lock_guard g(mu_);
  cancelled_ = true;
  if (fd_ >= 0) CancelIoEx(handleOf(fd_), nullptr);
}

size_t Pipe::Read(char* buf, size_t n) {
  HANDLE h;
  {
    std::lock_guard g(mu_);
    if (cancelled_ || fd_ < 0) return 0;
    h = handleOf(fd_);
  }
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD got = 0;
  BOOL ok = ReadFile(h, buf, DWORD(std::min<size_t>(n, 1 << 20)), &got, &ov);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &ov, &got, TRUE);
  CloseHandle(ov.hEvent);
  // The end of the stream, a cancel and a broken pipe all read as the end.
  if (!ok) return 0;
  std::lock_guard g(mu_);
  return cancelled_ ? 0 : size_t(got);
}

void Pipe::Write(std::string_view data) {
  while (!data.empty()) {
    HANDLE h;
    {
      std::lock_guard g(mu_);
      if (fd_ < 0) throw Error("write: file already closed", ErrorKind::Closed);
      h = handleOf(fd_);
    }
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD put = 0;
    BOOL ok = WriteFile(h, data.data(), DWORD(std::min<size_t>(data.size(), 1 << 20)), &put, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &ov, &put, TRUE);
    DWORD e = ok ? 0 : GetLastError();
    CloseHandle(ov.hEvent);
    if (!ok) throw Error("write: " + winText(e));
    data.remove_prefix(put);
  }
}

// ---- Process

// POSIX's number for a kill, which ExitStatus speaks on every system.
constexpr int sigKill = 9;

namespace detail {

std::string SignalText(int sig) {
  return sig == sigKill ? "killed" : sig == SIGTERM ? "terminated" : "interrupt";
}

}  // namespace detail

std::unique_ptr<Process> Process::Start(const Options& opts) {
  if (opts.terminal) throw Error("start " + opts.program + ": no pseudo-terminal facility on this system", ErrorKind::Invalid);
  std::lock_guard start(startMu);
  const auto streams = detail::StreamsOf(opts);
  int in = -1, out = -1, err = -1;
  HANDLE childIn = nullptr, childOut = nullptr, childErr = nullptr;
  auto closeChildEnds = [&] {
    for (HANDLE h : {childIn, childOut, childErr}) {
      if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  };
  if ((streams.in && !makePipe(false, in, childIn)) || (streams.out && !makePipe(true, out, childOut)) ||
      (streams.err && !makePipe(true, err, childErr))) {
    DWORD e = GetLastError();
    closeChildEnds();
    closeFd(in);
    closeFd(out);
    closeFd(err);
    throw Error("pipe: " + winText(e));
  }
  // A stream that is not piped is the parent's own.
  auto inherit = [](DWORD which) {
    HANDLE h = GetStdHandle(which);
    HANDLE dup = nullptr;
    if (h && h != INVALID_HANDLE_VALUE) DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS);
    return dup;
  };
  if (!streams.in) childIn = inherit(STD_INPUT_HANDLE);
  if (!streams.out) childOut = inherit(STD_OUTPUT_HANDLE);
  if (streams.joined) {
    DuplicateHandle(GetCurrentProcess(), childOut, GetCurrentProcess(), &childErr, 0, TRUE, DUPLICATE_SAME_ACCESS);
  } else if (streams.nullErr) {
    childErr = nullDevice();
  } else if (!streams.err) {
    childErr = inherit(STD_ERROR_HANDLE);
  }

  // Batch files run through cmd, which Windows would start for them anyway.
  std::wstring line;
  std::wstring app = os::Wide(opts.program);
  if (endsWithNoCase(opts.program, ".cmd") || endsWithNoCase(opts.program, ".bat")) {
    wchar_t sys[MAX_PATH];
    UINT k = GetSystemDirectoryW(sys, MAX_PATH);
    app = std::wstring(sys, k) + L"\\cmd.exe";
    line = L"cmd.exe /d /s /c \"";
    std::wstring inner;
    appendArg(inner, os::Wide(opts.program));
    for (const auto& a : opts.args) appendArg(inner, os::Wide(a));
    line += inner + L"\"";
  } else {
    for (const auto& a : detail::ArgvOf(opts)) appendArg(line, os::Wide(a));
  }

  std::wstring envBlock;
  if (opts.env) {
    for (const auto& e : *opts.env) {
      envBlock += os::Wide(e);
      envBlock += L'\0';
    }
    envBlock += L'\0';
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = childIn;
  si.hStdOutput = childOut;
  si.hStdError = childErr;
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | CREATE_NO_WINDOW;
  if (opts.newGroup) flags |= CREATE_NEW_PROCESS_GROUP;
  std::wstring dir = os::Wide(opts.dir);
  BOOL ok = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                           opts.env ? envBlock.data() : nullptr, dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  DWORD e = ok ? 0 : GetLastError();
  closeChildEnds();
  if (!ok) {
    closeFd(in);
    closeFd(out);
    closeFd(err);
    throw detail::StartFailed(opts, true, winText(e));
  }
  std::unique_ptr<Process> p(new Process());
  p->pid_ = int(pi.dwProcessId);
  p->group_ = opts.newGroup;
  // Kernel handles fit in 32 bits on every Windows.
  p->pidfd_ = int(intptr_t(pi.hProcess));
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job && AssignProcessToJobObject(job, pi.hProcess)) {
    p->job_ = job;
  } else if (job) {
    CloseHandle(job);
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  detail::AdoptEnds(*p, streams, in, out, err, -1);
  return p;
}

Process::~Process() {
  if (pid_ > 0 && !Exited()) {
    Kill();
    kit::IgnoreFailure("killed: reaping it is all that is left", [&] { Wait(kit::Context::Background()); });
  }
  if (pidfd_ >= 0) CloseHandle(HANDLE(intptr_t(pidfd_)));
  if (job_) CloseHandle(HANDLE(job_));
}

bool Process::reapNoHang() {
  HANDLE h = HANDLE(intptr_t(pidfd_));
  if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  ExitStatus s;
  s.exited = true;
  s.code = int(code);
  std::lock_guard g(mu_);
  if (!status_) status_ = s;
  return true;
}

ExitStatus Process::Wait(const kit::Context& ctx) {
  {
    std::lock_guard g(mu_);
    if (status_) return *status_;
  }
  // Every waiter waits on the process handle itself; the first to see the end records it.
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto reg = ctx.OnCancel([wake] { SetEvent(wake); });
  HANDLE both[2] = {HANDLE(intptr_t(pidfd_)), wake};
  DWORD r = WaitForMultipleObjects(2, both, FALSE, INFINITE);
  reg.reset();
  CloseHandle(wake);
  if (r != WAIT_OBJECT_0 || !reapNoHang()) throw ctx.AsError();
  std::lock_guard g(mu_);
  cv_.notify_all();
  return *status_;
}

void Process::Resize(TerminalSize) { throw Error("resize: the process has no terminal", ErrorKind::Invalid); }

void Process::Signal(int sig) {
  if (pid_ <= 0 || Exited()) return;
  if (sig == SIGINT && group_) {
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, DWORD(pid_));
    return;
  }
  // Windows has no gentler ending to ask a console program for: the tree ends at once.
  if (job_ && group_) {
    TerminateJobObject(HANDLE(job_), 1);
  } else {
    TerminateProcess(HANDLE(intptr_t(pidfd_)), 1);
  }
}

void Process::Kill() { Signal(sigKill); }

void Process::StopTree(const kit::Context& ctx, std::chrono::milliseconds grace) {
  (void)grace;
  if (job_) TerminateJobObject(HANDLE(job_), 1);
  else if (!Exited()) TerminateProcess(HANDLE(intptr_t(pidfd_)), 1);
  Wait(ctx);
}

// ---- lookup and environment

namespace {

bool isFile(const std::string& path) {
  DWORD a = GetFileAttributesW(os::Wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> extensions() {
  std::string list = kit::os::Getenv("PATHEXT");
  if (list.empty()) list = ".COM;.EXE;.BAT;.CMD";
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = list.find(';', start);
    std::string x = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!x.empty()) out.push_back(x);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// name as given when it has an extension that runs, else with each of PATHEXT's.
std::string withExtension(const std::string& base, bool needExec) {
  if (!needExec) return isFile(base) ? base : "";
  for (const auto& x : extensions()) {
    if (endsWithNoCase(base, kit::ToLower(x).c_str()) && isFile(base)) return base;
  }
  for (const auto& x : extensions()) {
    if (isFile(base + x)) return base + x;
  }
  return "";
}

detail::Finder runnable(bool needExec) {
  return [needExec](const std::string& p) { return withExtension(p, needExec); };
}

}  // namespace

std::string FindInPath(const std::string& name, const std::string& pathList) {
  return detail::SearchList(name, pathList, ';', '\\', runnable(false));
}

std::string LookPath(const std::string& name) {
  return detail::LookPath(name, name.find_first_of("/\\:") != std::string::npos, runnable(true), ';', '\\',
                          runnable(true), "file does not exist", "%PATH%");
}

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return out;
  for (wchar_t* e = block; *e; e += wcslen(e) + 1) {
    // Entries such as "=C:=C:\x" are the shell's own.
    if (*e != L'=') out.push_back(os::Utf8(e));
  }
  FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace kit::proc
