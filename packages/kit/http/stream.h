#pragma once
// The one writer of streams to clients: NDJSON lines or server-sent events. Whatever is ready
// goes out in one write and one flush; keep-alive bytes only when the caller asks for them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/http/server.h"
#include "packages/kit/sync.h"

namespace kit::http {

enum class StreamFormat { NDJSON, SSE };

class StreamWriter {
 public:
  // Sets the stream's headers (NDJSON: "application/x-ndjson"; SSE: "text/event-stream",
  // "Cache-Control: no-cache", "X-Accel-Buffering: no") and the status; nothing is sent yet.
  StreamWriter(Response& w, StreamFormat format, int status = 200);

  // One NDJSON line (a newline is added), or one SSE event with only data lines.
  void Add(std::string_view data);
  // One SSE event: "event: name", a "data: " line per line of data, an empty line.
  void AddEvent(std::string_view name, std::string_view data);
  // Bytes as they are (a keep-alive line, a comment).
  void AddRaw(std::string_view bytes);
  // Sends what was added, with the header the first time; false once the client is gone.
  bool Flush();
  bool Send(std::string_view data) {
    Add(data);
    return Flush();
  }
  bool Failed() const { return w_.Failed(); }

  // Options of Pump.
  struct Pace {
    // After this much silence the keep-alive bytes go out; zero: never.
    Clock::duration keepAlive{};
    std::string keepAliveBytes = "\n";
  };
  // Why Pump returned.
  enum class End { Closed, Overflowed, Canceled, ClientGone };

  // Passes q on until it ends, ctx ends or the client goes: waits for items, writes every
  // ready one with add(writer, item) and flushes once per batch.
  template <class T, class F>
  End Pump(const Context& ctx, Queue<T>& q, F add, Pace pace = {}) {
    for (;;) {
      std::vector<T> batch;
      if (pace.keepAlive.count() > 0) {
        batch = q.PopAllFor(ctx, pace.keepAlive);
      } else {
        batch = q.PopAll(ctx);
      }
      if (batch.empty()) {
        if (ctx.Done()) return End::Canceled;
        if (q.Closed() && q.Size() == 0) return q.Overflowed() ? End::Overflowed : End::Closed;
        AddRaw(pace.keepAliveBytes);  // silence past the keep-alive interval
      }
      for (auto& v : batch) add(*this, v);
      if (!Flush()) return End::ClientGone;
    }
  }

 private:
  Response& w_;
  StreamFormat format_;
  std::string buf_;
};

}  // namespace kit::http
