// The window binding away from Windows: the window is a page that any browser shows from a
// loopback address holding a random key, and every action is also written to the record file.
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/http/server.h"
#include "packages/kit/json.h"
#include "packages/kit/log.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/sync.h"
#include "packages/kit/task.h"
#include "qorv-win/window/host_page.h"
#include "qorv-win/window/record.h"
#include "qorv-win/window/window.h"

namespace qorvwin::window {

namespace {

using namespace std::chrono_literals;
namespace http = kit::http;

struct hostState {
  int64_t v = 0;
  int64_t doc = 0;
  std::string title;
  std::string kind = "html";
  std::string html;
  std::string url;
  bool closed = false;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("v", &hostState::v),       kit::Field("doc", &hostState::doc),
                 kit::Field("title", &hostState::title), kit::Field("kind", &hostState::kind),
                 kit::Field("html", &hostState::html), kit::Field("url", &hostState::url),
                 kit::Field("closed", &hostState::closed)};
};

struct callBody {
  std::string name;
  kit::RawJSON args;
  static constexpr auto jsonFields = std::tuple{kit::Field("name", &callBody::name), kit::Field("args", &callBody::args)};
};
struct callAnswer {
  kit::RawJSON result;
  std::string error;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("result", &callAnswer::result, kit::OmitEmpty), kit::Field("error", &callAnswer::error, kit::OmitEmpty)};
};

// Puts the bridge and the document scripts at the start of the document's head.
std::string withScripts(const std::string& html, const std::vector<std::string>& scripts) {
  std::string pre;
  for (const auto& s : scripts) pre += "<script>" + s + "</script>\n";
  auto head = html.find("<head>");
  if (head == std::string::npos) return pre + html;
  return html.substr(0, head + 6) + "\n" + pre + html.substr(head + 6);
}

class browserHost : public Window {
 public:
  explicit browserHost(const Options& o) : log_("window: "), tasks_(kit::Context::Background(), &log_) {
    listener_ = kit::net::ListenTCP("127.0.0.1:0");
    address_ = listener_->Address();
    key_ = kit::HexEncode(kit::RandomBytes(16));
    state_.title = o.title;
    tasks_.Go("serve the window", [this](kit::Context ctx) {
      http::Serve(ctx, *listener_, [this](http::Request& r, http::Response& w) { serve(r, w); });
    });
    Record("open", {{"url", "http://" + address_ + "/" + key_ + "/"}, {"title", o.title},
                    {"width", std::to_string(o.width)}, {"height", std::to_string(o.height)}, {"dataDir", o.dataDir}});
  }
  ~browserHost() override {
    Close();
    tasks_.Cancel();
    tasks_.Wait();
  }

  void SetFixedSize(int, int) override {}
  void SetMinimumSize(int, int) override {}
  void SetTitle(const std::string& title) override {
    change([&] { state_.title = title; });
    Record("title", {{"title", title}});
  }
  void Bind(const std::string& name, std::function<std::string(const std::string&)> fn) override {
    std::lock_guard g(mu_);
    bound_[name] = std::move(fn);
  }
  void DocumentScript(const std::string& script) override {
    std::lock_guard g(mu_);
    scripts_.push_back(script);
  }
  void SetHTML(const std::string& html) override {
    Record("html", {{"html", html}});
    change([&] {
      state_.kind = "html";
      state_.html = withScripts(html, documentScripts());
      state_.doc++;
    });
  }
  void Navigate(const std::string& url) override {
    Record("navigate", {{"url", url}});
    change([&] {
      state_.kind = "url";
      state_.url = url;
      state_.doc++;
    });
  }
  void Dispatch(std::function<void()> fn) override { work_.Push(std::move(fn)); }
  void Run() override {
    while (auto fn = work_.Pop(kit::Context::Background())) (*fn)();
  }
  void Close() override {
    bool first = false;
    change([&] {
      first = !state_.closed;
      state_.closed = true;
    });
    if (first) Record("close", {});
    work_.Close();
  }
  void* Handle() override { return nullptr; }

 private:
  // Called with mu_ held.
  std::vector<std::string> documentScripts() {
    std::vector<std::string> names;
    for (const auto& [n, fn] : bound_) names.push_back(n);
    std::string bridge(kBridgeScript);
    bridge.replace(bridge.find("__NAMES__"), 9, kit::ToJSON(names));
    std::vector<std::string> all{bridge};
    all.insert(all.end(), scripts_.begin(), scripts_.end());
    return all;
  }

  template <class F>
  void change(F&& f) {
    std::lock_guard g(mu_);
    f();
    state_.v++;
    changed_.notify_all();
  }

  void serve(http::Request& r, http::Response& w) {
    // Only a page of this host, opened with its key, may drive the window.
    if (r.host != address_) return http::PlainError(w, "misdirected request", 421);
    std::string prefix = "/" + key_ + "/";
    if (!r.path.starts_with(prefix)) return http::PlainError(w, "404 page not found", 404);
    std::string rest = r.path.substr(prefix.size());
    w.Header().Set("Cache-Control", "no-store");
    if (rest.empty() && r.method == "GET") {
      w.Header().Set("Content-Type", "text/html; charset=utf-8");
      w.Write(kHostPage);
      return;
    }
    if (rest == "state" && r.method == "GET") {
      int64_t seen = std::atoll(r.Query("v").c_str());
      hostState s;
      {
        std::unique_lock lk(mu_);
        r.ctx.WaitFor(lk, changed_, 20s, [&] { return state_.v != seen; });
        s = state_;
      }
      w.Header().Set("Content-Type", "application/json");
      w.Write(kit::ToJSON(s));
      return;
    }
    if (rest == "call" && r.method == "POST") {
      callBody in;
      try {
        kit::FromJSONInto(r.ReadBody(1 << 20), in);
      } catch (const std::exception& e) {
        return http::PlainError(w, e.what(), 400);
      }
      std::function<std::string(const std::string&)> fn;
      {
        std::lock_guard g(mu_);
        if (auto it = bound_.find(in.name); it != bound_.end()) fn = it->second;
      }
      callAnswer out;
      int status = 200;
      if (!fn) {
        out.error = in.name + " is not bound";
        status = 404;
      } else {
        auto done = std::make_shared<kit::Promise<std::string>>();
        std::string args = in.args.text.empty() ? "[]" : in.args.text;
        Dispatch([fn, args, done] {
          try {
            done->Set(fn(args));
          } catch (...) {
            done->Fail(std::current_exception());
          }
        });
        try {
          auto result = done->Get(r.ctx);
          if (!result.empty()) out.result = kit::RawJSON(result);
        } catch (const std::exception& e) {
          out.error = e.what();
          status = 500;
        }
      }
      w.Header().Set("Content-Type", "application/json");
      w.WriteHeader(status);
      w.Write(kit::ToJSON(out));
      return;
    }
    http::PlainError(w, "404 page not found", 404);
  }

  kit::Logger log_;
  std::unique_ptr<kit::net::Listener> listener_;
  std::string address_, key_;
  std::mutex mu_;
  std::condition_variable changed_;
  hostState state_;  // guarded by mu_
  std::map<std::string, std::function<std::string(const std::string&)>> bound_;  // guarded by mu_
  std::vector<std::string> scripts_;  // guarded by mu_
  kit::Queue<std::function<void()>> work_{1 << 16};
  kit::TaskGroup tasks_;
};

}  // namespace

std::string RuntimeVersion() {
  const char* v = std::getenv("QORV_WINDOW_RUNTIME");
  return v ? std::string(v) : std::string("browser-host 1");
}

std::unique_ptr<Window> Open(const Options& o) {
  if (RuntimeVersion().empty()) throw kit::Error("no window runtime");
  return std::make_unique<browserHost>(o);
}

int SystemDPI() { return 96; }
Area WorkArea() { return {}; }

void CenterWindow(void*) {}
void SetWindowIcon(void*, const std::string&, int) {}
std::string PickFolder(void*, const std::string&) { return ""; }
void SetCloseEnabled(void*, bool) {}

int MessageBox(void*, const std::string& text, const std::string&, unsigned flags) {
  Record("message", {{"text", text}});
  return (flags & 0xF) == 4 ? kAnswerYes : kAnswerOK;
}

}  // namespace qorvwin::window
