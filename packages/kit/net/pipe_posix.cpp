// Named pipes exist only on Windows; a Windows build supplies its own DialPipe and ListenPipe.
#ifndef _WIN32
#include "packages/kit/error.h"
#include "packages/kit/net/endpoint.h"

namespace kit::net {

std::unique_ptr<Conn> DialPipe(const Context&, const std::string& path) {
  throw Error("open " + path + ": named pipes are only available on Windows", ErrorKind::Invalid);
}

std::unique_ptr<Listener> ListenPipe(const std::string& path, const PipeOptions&) {
  throw Error("listen " + path + ": named pipes are only available on Windows", ErrorKind::Invalid);
}

}  // namespace kit::net
#endif
