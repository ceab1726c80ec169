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

// The C library's own text of err; in error_posix.cpp and error_windows.cpp.
std::string systemErrnoText(int err);

std::string ErrnoText(int err) {
  std::string text = systemErrnoText(err);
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
