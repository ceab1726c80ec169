// Off Windows a named pipe is stood in for by an owner-only unix socket with a fixed path per
// pipe name and account, so that both programs' defaults meet here as they do on Windows.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/net/endpoint.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/os/system.h"

namespace kit::net {

namespace {

// The folder of the stand-ins, made owner-only; one that another account owns is refused.
std::string pipeFolder() {
  auto dir = PipeSocketPath("x");
  dir = Dir(dir);
  MkdirAll(dir, 0700);
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) throw SysError("lstat", dir, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    throw Error(dir + " is not a folder of this account", ErrorKind::Permission);
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) throw SysError("chmod", dir, errno);
  return dir;
}

}  // namespace

std::string PipeSocketPath(std::string_view pipePath) {
  constexpr std::string_view prefix = R"(\\.\pipe\)";
  if (pipePath.substr(0, prefix.size()) == prefix) pipePath.remove_prefix(prefix.size());
  // Every name gets its own file: bytes other than letters, digits, "-", "_" and "." are
  // written as %XX.
  std::string file;
  for (unsigned char c : pipePath) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 (c == '.' && !file.empty());
    if (plain) {
      file += static_cast<char>(c);
    } else {
      static const char hex[] = "0123456789ABCDEF";
      file += '%';
      file += hex[c >> 4];
      file += hex[c & 15];
    }
  }
  std::string dir = os::Getenv("XDG_RUNTIME_DIR");
  if (dir.empty()) {
    dir = os::Getenv("XDG_CACHE_HOME");
    if (dir.empty()) dir = JoinPath(os::Getenv("HOME"), ".cache");
  }
  return JoinPath(JoinPath(dir, "qorv-pipes"), file + ".sock");
}

std::unique_ptr<Conn> DialPipe(const Context& ctx, const std::string& path) {
  try {
    return DialUnix(ctx, PipeSocketPath(path));
  } catch (const std::exception& e) {
    throw Wrap("open " + path, e);
  }
}

std::unique_ptr<Listener> ListenPipe(const std::string& path, const PipeOptions&) {
  using namespace std::chrono_literals;
  try {
    pipeFolder();
    return ListenUnixExclusive(PipeSocketPath(path), 250ms, "the pipe is in use");
  } catch (const std::exception& e) {
    throw Wrap("listen " + path, e);
  }
}

}  // namespace kit::net
