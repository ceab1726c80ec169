#include "packages/kit/error.h"

#include <cerrno>
#include <cstring>

namespace kit {

Error HelpRequested() { return Error("flag: help requested", ErrorKind::HelpRequested); }

static int codeOf(const std::exception& e) {
  auto* k = dynamic_cast<const Error*>(&e);
  return k ? k->code() : 0;
}

Error Wrap(const std::string& context, const std::exception& cause) {
  // Inside the cause's handler current_exception is the cause itself; elsewhere it is empty.
  return Error(context + ": " + cause.what(), KindOf(cause), std::current_exception(), codeOf(cause));
}

Error Wrap(const std::string& context, std::exception_ptr cause) {
  try {
    std::rethrow_exception(cause);
  } catch (const std::exception& e) {
    return Error(context + ": " + e.what(), KindOf(e), cause, codeOf(e));
  } catch (...) {
    return Error(context + ": unknown error", ErrorKind::None, cause);
  }
}

ErrorKind KindOf(const std::exception& e) noexcept {
  auto* k = dynamic_cast<const Error*>(&e);
  return k ? k->kind() : ErrorKind::None;
}

bool Is(const std::exception& e, ErrorKind kind) noexcept {
  auto* k = dynamic_cast<const Error*>(&e);
  for (int depth = 0; k && depth < 64; depth++) {
    if (k->kind() == kind) return true;
    auto next = k->cause();
    if (!next) return false;
    try {
      std::rethrow_exception(next);
    } catch (const Error& inner) {
      if (inner.kind() == kind) return true;
      if (!inner.cause()) return false;
      return Is(inner, kind);
    } catch (...) {
      return false;
    }
  }
  return false;
}

std::string Message(std::exception_ptr p) {
  if (!p) return "";
  try {
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

#ifdef _WIN32
namespace {

// Windows' C runtime has texts for the old errno values only; the socket ones get the words
// the Linux build prints.
const char* socketText(int err) {
  switch (err) {
    case ECONNREFUSED: return "connection refused";
    case ECONNRESET: return "connection reset by peer";
    case ECONNABORTED: return "software caused connection abort";
    case ETIMEDOUT: return "connection timed out";
    case EADDRINUSE: return "address already in use";
    case EADDRNOTAVAIL: return "cannot assign requested address";
    case ENETUNREACH: return "network is unreachable";
    case EHOSTUNREACH: return "no route to host";
    case EAFNOSUPPORT: return "address family not supported by protocol";
    case ENOBUFS: return "no buffer space available";
    case ENOTCONN: return "transport endpoint is not connected";
    case EWOULDBLOCK: return "resource temporarily unavailable";
    case ELOOP: return "too many levels of symbolic links";
    default: return nullptr;
  }
}

}  // namespace
#endif

std::string ErrnoText(int err) {
  char buf[256];
#ifdef _WIN32
  if (const char* t = socketText(err)) return t;
  std::string text = strerror_s(buf, sizeof buf, err) == 0 ? buf : "unknown error";
#else
  // The GNU strerror_r returns a pointer that may or may not be buf.
  std::string text = strerror_r(err, buf, sizeof buf);
#endif
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = char(text[0] - 'A' + 'a');
  }
  return text;
}

ErrorKind ErrnoKind(int err) {
  switch (err) {
    case ENOENT: return ErrorKind::NotFound;
    case EACCES:
    case EPERM: return ErrorKind::Permission;
    case EEXIST: return ErrorKind::AlreadyExists;
    case ETIMEDOUT: return ErrorKind::Timeout;
    default: return ErrorKind::None;
  }
}

Error SysError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + ErrnoText(err), ErrnoKind(err), nullptr, 0);
}

}  // namespace kit
