// Windows named pipes: overlapped handles, so that Shutdown (CancelIoEx) can end a blocked call.
// Compiled only on Windows; elsewhere pipe_posix.cpp answers.
#include <windows.h>
#include <sddl.h>

#include <atomic>
#include <mutex>

#include "packages/kit/error.h"
#include "packages/kit/net/endpoint.h"
#include "packages/kit/os/win.h"
#include "packages/kit/task.h"

namespace kit::net {

namespace {

std::string winText(DWORD e) {
  char* buf = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, e, 0, reinterpret_cast<char*>(&buf), 0, nullptr);
  std::string s = n ? std::string(buf, n) : "error " + std::to_string(e);
  if (buf) LocalFree(buf);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

Error winError(const std::string& what, DWORD e) {
  ErrorKind k = ErrorKind::None;
  if (e == ERROR_FILE_NOT_FOUND) k = ErrorKind::NotFound;
  if (e == ERROR_ACCESS_DENIED) k = ErrorKind::Permission;
  return Error(what + ": " + winText(e), k);
}

// Runs one overlapped call to its end; false when it was cancelled.
bool finish(HANDLE h, OVERLAPPED& ov, BOOL ok, DWORD& got, DWORD& err) {
  err = 0;
  if (!ok) {
    err = GetLastError();
    if (err != ERROR_IO_PENDING) return err != ERROR_OPERATION_ABORTED;
    err = 0;
  }
  if (!GetOverlappedResult(h, &ov, &got, TRUE)) err = GetLastError();
  return err != ERROR_OPERATION_ABORTED;
}

class PipeConn : public Conn {
 public:
  PipeConn(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {
    rd_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wr_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~PipeConn() override {
    CloseHandle(h_);
    CloseHandle(rd_);
    CloseHandle(wr_);
  }

  size_t ReadSome(void* buf, size_t n) override {
    if (shut_) return 0;
    OVERLAPPED ov{};
    ov.hEvent = rd_;
    DWORD got = 0, err = 0;
    BOOL ok = ReadFile(h_, buf, static_cast<DWORD>(std::min<size_t>(n, 1 << 30)), nullptr, &ov);
    if (!finish(h_, ov, ok, got, err)) return 0;
    if (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED) return 0;
    if (err == ERROR_MORE_DATA) return got;
    if (err) throw winError("read " + path_, err);
    return got;
  }

  size_t WriteSome(const void* buf, size_t n) override {
    if (shut_) throw Error("write " + path_ + ": use of closed connection", ErrorKind::Closed);
    OVERLAPPED ov{};
    ov.hEvent = wr_;
    DWORD put = 0, err = 0;
    BOOL ok = WriteFile(h_, buf, static_cast<DWORD>(std::min<size_t>(n, 1 << 30)), nullptr, &ov);
    if (!finish(h_, ov, ok, put, err)) throw Error("write " + path_ + ": operation canceled", ErrorKind::Canceled);
    if (err) throw winError("write " + path_, err);
    return put;
  }

  void Shutdown() override {
    shut_ = true;
    CancelIoEx(h_, nullptr);
  }
  std::string Network() const override { return "npipe"; }
  std::string RemoteAddress() const override { return path_; }
  std::string LocalAddress() const override { return path_; }

 private:
  HANDLE h_, rd_, wr_;
  std::string path_;
  std::atomic<bool> shut_{false};
};

class PipeListener : public Listener {
 public:
  PipeListener(std::string path, const PipeOptions& o) : path_(std::move(path)), wpath_(os::Wide(path_)), o_(o) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(os::Wide(o.sddl).c_str(), SDDL_REVISION_1, &sd_, nullptr)) {
      throw winError("listen " + path_ + ": security descriptor", GetLastError());
    }
    closed_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    next_ = instance(true);
  }
  ~PipeListener() override {
    Close();
    if (next_ != INVALID_HANDLE_VALUE) CloseHandle(next_);
    CloseHandle(closed_);
    LocalFree(sd_);
  }

  std::unique_ptr<Conn> Accept() override {
    std::lock_guard g(acceptMu_);
    for (;;) {
      if (isClosed()) {
        dropNext();
        throw Error("accept " + path_ + ": use of closed network connection", ErrorKind::Closed);
      }
      if (next_ == INVALID_HANDLE_VALUE) next_ = instance(false);
      OVERLAPPED ov{};
      HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      ov.hEvent = ev;
      BOOL ok = ConnectNamedPipe(next_, &ov);
      DWORD err = ok ? 0 : GetLastError();
      if (err == ERROR_IO_PENDING) {
        HANDLE both[2] = {ev, closed_};
        DWORD w = WaitForMultipleObjects(2, both, FALSE, INFINITE);
        if (w != WAIT_OBJECT_0) {
          CancelIoEx(next_, &ov);
          DWORD ignored;
          GetOverlappedResult(next_, &ov, &ignored, TRUE);
          CloseHandle(ev);
          continue;  // closed
        }
        DWORD ignored;
        err = GetOverlappedResult(next_, &ov, &ignored, FALSE) ? 0 : GetLastError();
      }
      CloseHandle(ev);
      if (err == ERROR_PIPE_CONNECTED) err = 0;
      if (err == ERROR_NO_DATA) {  // the client left before we saw it
        DisconnectNamedPipe(next_);
        continue;
      }
      if (err) throw winError("accept " + path_, err);
      HANDLE h = next_;
      // The next instance waits from now on, as a socket's backlog does: a dialer between two
      // accepts connects instead of finding no pipe, and no second listener can take the name.
      next_ = INVALID_HANDLE_VALUE;
      IgnoreFailure("the next Accept makes the instance again", [&] { next_ = instance(false); });
      return std::make_unique<PipeConn>(h, path_);
    }
  }

  void Close() override {
    SetEvent(closed_);
    // Nobody may connect to a closed listener; an Accept under way drops the instance itself.
    std::unique_lock g(acceptMu_, std::try_to_lock);
    if (g.owns_lock()) dropNext();
  }
  std::string Network() const override { return "npipe"; }
  std::string Address() const override { return path_; }

 private:
  bool isClosed() const { return WaitForSingleObject(closed_, 0) == WAIT_OBJECT_0; }

  void dropNext() {
    if (next_ != INVALID_HANDLE_VALUE) CloseHandle(next_);
    next_ = INVALID_HANDLE_VALUE;
  }

  HANDLE instance(bool first) {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = sd_;
    DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    HANDLE h = CreateNamedPipeW(wpath_.c_str(), open, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                PIPE_UNLIMITED_INSTANCES, static_cast<DWORD>(o_.outBuffer),
                                static_cast<DWORD>(o_.inBuffer), 0, &sa);
    if (h == INVALID_HANDLE_VALUE) throw winError("listen " + path_, GetLastError());
    return h;
  }

  std::string path_;
  std::wstring wpath_;
  PipeOptions o_;
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  HANDLE closed_ = nullptr;
  HANDLE next_ = INVALID_HANDLE_VALUE;
  std::mutex acceptMu_;
};

}  // namespace

std::unique_ptr<Conn> DialPipe(const Context& ctx, const std::string& path) {
  std::wstring w = os::Wide(path);
  for (;;) {
    if (ctx.Done()) throw Wrap("open " + path, std::make_exception_ptr(ctx.AsError()));
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h != INVALID_HANDLE_VALUE) return std::make_unique<PipeConn>(h, path);
    DWORD err = GetLastError();
    if (err != ERROR_PIPE_BUSY) throw winError("open " + path, err);
    // Every instance is taken: wait a little for one to come free, as long as the context lives.
    if (!ctx.Sleep(std::chrono::milliseconds(10))) {
      throw Wrap("open " + path, std::make_exception_ptr(ctx.AsError()));
    }
  }
}

std::unique_ptr<Listener> ListenPipe(const std::string& path, const PipeOptions& o) {
  return std::make_unique<PipeListener>(path, o);
}

}  // namespace kit::net
