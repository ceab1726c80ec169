#include <cerrno>
#include <cstring>
#include <string>

namespace kit {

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

std::string systemErrnoText(int err) {
  if (const char* t = socketText(err)) return t;
  char buf[256];
  return strerror_s(buf, sizeof buf, err) == 0 ? buf : "unknown error";
}

}  // namespace kit
