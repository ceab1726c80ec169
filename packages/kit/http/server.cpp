// The one place where Beast parses requests for the server.
#include "packages/kit/http/server.h"

#include "packages/kit/http/content.h"

#include <time.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/task.h"
#include "packages/kit/net/beast_stream.h"

namespace kit::http {

namespace bhttp = boost::beast::http;

size_t StringBody::Read(char* buf, size_t n) {
  size_t k = std::min(n, s_.size() - off_);
  std::memcpy(buf, s_.data() + off_, k);
  off_ += k;
  return k;
}

std::string Request::URLPath() const {
  auto u = Unescape(path, false);
  return u ? *u : path;
}

std::string Request::PathValue(std::string_view name) const {
  for (auto& [k, v] : pathValues_) {
    if (k == name) return v;
  }
  return "";
}

void Request::SetPathValue(std::string name, std::string value) {
  for (auto& [k, v] : pathValues_) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  pathValues_.emplace_back(std::move(name), std::move(value));
}

const QueryPairs& Request::QueryAll() const {
  if (!query_) query_ = ParseQuery(rawQuery);
  return *query_;
}

std::string Request::Query(std::string_view key) const {
  for (auto& [k, v] : QueryAll()) {
    if (k == key) return v;
  }
  return "";
}

std::vector<std::string> Request::QueryValues(std::string_view key) const {
  std::vector<std::string> out;
  for (auto& [k, v] : QueryAll()) {
    if (k == key) out.push_back(v);
  }
  return out;
}

bool Request::HasQuery(std::string_view key) const {
  for (auto& [k, v] : QueryAll()) {
    if (k == key) return true;
  }
  return false;
}

size_t Request::ReadSome(char* buf, size_t n) {
  if (!body || n == 0) return 0;
  return body->Read(buf, n);
}

std::string Request::ReadBody(size_t limit) {
  std::string out;
  char buf[16384];
  while (out.size() < limit) {
    size_t k = ReadSome(buf, std::min(sizeof buf, limit - out.size()));
    if (k == 0) break;
    out.append(buf, k);
  }
  return out;
}

void Response::WriteHeader(int s) {
  if (started_ || status_ != 0 || hijacked_) return;
  status_ = s;
}

bool Response::start(std::optional<size_t> length) {
  started_ = true;
  if (!sink_->Start(status_, headers_, length)) failed_ = true;
  return !failed_;
}

bool Response::Write(std::string_view data) {
  if (hijacked_ || failed_ || finished_) return false;
  if (status_ == 0) status_ = 200;
  buf_.append(data);
  if (buf_.size() >= 32768) return Flush();
  return true;
}

bool Response::Flush() {
  if (hijacked_ || failed_ || finished_) return false;
  if (status_ == 0) status_ = 200;
  if (!started_ && !start(std::nullopt)) return false;
  if (!buf_.empty()) {
    if (!sink_->Body(buf_)) failed_ = true;
    buf_.clear();
  }
  if (!failed_ && !sink_->Push()) failed_ = true;
  return !failed_;
}

void Response::Finish() {
  if (finished_ || hijacked_) return;
  finished_ = true;
  if (failed_) return;
  if (status_ == 0) status_ = 200;
  if (!started_ && !start(buf_.size())) return;
  if (!buf_.empty() && !sink_->Body(buf_)) failed_ = true;
  buf_.clear();
  if (!failed_ && !sink_->End()) failed_ = true;
}

std::optional<Hijacked> Response::Hijack() {
  if (hijacked_ || started_) return std::nullopt;
  auto h = sink_->Hijack();
  if (h) hijacked_ = true;
  return h;
}

bool ResponseRecorder::Start(int s, const Headers& h, std::optional<size_t>) {
  status = s;
  headers = h;
  return true;
}
bool ResponseRecorder::Body(std::string_view data) {
  body.append(data);
  return true;
}
bool ResponseRecorder::Push() {
  flushes++;
  return true;
}
bool ResponseRecorder::End() {
  ended = true;
  return true;
}

std::string_view StatusText(int code) {
  auto s = bhttp::obsolete_reason(static_cast<bhttp::status>(code));
  if (s == "<unknown-status>") return "";
  return {s.data(), s.size()};
}

void PlainError(Response& w, std::string_view msg, int code) {
  w.Header().Del("Content-Length");
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  w.Write(std::string(msg) + "\n");
}

namespace {

std::string httpDate() { return FormatHTTPDate(time(nullptr)); }

// Lets several threads end one request context.
struct SharedCancel {
  std::mutex mu;
  CancelFunc fn;
  void operator()() {
    std::lock_guard g(mu);
    fn();
  }
};

struct ConnEntry {
  std::unique_ptr<net::Conn> conn;
  // Between requests or still reading a header: a full listener may close it to make room.
  bool idle = true;
  Clock::time_point idleSince = Clock::now();
  const void* listener = nullptr;
  bool evicted = false;
  std::shared_ptr<SharedCancel> cancel;
  bool endsOnShutdown = false;  // the running request's context ends when shutting down
  bool waitingBody = false;     // blocked reading its request's body
};

using Parser = bhttp::request_parser<bhttp::buffer_body>;

struct Wire {
  net::Conn& conn;
  net::BeastStream stream;
  boost::beast::flat_buffer buf;
  explicit Wire(net::Conn& c) : conn(c), stream(c) {}
};

class WireBody : public BodyReader {
 public:
  // Paced reads: see ServerOptions; waiting(true) before a read that blocks, waiting(false) after.
  struct Pace {
    Clock::duration grace{};
    size_t rate = 0;
    std::function<void(bool)> waiting;
  };
  WireBody(Wire& w, Parser& p, bool expectContinue, Pace pace)
      : w_(w), p_(p), expect_(expectContinue), pace_(std::move(pace)) {}

  // From now on reads end by t at the latest.
  void LimitUntil(Clock::time_point t) { until_ = t; }

  size_t Read(char* out, size_t n) override {
    if (p_.is_done() || n == 0) return 0;
    auto now = Clock::now();
    if (!start_) start_ = now;
    std::optional<Clock::time_point> deadline = until_;
    if (pace_.rate > 0) {
      // The time by which the bytes so far meet the rate, and never more than the grace away.
      auto due = *start_ + pace_.grace +
                 std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(got_) / pace_.rate));
      due = std::min(due, now + pace_.grace);
      deadline = deadline ? std::min(*deadline, due) : due;
    }
    w_.stream.SetReadDeadline(deadline);
    if (pace_.waiting && w_.buf.size() == 0) pace_.waiting(true);
    struct Done {
      WireBody& b;
      ~Done() {
        b.w_.stream.SetReadDeadline(std::nullopt);
        if (b.pace_.waiting) b.pace_.waiting(false);
      }
    } done{*this};
    size_t k = readSome(out, n);
    got_ += k;
    return k;
  }

  bool responded = false;  // the answer has started: no "100 Continue" any more
  // The client still waits for "100 Continue" before it sends the body.
  bool awaitingContinue() const { return expect_; }

 private:
  size_t readSome(char* out, size_t n) {
    if (expect_ && !responded) {
      expect_ = false;
      try {
        w_.conn.WriteAll("HTTP/1.1 100 Continue\r\n\r\n");
      } catch (const std::exception& e) {
        throw kit::Error(std::string("read body: ") + e.what());
      }
    }
    expect_ = false;
    for (;;) {
      p_.get().body().data = out;
      p_.get().body().size = n;
      boost::system::error_code ec;
      bhttp::read_some(w_.stream, w_.buf, p_, ec);
      size_t got = n - p_.get().body().size;
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec) {
        if (got > 0) return got;
        if (auto e = w_.stream.error()) throw kit::Wrap("read body", e);
        if (ec == bhttp::error::partial_message || ec == boost::asio::error::eof) {
          throw kit::Error("read body: unexpected EOF");
        }
        throw kit::Error("read body: " + ec.message());
      }
      if (got > 0 || p_.is_done()) return got;
    }
  }

  Wire& w_;
  Parser& p_;
  bool expect_;
  Pace pace_;
  std::optional<Clock::time_point> start_, until_;
  size_t got_ = 0;
};

class WireSink : public Response::Sink {
 public:
  WireSink(Wire& w, bool head, bool http11, bool keepAlive, std::function<std::optional<Hijacked>()> hijack,
           std::function<void()> endOnShutdown)
      : w_(w),
        head_(head),
        http11_(http11),
        keepAlive_(keepAlive),
        hijack_(std::move(hijack)),
        endOnShutdown_(std::move(endOnShutdown)) {}

  bool Start(int status, const Headers& headers, std::optional<size_t> length) override {
    if (body_) body_->responded = true;
    std::string_view reason = StatusText(status);
    pending_ += fmt::format("HTTP/1.1 {:03d} {}\r\n", status,
                            reason.empty() ? fmt::format("status code {}", status) : std::string(reason));
    Headers out = headers;
    bool bodyAllowed = !(status >= 100 && status < 200) && status != 204 && status != 304;
    if (!out.Has("Date")) out.Set("Date", httpDate());
    if (!bodyAllowed) {
      out.Del("Content-Length");
      out.Del("Transfer-Encoding");
      mode_ = Mode::None;
    } else if (out.Has("Content-Length")) {
      mode_ = Mode::Raw;
    } else if (length) {
      out.Set("Content-Length", std::to_string(*length));
      mode_ = Mode::Raw;
    } else if (head_) {
      mode_ = Mode::None;
    } else if (http11_) {
      out.Set("Transfer-Encoding", "chunked");
      mode_ = Mode::Chunked;
    } else {
      mode_ = Mode::Raw;
      close = true;
    }
    if (bodyAllowed && !out.Has("Content-Type") && (!length || *length > 0)) {
      out.Set("Content-Type", "text/plain; charset=utf-8");
    }
    if (HasToken(out.Get("Connection"), "close")) close = true;
    if (!keepAlive_) close = true;
    if (close) {
      out.Set("Connection", "close");
    } else if (!http11_) {
      out.Set("Connection", "keep-alive");
    }
    if (head_) mode_ = Mode::None;
    for (auto& [k, v] : out) {
      pending_ += k;
      pending_ += ": ";
      pending_ += v;
      pending_ += "\r\n";
    }
    pending_ += "\r\n";
    return true;
  }

  bool Body(std::string_view data) override {
    if (data.empty() || mode_ == Mode::None) return true;
    if (mode_ == Mode::Chunked) {
      pending_ += fmt::format("{:x}\r\n", data.size());
      pending_ += data;
      pending_ += "\r\n";
    } else {
      pending_ += data;
    }
    if (pending_.size() >= 65536) return Push();
    return true;
  }

  bool Push() override {
    if (pending_.empty()) return true;
    try {
      w_.conn.WriteAll(pending_);
      pending_.clear();
      return true;
    } catch (const std::exception&) {
      pending_.clear();
      failed = true;
      return false;
    }
  }

  bool End() override {
    if (mode_ == Mode::Chunked) pending_ += "0\r\n\r\n";
    return Push();
  }

  std::optional<Hijacked> Hijack() override { return hijack_(); }
  void EndOnShutdown() override { endOnShutdown_(); }

  WireBody* body_ = nullptr;
  bool close = false;
  bool failed = false;

 private:
  enum class Mode { None, Raw, Chunked };
  Wire& w_;
  bool head_, http11_, keepAlive_;
  std::function<std::optional<Hijacked>()> hijack_;
  std::function<void()> endOnShutdown_;
  Mode mode_ = Mode::Raw;
  std::string pending_;
};

// A taken-over connection that first replays the bytes read ahead of the handler.
class PrefixConn : public net::Conn {
 public:
  PrefixConn(std::unique_ptr<net::Conn> c, std::string prefix) : c_(std::move(c)), prefix_(std::move(prefix)) {}
  size_t ReadSome(void* buf, size_t n) override {
    if (off_ < prefix_.size()) {
      size_t k = std::min(n, prefix_.size() - off_);
      std::memcpy(buf, prefix_.data() + off_, k);
      off_ += k;
      return k;
    }
    return c_->ReadSome(buf, n);
  }
  size_t WriteSome(const void* buf, size_t n) override { return c_->WriteSome(buf, n); }
  void Shutdown() override { c_->Shutdown(); }
  void CloseWrite() override { c_->CloseWrite(); }
  std::string Network() const override { return c_->Network(); }
  std::string RemoteAddress() const override { return c_->RemoteAddress(); }
  std::string LocalAddress() const override { return c_->LocalAddress(); }
  void SetReadTimeout(std::chrono::milliseconds d) override { c_->SetReadTimeout(d); }
  bool WaitReadable(std::chrono::milliseconds d) override { return off_ < prefix_.size() || c_->WaitReadable(d); }
  std::shared_ptr<void> OnHangup(std::function<void()> fn) override { return c_->OnHangup(std::move(fn)); }

 private:
  std::unique_ptr<net::Conn> c_;
  std::string prefix_;
  size_t off_ = 0;
};

void splitTarget(std::string_view target, std::string& path, std::string& query) {
  std::string_view t = target;
  if (t.substr(0, 7) == "http://" || t.substr(0, 8) == "https://") {
    t.remove_prefix(t.find("://") + 3);
    size_t s = t.find_first_of("/?");
    t = s == std::string_view::npos ? std::string_view("/") : t.substr(s);
  }
  size_t q = t.find('?');
  path = std::string(t.substr(0, q));
  query = q == std::string_view::npos ? "" : std::string(t.substr(q + 1));
  if (path.empty()) path = "/";
}

void writeRaw(net::Conn& c, int code, std::string_view text) {
  IgnoreFailure("the connection is closed right after, answered or not", [&] {
    c.WriteAll(fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n{} {}",
                           code, text, code, text));
  });
}

// Answers a connection the server has no room for. The request is drained for a moment after
// the answer so that closing does not reset the connection before the client has read it.
void refuseBusy(net::Conn& c) {
  writeRaw(c, 503, "Service Unavailable");
  IgnoreFailure("a client that does not take its refusal is cut off below", [&] {
    c.CloseWrite();
    auto until = Clock::now() + std::chrono::seconds(1);
    char buf[4096];
    while (Clock::now() < until &&
           c.WaitReadable(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()) +
                          std::chrono::milliseconds(1))) {
      if (c.ReadSome(buf, sizeof buf) == 0) break;
    }
  });
  c.Shutdown();
}

}  // namespace

// A listener's connections, for its cap. A connection past the cap takes the place of an idle
// one, or is refused when all are busy, so that idle and slow clients cannot keep a request
// waiting. Tasks still ending (closed or refused) count apart from the cap, but within a bound
// on threads.
struct Slots {
  std::mutex mu;
  std::condition_variable cv;
  size_t live = 0, ending = 0;
};

// An accepted connection on its way to a task: entered in the server's table, or to be refused.
struct Job {
  std::unique_ptr<net::Conn> conn;
  std::shared_ptr<ConnEntry> entry;
  std::shared_ptr<Slots> slots;
  bool refuse = false;
};

// A connection's task waits this long for the next accepted connection before it ends, so that
// a new connection costs a hand-off instead of a thread's start and end.
constexpr auto kTaskLinger = std::chrono::seconds(5);

struct Server::Impl {
  Handler handler;
  ServerOptions opts;
  std::mutex mu;
  std::condition_variable cv;
  std::set<ConnEntry*> conns;
  std::set<net::Listener*> listeners;
  size_t running = 0;  // connections being served
  bool shutting = false;
  bool cutOff = false;  // requests end at once
  // Tasks between connections, the one that parked last first.
  struct Parked {
    std::condition_variable cv;
    std::optional<Job> job;
  };
  std::mutex parkMu;
  std::vector<std::shared_ptr<Parked>> parked;
  bool parkClosed = false;
  // One task per connection. Declared last: destroyed first, it waits for every connection,
  // which still uses the members above.
  TaskGroup tasks;

  Impl(Handler h, ServerOptions o) : handler(std::move(h)), opts(std::move(o)) {}

  const Context& base() const { return tasks.ctx(); }
  void log(const std::string& s) {
    if (opts.log) opts.log(s);
  }

  // Enters a connection in the table, idle from now on: a full listener may close it to make
  // room from its accept, before its task has begun to read. Null once shutting down.
  std::shared_ptr<ConnEntry> enter(std::unique_ptr<net::Conn> c, const void* listener);
  void leave(ConnEntry& e);
  // Serves an entered connection; returns whether a full listener closed it to make room.
  bool serveConn(ConnEntry& e);
  // Closes the listener's connection that has waited longest between requests or on its
  // header; false when every one is busy in a handler.
  bool evictIdle(const void* listener);
  bool handleOne(ConnEntry& e, Wire& w, bool& hijacked);
  // Gives the connection to a parked task, or starts one; false (the connection closed) when
  // the group takes no more.
  bool dispatch(Job job);
  // A connection's task: serves job, then the connections handed to it while it waits.
  void runJobs(Job job, const Context& ctx);
  void runJob(Job job);
  // Ends the parked tasks and lets no task park any more.
  void closePark();
};

bool Server::Impl::dispatch(Job job) {
  std::shared_ptr<Parked> p;
  {
    std::lock_guard g(parkMu);
    if (!parked.empty()) {
      p = std::move(parked.back());
      parked.pop_back();
      p->job = std::move(job);
    }
  }
  if (p) {
    // Outside the lock, so that the task does not wake only to wait for it.
    p->cv.notify_one();
    return true;
  }
  auto first = std::make_shared<Job>(std::move(job));
  if (tasks.Go("http connection", [this, first](Context ctx) { runJobs(std::move(*first), ctx); })) return true;
  if (first->conn) first->conn->Shutdown();
  if (first->entry) leave(*first->entry);
  return false;
}

void Server::Impl::runJobs(Job job, const Context& ctx) {
  for (;;) {
    runJob(std::move(job));
    auto me = std::make_shared<Parked>();
    std::unique_lock lk(parkMu);
    if (parkClosed) return;
    parked.push_back(me);
    ctx.WaitFor(lk, me->cv, kTaskLinger, [&] { return me->job.has_value() || parkClosed; });
    // A job handed over is served whatever else happened meanwhile: it holds a connection.
    if (!me->job) {
      std::erase(parked, me);
      return;
    }
    job = std::move(*me->job);
  }
}

void Server::Impl::runJob(Job job) {
  bool evicted = false;
  if (job.refuse) {
    refuseBusy(*job.conn);
  } else if (job.entry) {
    evicted = serveConn(*job.entry);
  }
  if (opts.maxConns == 0) return;
  std::lock_guard g(job.slots->mu);
  (job.refuse || evicted ? job.slots->ending : job.slots->live)--;
  job.slots->cv.notify_all();
}

void Server::Impl::closePark() {
  std::lock_guard g(parkMu);
  parkClosed = true;
  for (auto& p : parked) p->cv.notify_one();
}

bool Server::Impl::handleOne(ConnEntry& e, Wire& w, bool& hijacked) {
  net::Conn& c = *e.conn;
  Parser p;
  p.header_limit(static_cast<std::uint32_t>(opts.maxHeaderBytes));
  p.body_limit(boost::none);
  if (opts.headerTimeout.count() > 0) w.stream.SetReadDeadline(Clock::now() + opts.headerTimeout);
  boost::system::error_code ec;
  bhttp::read_header(w.stream, w.buf, p, ec);
  w.stream.SetReadDeadline(std::nullopt);
  {
    std::lock_guard g(mu);
    if (e.evicted) return false;
    e.idle = false;
    if (shutting && ec) return false;
  }
  if (ec) {
    if (ec == bhttp::error::header_limit) {
      writeRaw(c, 431, "Request Header Fields Too Large");
    } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
               ec != bhttp::error::partial_message && ec != bhttp::error::end_of_stream) {
      writeRaw(c, 400, "Bad Request");
    }
    return false;
  }
  if (opts.headerTimeout.count() > 0) c.SetReadTimeout(std::chrono::milliseconds(0));
  auto& msg = p.get();
  // RFC 9112: an HTTP/1.1 request without Host is refused.
  if (msg.version() >= 11 && msg.find(bhttp::field::host) == msg.end()) {
    writeRaw(c, 400, "Bad Request: missing required Host header");
    return false;
  }

  Request r;
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  splitTarget(r.target, r.path, r.rawQuery);
  for (auto& f : msg) r.headers.Add(std::string(f.name_string()), std::string(f.value()));
  r.host = r.headers.Get("Host");
  r.remoteAddr = c.RemoteAddress();
  r.network = c.Network();
  if (auto len = p.content_length()) {
    r.contentLength = static_cast<int64_t>(*len);
  } else {
    r.contentLength = p.chunked() ? -1 : 0;
  }
  bool http11 = msg.version() >= 11;
  bool keepAlive = msg.keep_alive();
  bool expect = http11 && HasToken(r.headers.Get("Expect"), "100-continue");
  WireBody::Pace pace{opts.bodyGrace, opts.minBodyRate, [this, &e](bool waiting) {
                        std::lock_guard g(mu);
                        e.waitingBody = waiting;
                        if (waiting) e.idleSince = Clock::now();
                      }};
  auto body = std::make_shared<WireBody>(w, p, expect, std::move(pace));
  r.body = body;

  auto cancel = std::make_shared<SharedCancel>();
  {
    // Not a child of the tasks' context, whose one lock every request would take twice: a
    // shutdown out of time ends each request itself (cutOff).
    auto [ctx, fn] = WithCancel(Context::Background());
    r.ctx = ctx;
    cancel->fn = std::move(fn);
  }
  bool cut;
  {
    std::lock_guard g(mu);
    e.cancel = cancel;
    cut = cutOff;
  }
  if (cut) (*cancel)();

  bool isHijacked = false;
  auto hijackFn = [&]() -> std::optional<Hijacked> {
    Hijacked h;
    std::string early(static_cast<const char*>(w.buf.data().data()), w.buf.size());
    w.buf.clear();
    {
      std::lock_guard g(mu);
      h.conn = std::move(e.conn);
    }
    if (!early.empty()) h.conn = std::make_unique<PrefixConn>(std::move(h.conn), std::move(early));
    isHijacked = true;
    return h;
  };
  auto endOnShutdown = [&] {
    bool now;
    {
      std::lock_guard g(mu);
      e.endsOnShutdown = true;
      now = shutting;
    }
    if (now) (*cancel)();
  };
  WireSink sink(w, r.method == "HEAD", http11, keepAlive, hijackFn, endOnShutdown);
  sink.body_ = body.get();
  Response resp(sink);
  {
    auto hang = c.OnHangup([cancel] { (*cancel)(); });
    try {
      handler(r, resp);
    } catch (...) {
      auto ep = std::current_exception();
      // Never an empty 200 for an error handler that fails.
      bool answered = opts.onError && !resp.WasHijacked() &&
                      IgnoreFailure("the plain answer below stands in", [&] { opts.onError(r, resp, ep); });
      if (!answered && !resp.WasHijacked()) {
        log(fmt::format("http: handler of {} {}: {}", r.method, r.path, kit::Message(ep)));
        if (!resp.Started()) {
          PlainError(resp, kit::Message(ep), 500);
        } else {
          sink.close = true;
          sink.failed = true;
        }
      }
    }
  }
  // The watch ends first: a client that hangs up as soon as it has the answer would otherwise
  // wake the watcher for a request that is over.
  if (!resp.WasHijacked() && !sink.failed) resp.Finish();
  (*cancel)();
  {
    std::lock_guard g(mu);
    e.cancel.reset();
    e.endsOnShutdown = false;
  }
  if (isHijacked) {
    hijacked = true;
    return false;
  }
  if (sink.failed || resp.Failed() || sink.close) return false;
  if (!p.is_done()) {
    if (body->awaitingContinue()) return false;  // the body was never asked for
    // Read what the handler left of the body, within reason, to keep the connection.
    body->LimitUntil(Clock::now() + opts.drainTime);
    char scratch[16384];
    size_t drained = 0;
    try {
      while (!p.is_done() && drained < 256 * 1024) {
        size_t k = body->Read(scratch, sizeof scratch);
        if (k == 0) break;
        drained += k;
      }
    } catch (...) {
      return false;
    }
    if (!p.is_done()) return false;
  }
  return true;
}

bool Server::Impl::evictIdle(const void* listener) {
  std::lock_guard g(mu);
  ConnEntry* oldest = nullptr;
  for (auto* e : conns) {
    if (e->listener == listener && (e->idle || e->waitingBody) && !e->evicted && e->conn &&
        (!oldest || e->idleSince < oldest->idleSince)) {
      oldest = e;
    }
  }
  if (!oldest) return false;
  oldest->evicted = true;
  oldest->conn->Shutdown();
  return true;
}

std::shared_ptr<ConnEntry> Server::Impl::enter(std::unique_ptr<net::Conn> c, const void* listener) {
  auto e = std::make_shared<ConnEntry>();
  e->conn = std::move(c);
  e->listener = listener;
  std::lock_guard g(mu);
  if (shutting) return nullptr;
  conns.insert(e.get());
  running++;
  return e;
}

void Server::Impl::leave(ConnEntry& e) {
  {
    std::lock_guard g(mu);
    conns.erase(&e);
  }
  if (e.conn) e.conn->Shutdown();
  e.conn.reset();
  std::lock_guard g(mu);
  running--;
  cv.notify_all();
}

bool Server::Impl::serveConn(ConnEntry& e) {
  {
    Wire w(*e.conn);
    bool first = true, hijacked = false;
    for (;;) {
      // A kept-alive connection waits for its next request without the header's limit.
      if (!first && w.buf.size() == 0 && !w.conn.WaitReadable(opts.idleTimeout)) break;
      first = false;
      bool again = false;
      try {
        again = handleOne(e, w, hijacked);
      } catch (const std::exception& ex) {
        log(std::string("http: connection: ") + ex.what());
      }
      if (hijacked) break;
      std::lock_guard g(mu);
      if (!again || shutting || e.evicted) break;
      e.idle = true;
      e.idleSince = Clock::now();
    }
  }
  leave(e);
  return e.evicted;
}

Server::Server(Handler h, ServerOptions o) : impl_(std::make_shared<Impl>(std::move(h), std::move(o))) {}

Server::~Server() { Shutdown(std::chrono::milliseconds(0)); }

void Server::Serve(net::Listener& l) {
  auto& m = *impl_;
  {
    std::lock_guard g(m.mu);
    if (m.shutting) {
      net::CloseQuietly(&l);
      return;
    }
    m.listeners.insert(&l);
  }
  auto done = [&] {
    std::lock_guard g(m.mu);
    m.listeners.erase(&l);
    net::CloseQuietly(&l);
    return m.shutting;
  };
  auto slots = std::make_shared<Slots>();
  const size_t cap = m.opts.maxConns;
  for (;;) {
    if (cap > 0) {
      std::unique_lock lk(slots->mu);
      // Shutdown closes the listener; the accept below then ends the loop.
      slots->cv.wait(lk, [&] { return slots->live + slots->ending < 2 * cap || m.base().Done(); });
    }
    std::unique_ptr<net::Conn> c;
    try {
      c = l.Accept();
    } catch (...) {
      if (done()) return;
      throw;
    }
    bool refuse = false;
    if (cap > 0) {
      std::lock_guard g(slots->mu);
      if (slots->live >= cap) {
        if (m.evictIdle(&l)) {
          slots->live--;
          slots->ending++;
        } else {
          refuse = true;
        }
      }
      (refuse ? slots->ending : slots->live)++;
    }
    Job job{nullptr, nullptr, slots, refuse};
    if (refuse) {
      job.conn = std::move(c);
    } else {
      job.entry = m.enter(std::move(c), &l);
    }
    if (!m.dispatch(std::move(job)) && done()) return;
  }
}

void Server::ServeConn(std::unique_ptr<net::Conn> c) {
  if (auto e = impl_->enter(std::move(c), nullptr)) impl_->serveConn(*e);
}

bool Server::Shutdown(std::chrono::milliseconds limit) {
  auto& m = *impl_;
  m.closePark();
  std::unique_lock lk(m.mu);
  m.shutting = true;
  for (auto* l : m.listeners) net::CloseQuietly(l);
  std::vector<std::shared_ptr<SharedCancel>> streams;
  for (auto* e : m.conns) {
    if (e->idle && e->conn) e->conn->Shutdown();
    if (e->endsOnShutdown && e->cancel) streams.push_back(e->cancel);
  }
  lk.unlock();
  for (auto& c : streams) (*c)();
  lk.lock();
  bool graceful = m.cv.wait_for(lk, limit, [&] { return m.running == 0; });
  if (graceful) return true;
  // Out of time: end every request and cut its connection.
  m.cutOff = true;
  std::vector<std::shared_ptr<SharedCancel>> cancels;
  for (auto* e : m.conns) {
    if (e->cancel) cancels.push_back(e->cancel);
    if (e->conn) e->conn->Shutdown();
  }
  lk.unlock();
  m.tasks.Cancel();
  for (auto& c : cancels) (*c)();
  lk.lock();
  if (!m.cv.wait_for(lk, std::chrono::seconds(5), [&] { return m.running == 0; })) {
    m.log(fmt::format("http: {} connection(s) still busy after shutdown", m.running));
  }
  return false;
}

void Serve(const Context& ctx, net::Listener& l, Handler h, ServerOptions o, std::chrono::milliseconds grace) {
  Server s(std::move(h), std::move(o));
  std::mutex mu;
  std::condition_variable cv;
  bool served = false;
  std::thread watcher([&] {
    std::unique_lock lk(mu);
    if (!ctx.Wait(lk, cv, [&] { return served; })) {
      lk.unlock();
      s.Shutdown(grace);
    }
  });
  auto stop = [&] {
    {
      std::lock_guard g(mu);
      served = true;
    }
    cv.notify_all();
    watcher.join();
  };
  try {
    s.Serve(l);
  } catch (...) {
    stop();
    throw;
  }
  stop();
}

}  // namespace kit::http
