// vantrel ask: one question to the first agent that can answer.
#include <fcntl.h>
#include <fmt/format.h>
#include <re2/re2.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "packages/kit/error.h"
#include "packages/kit/fd.h"
#include "packages/kit/json.h"
#include "packages/kit/flags.h"
#include "packages/kit/format.h"
#include "packages/kit/http/headers.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/os/system.h"
#include "packages/kit/os/terminal.h"
#include "packages/kit/strings.h"
#include "packages/kit/sync.h"
#include "packages/kit/task.h"
#include "vantrel/cmd/vantrel/ask.h"
#include "vantrel/cmd/vantrel/commands.h"
#include "packages/kit/signal.h"
#include "vantrel/cmd/vantrel/texts.h"
#include "vantrel/internal/api/client.h"
#include "vantrel/internal/api/endpoints.h"
#include "vantrel/internal/wire/json.h"

namespace vantrel::cmd {

using namespace std::chrono_literals;

namespace {

struct AskOptions {
  std::string host, image, cwd, model, mode, effort, approve, output, mcp;
  bool jsonOutput = false, keep = false;
  std::chrono::nanoseconds timeout{0};
  std::vector<std::string> mcpServers;
};

struct AskResult {
  std::string image, name, sessionID, answer, stopReason;
  int denied = 0;
  std::exception_ptr err;
  bool retryable = true;
};

kit::Error exitStatus(int code, const std::string& message) {
  return kit::Error(message, kit::ErrorKind::None, nullptr, code);
}

std::string errText(const std::exception_ptr& p) { return kit::Message(p); }

using wire::ArrayAt;
using wire::ObjectAt;
using wire::TextAt;

// The daemon's own records that the command reads. The agents' parts inside them are read
// leniently, member by member: a member of another type reads as absent.
struct journalLine {
  uint64_t sequence = 0;
  kit::RawJSON payload;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("sequence", &journalLine::sequence), kit::Field("payload", &journalLine::payload)};
};

struct pendingRequest {
  std::string id;
  static constexpr auto jsonFields = std::tuple{kit::Field("id", &pendingRequest::id)};
};

struct instanceState {
  uint64_t lastSequence = 0;
  std::vector<pendingRequest> pendingRequests;
  static constexpr auto jsonFields = std::tuple{kit::Field("lastSequence", &instanceState::lastSequence),
                                                kit::Field("pendingRequests", &instanceState::pendingRequests)};
};

struct createdInstance {
  std::string sessionId;
  kit::RawJSON modes, configOptions;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("sessionId", &createdInstance::sessionId), kit::Field("modes", &createdInstance::modes),
                 kit::Field("configOptions", &createdInstance::configOptions)};
};

// The daemon's records are read with their names exactly as it writes them.
constexpr kit::DecodeOptions exactNames{false, false, false};

std::string randomSuffix() {
  std::random_device rd;
  return fmt::format("{:08x}", static_cast<uint32_t>(rd()));
}

bool ttyAvailable() { return bool(kit::Fd(kit::os::OpenTerminal())); }

std::string readAll(std::istream& in) { return std::string(std::istreambuf_iterator<char>(in), {}); }

const RE2& rejectPattern() {
  static const RE2 re("(?i)(reject|deny|decline|cancel|no\\b|never)");
  return re;
}

}  // namespace

std::vector<std::string> AskImages(const std::string& image, bool& explicitImage) {
  if (!image.empty()) {
    explicitImage = true;
    return {image};
  }
  std::string env = kit::os::Getenv("VANTREL_IMAGE");
  std::vector<std::string> out;
  if (!env.empty()) {
    std::stringstream ss(env);
    std::string part;
    while (std::getline(ss, part, ',')) {
      part = std::string(kit::TrimSpace(part));
      if (!part.empty()) out.push_back(part);
    }
  }
  if (!out.empty()) {
    explicitImage = out.size() == 1;
    return out;
  }
  explicitImage = false;
  return {"claude", "codex", "opencode", "antigravity"};
}

std::string ReadPrompt(const std::vector<std::string>& words, bool stdinIsTerminal, std::istream& in) {
  if (words.empty() || (words.size() == 1 && words[0] == "-")) {
    if (stdinIsTerminal) throw kit::Error(AskUsageText);
    std::string p(kit::TrimSpace(readAll(in)));
    if (p.empty()) throw kit::Error("the prompt is empty");
    return p;
  }
  std::string prompt;
  for (size_t i = 0; i < words.size(); i++) prompt += (i ? " " : "") + words[i];
  if (!stdinIsTerminal) {
    std::string data = readAll(in);
    while (!data.empty() && (data.back() == '\n' || data.back() == '\r')) data.pop_back();
    if (!data.empty()) prompt += "\n\n<stdin>\n" + data + "\n</stdin>";
  }
  return prompt;
}

std::string RejectOptionID(const std::string& optionsJSON) {
  if (!kit::ValidJSON(optionsJSON)) return "";
  auto opts = kit::RawElements(optionsJSON);
  if (!opts) return "";
  for (const char* kind : {"reject_once", "reject_always"}) {
    for (auto o : *opts)
      if (TextAt(o, "kind") == kind) return TextAt(o, "optionId");
  }
  for (auto o : *opts) {
    std::string id = TextAt(o, "optionId");
    if (kit::IsObject(o) && (RE2::PartialMatch(id, rejectPattern()) || RE2::PartialMatch(TextAt(o, "name"), rejectPattern())))
      return id;
  }
  return "";
}

namespace {

using kit::Field;

struct textBlock {
  std::string type, text;
  static constexpr auto jsonFields = std::tuple{Field("type", &textBlock::type), Field("text", &textBlock::text)};
};

struct promptParams {
  std::vector<textBlock> prompt;
  static constexpr auto jsonFields = std::tuple{Field("prompt", &promptParams::prompt)};
};

struct permissionOutcome {
  std::string outcome, optionId;
  static constexpr auto jsonFields = std::tuple{Field("outcome", &permissionOutcome::outcome),
                                                Field("optionId", &permissionOutcome::optionId, kit::OmitEmpty)};
};

struct permissionResult {
  permissionOutcome outcome;
  static constexpr auto jsonFields = std::tuple{Field("outcome", &permissionResult::outcome)};
};

struct permissionAnswer {
  std::string jsonrpc, id;
  permissionResult result;
  static constexpr auto jsonFields =
      std::tuple{Field("jsonrpc", &permissionAnswer::jsonrpc), Field("id", &permissionAnswer::id, kit::AsJSON),
                 Field("result", &permissionAnswer::result)};
};

}  // namespace

std::string PromptParams(const std::string& prompt) { return kit::ToJSON(promptParams{{{"text", prompt}}}); }

std::string PermissionAnswer(const std::string& rawID, const std::string& optionId) {
  permissionOutcome outcome{optionId.empty() ? "cancelled" : "selected", optionId};
  return kit::ToJSON(permissionAnswer{"2.0", rawID, {outcome}});
}

namespace {

// The text of a JSON value as Go's %v prints it once decoded.
std::string valueText(std::string_view raw) {
  auto t = kit::TrimSpace(raw);
  if (auto s = kit::StringValue(t)) return *s;
  if (t == "true" || t == "false") return std::string(t);
  if (t == "null") return "<nil>";
  if (!t.empty() && (t[0] == '-' || (t[0] >= '0' && t[0] <= '9'))) {
    double d = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (ec == std::errc() && end == t.data() + t.size()) return kit::FormatFloat(d);
  }
  return kit::CompactJSON(t);
}

std::optional<std::string_view> findOptionValue(const std::vector<std::string_view>& options, const std::string& want) {
  for (auto el : options) {
    if (!kit::IsObject(el)) continue;
    if (auto group = kit::RawMember(el, "options")) {
      if (auto inner = kit::RawElements(*group))
        if (auto found = findOptionValue(*inner, want)) return found;
      continue;
    }
    auto val = kit::RawMember(el, "value");
    if (val && valueText(*val) == want) return val;
    auto name = kit::RawMember(el, "name");
    if (name && val) {
      if (auto text = kit::StringValue(*name); text && kit::http::EqualFold(*text, want)) return val;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> FindConfigValue(const std::string& configOptionsJSON,
                                                                     const std::vector<std::string>& names,
                                                                     const std::string& want) {
  if (!kit::ValidJSON(configOptionsJSON)) return std::nullopt;
  auto list = kit::RawElements(configOptionsJSON);
  if (!list) return std::nullopt;
  for (auto el : *list) {
    if (!kit::IsObject(el)) continue;
    std::string id = TextAt(el, "id"), category = TextAt(el, "category");
    bool qualifies = false;
    for (const auto& n : names) qualifies = qualifies || (!id.empty() && id == n) || (!category.empty() && category == n);
    if (!qualifies) continue;
    auto opts = ArrayAt(el, "options");
    if (!opts) continue;
    if (auto found = findOptionValue(*opts, want)) return std::make_pair(id, kit::CompactJSON(*found));
  }
  return std::nullopt;
}

std::optional<std::string> FindMode(const std::string& modesJSON, const std::string& want) {
  if (!kit::IsObject(modesJSON)) return std::nullopt;
  auto modes = ArrayAt(modesJSON, "availableModes");
  if (!modes) return std::nullopt;
  for (auto m : *modes) {
    if (!kit::IsObject(m)) continue;
    std::string id = TextAt(m, "id"), name = TextAt(m, "name");
    if (id == want || (!name.empty() && kit::http::EqualFold(name, want))) return id;
  }
  return std::nullopt;
}

namespace {

class AskFollower {
 public:
  // `since` is the journal's last sequence at the state read: the follow starts behind it, so
  // the events up to it are not a gap to re-read.
  AskFollower(api::Client& client, const AskOptions& opts, AskResult& result, const kit::Context& ctx,
              uint64_t since)
      : client_(client), opts_(opts), result_(result), ctx_(ctx), last_(since) {}

  // Handles one event; true when the turn has ended.
  bool handle(const std::string& raw) {
    auto line = journalLineOf(raw);
    if (!line) return false;
    uint64_t seq = line->sequence;
    if (seq > last_ + 1) {
      bool ended = false;
      kit::IgnoreFailure("a gap that cannot be re-read is passed over; the live event still counts", [&] {
        auto replay = client_.Events(ctx_, result_.name, last_, false);
        while (true) {
          std::string e;
          try {
            e = replay->Next();
          } catch (const std::exception&) {
            break;
          }
          auto ev = journalLineOf(e);
          if (!ev) continue;
          if (ev->sequence >= seq) break;
          if (process(e, *ev)) {
            ended = true;
            return;
          }
        }
      });
      if (ended) return true;
    }
    if (seq > last_) return process(raw, *line);
    return false;
  }

 private:
  // A journal line; none when it is no JSON object. A sequence that is no number reads as 0.
  static std::optional<journalLine> journalLineOf(const std::string& raw) {
    if (!kit::IsObject(raw)) return std::nullopt;
    if (auto line = wire::DecodeObject<journalLine>(raw, exactNames)) return line;
    journalLine line;
    if (auto payload = kit::RawMember(raw, "payload")) line.payload.text = std::string(*payload);
    return line;
  }

  bool process(const std::string& raw, const journalLine& ev) {
    uint64_t seq = ev.sequence;
    if (seq <= last_) return false;
    last_ = seq;
    if (opts_.jsonOutput) WriteStdout(raw + "\n");
    std::string_view payload = kit::TrimSpace(ev.payload.text);
    if (payload.empty() || payload[0] != '{') return false;
    std::string method = TextAt(payload, "method");
    auto params = ObjectAt(payload, "params");
    std::string_view p = params.value_or("");
    std::string rawID;
    if (auto id = kit::RawMember(payload, "id")) rawID = kit::CompactJSON(*id);
    if (method == "vantrel/turn") {
      std::string state = TextAt(p, "state");
      if (state == "completed") {
        result_.stopReason = TextAt(p, "stopReason");
        ended_ = true;
        return true;
      }
      if (state == "failed") {
        result_.err = std::make_exception_ptr(kit::Error(TextAt(p, "message")));
        return true;
      }
      return false;
    }
    if (method == "session/update") {
      update(p);
      return false;
    }
    if (method == "vantrel/auto-remove") {
      if (result_.stopReason.empty() && !result_.err && !ended_)
        result_.err =
            std::make_exception_ptr(kit::Error("the daemon removed the instance before the turn ended"));
      return true;
    }
    if (method == "vantrel/auto-approve") {
      if (TextAt(p, "state") == "skipped") skipped_.insert(TextAt(p, "id"));
      return false;
    }
    if (method == "session/request_permission" && !rawID.empty() && rawID != "null") {
      permission(rawID, params);
      return false;
    }
    return false;
  }

  void update(std::string_view params) {
    auto up = ObjectAt(params, "update");
    if (!up) return;
    std::string kind = TextAt(*up, "sessionUpdate");
    if (kind == "tool_call") {
      result_.retryable = false;
      std::string title = TextAt(*up, "title");
      if (!opts_.jsonOutput && IsTerminal(2) && !title.empty()) WriteStderr(fmt::format("· {}\n", title));
    } else if (kind == "agent_message_chunk") {
      auto content = ObjectAt(*up, "content");
      if (!content) return;
      std::string text = TextAt(*content, "text");
      if (TextAt(*content, "type") != "text" || text.empty()) return;
      result_.retryable = false;
      result_.answer += text;
      if (!opts_.jsonOutput) WriteStdout(text);
    }
  }

  bool awaitAutoApproval(const std::string& key) {
    auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
      std::string state;
      try {
        state = client_.State(ctx_, result_.name);
      } catch (const std::exception&) {
        return true;
      }
      bool pending = false;
      if (auto st = wire::DecodeObject<instanceState>(state, exactNames))
        for (const auto& p : st->pendingRequests)
          if (p.id == key) pending = true;
      if (!pending) return true;
      if (skipped_.count(key)) return false;
      if (!ctx_.Sleep(100ms)) return false;
    }
    return false;
  }

  std::string askTerminal(const std::string& title, const std::vector<std::string_view>& options) {
    // No terminal (none on Windows): nothing is chosen, so the request is declined.
    kit::Fd tty(kit::os::OpenTerminal());
    if (!tty) return "";
    std::string text = fmt::format("\nvantrel: {}\n", title.empty() ? "the agent asks for permission" : title);
    for (size_t i = 0; i < options.size(); i++) {
      std::string name = TextAt(options[i], "name");
      if (name.empty()) name = TextAt(options[i], "optionId");
      text += fmt::format("  {}) {}\n", i + 1, name);
    }
    text += "choose [number, empty to decline]: ";
    try {
      kit::WriteAll(tty.get(), text, "/dev/tty");
    } catch (const kit::Error&) {
      return "";
    }
    // One byte at a time, so nothing typed after the answer's line is taken from the terminal.
    std::string line;
    char c;
    while (kit::ReadSome(tty.get(), &c, 1) == 1 && c != '\n') line += c;
    line = std::string(kit::TrimSpace(line));
    int n = 0;
    auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), n);
    if (ec != std::errc() || p != line.data() + line.size() || n < 1 || n > static_cast<int>(options.size()))
      return "";
    return TextAt(options[n - 1], "optionId");
  }

  void permission(const std::string& rawID, std::optional<std::string_view> params) {
    std::string title;
    std::string optionsText = "[]";
    std::vector<std::string_view> options;
    if (params) {
      if (auto tc = ObjectAt(*params, "toolCall")) title = TextAt(*tc, "title");
      if (auto list = ArrayAt(*params, "options")) {
        options = *list;
        optionsText = std::string(*kit::RawMember(*params, "options"));
      }
    }
    std::string key = wire::requestID(rawID);
    std::string chosen;
    if (opts_.approve == "auto" && !skipped_.count(key)) {
      if (awaitAutoApproval(key)) return;
    }
    if (opts_.approve == "ask") chosen = askTerminal(title, options);
    if (chosen.empty()) {
      chosen = RejectOptionID(optionsText);
      result_.denied++;
      if (IsTerminal(2) && !opts_.jsonOutput) WriteStderr(fmt::format("vantrel: declined {}\n", kit::Quote(title)));
    }
    std::string body = PermissionAnswer(rawID, chosen);
    kit::IgnoreFailure("the turn's own end or the command's time limit tells what follows",
                       [&] { client_.Exec(ctx_, result_.name, body, [](std::string_view) {}); });
  }

  api::Client& client_;
  const AskOptions& opts_;
  AskResult& result_;
  const kit::Context& ctx_;
  uint64_t last_;
  bool ended_ = false;
  std::set<std::string> skipped_;
};

kit::Error interrupted(const kit::Context& ctx, bool timedOut) {
  (void)ctx;
  if (timedOut) return exitStatus(124, "timed out");
  return exitStatus(130, "interrupted");
}

void applyAskConfig(api::Client& client, const kit::Context& ctx, const AskOptions& opts,
                    const std::string& image, const std::string& name, const createdInstance& instance) {
  const std::string& configOptions = instance.configOptions.text;
  const std::string& modes = instance.modes.text;
  struct Setting {
    const char* name;
    const std::string& flag;
    std::vector<std::string> ids;
  } settings[] = {
      {"model", opts.model, {"model"}},
      {"mode", opts.mode, {"mode"}},
      {"effort", opts.effort, {"reasoning_effort", "effort", "thought_level"}},
  };
  for (const auto& s : settings) {
    if (s.flag.empty()) continue;
    auto match = FindConfigValue(configOptions, s.ids, s.flag);
    if (!match && std::string(s.name) == "mode") {
      if (auto id = FindMode(modes, s.flag)) match = std::make_pair(std::string("mode"), kit::ToJSON(*id));
    }
    if (!match) {
      WriteStderr(fmt::format("vantrel: {} has no {} {}; using its default\n", image, s.name, kit::Quote(s.flag)));
      continue;
    }
    try {
      client.SetConfigOption(ctx, name, match->first, match->second);
    } catch (const std::exception& e) {
      WriteStderr(fmt::format("vantrel: could not set {} on {}: {}\n", s.name, image, e.what()));
    }
  }
}

AskResult askImage(const kit::Context& ctx, api::Client& client, const std::string& image,
                   const std::string& prompt, const AskOptions& opts, const kit::SignalContext& signals,
                   const std::function<bool()>& timedOut) {
  AskResult result;
  result.image = image;
  result.name = "ask-" + randomSuffix();
  api::CreateArgs req;
  req.mode = "run";
  req.name = result.name;
  req.image = image;
  req.cwd = opts.cwd;
  req.mcpServers = opts.mcpServers;
  req.autoRemove = !opts.keep;
  createdInstance instance;
  try {
    std::string created = client.Create(ctx, req);
    kit::ValidateJSON(created);
    instance = wire::DecodeObject<createdInstance>(created, exactNames).value_or(createdInstance{});
    result.sessionID = instance.sessionId;
  } catch (...) {
    result.err = std::current_exception();
    return result;
  }
  struct Stopper {
    api::Client& client;
    std::string name;
    bool keep;
    ~Stopper() {
      if (keep) return;
      auto [c, cancel] = kit::WithTimeout(kit::Context(), 15s);
      kit::IgnoreFailure("made with autoRemove: the daemon removes it once done", [&] { client.Stop(c, name); });
    }
  } stopper{client, result.name, opts.keep};

  if (IsTerminal(2) && !opts.jsonOutput) WriteStderr(fmt::format("vantrel: asking {}\n", image));
  applyAskConfig(client, ctx, opts, image, result.name, instance);

  std::unique_ptr<api::EventStream> events;
  uint64_t since = 0;
  try {
    if (opts.approve == "auto") client.SetAutoApprove(ctx, result.name, true);
    auto state = client.State(ctx, result.name);
    kit::ValidateJSON(state);
    if (auto st = wire::DecodeObject<instanceState>(state, exactNames)) since = st->lastSequence;
    events = client.Events(ctx, result.name, since, true);
    client.Enqueue(ctx, result.name, PromptParams(prompt));
  } catch (...) {
    result.err = std::current_exception();
    if (events) events->Close();
    return result;
  }

  // The journal stream, as single events handed to the command's own task. The reader sets
  // end before it closes the queue, so whoever sees the queue closed sees why it ended.
  kit::Queue<std::string> queue;
  std::exception_ptr end;
  api::EventStream* stream = events.get();
  auto reader = kit::Go(kit::Context(), "read the event stream", [&queue, &end, stream](kit::Context) {
    try {
      while (true) queue.Push(stream->Next());
    } catch (...) {
      end = std::current_exception();
    }
    queue.Close();
  });

  AskFollower follower(client, opts, result, ctx, since);
  while (true) {
    std::optional<std::string> e = queue.Pop(ctx);
    if (ctx.Done()) {
      auto [c, cancel] = kit::WithTimeout(kit::Context(), 5s);
      kit::IgnoreFailure("the command ends either way", [&] { client.CancelTurn(c, result.name, true); });
      result.retryable = false;
      result.err = std::make_exception_ptr(interrupted(ctx, timedOut() && !signals.Fired()));
      break;
    }
    if (e) {
      if (follower.handle(*e)) break;
      continue;
    }
    if (!result.err)
      result.err = std::make_exception_ptr(kit::Error("event stream ended before the turn did: " + errText(end)));
    break;
  }
  events->Close();
  reader.join();
  return result;
}

void finishAsk(const AskResult& result, const AskOptions& opts) {
  if (!opts.jsonOutput && !result.answer.empty() && result.answer.back() != '\n') WriteStdout("\n");
  if (!opts.output.empty()) {
    kit::Fd out(kit::os::Open(opts.output, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (!out) throw kit::SysError("open", opts.output, errno);
    kit::WriteAll(out.get(), result.answer, opts.output);
  }
  if (IsTerminal(2) && !opts.jsonOutput && !result.sessionID.empty())
    WriteStderr(fmt::format("vantrel: {} session {} (continue with: vantrel load --name NAME --session {} {})\n",
                            result.image, result.sessionID, result.sessionID, result.image));
  const std::string& r = result.stopReason;
  if (r == "refusal") throw exitStatus(3, "the agent refused");
  if (r == "cancelled") throw exitStatus(130, "the turn was cancelled");
  if (r == "max_tokens" || r == "max_turn_requests") throw exitStatus(4, "the agent stopped at a limit: " + r);
  if (result.denied >= 1)
    throw exitStatus(5, fmt::format("declined {} permission request(s); the answer may be incomplete", result.denied));
}

}  // namespace

void AskCommand(const Args& args) {
  AskOptions opts;
  kit::FlagSet fs("ask");
  fs.StringVar(&opts.host, "host", "", "daemon endpoint");
  fs.StringVar(&opts.image, "image", "",
               "image to ask; default VANTREL_IMAGE, then the first of claude, codex, opencode, antigravity that "
               "answers");
  fs.StringVar(&opts.cwd, "cwd", "", "working directory; defaults to the current one");
  fs.StringVar(&opts.model, "model", "", "model, if the image offers it");
  fs.StringVar(&opts.model, "m", "", "shorthand for --model");
  fs.StringVar(&opts.mode, "mode", "", "session mode, if the image offers it");
  fs.StringVar(&opts.effort, "effort", "", "reasoning effort, if the image offers it");
  fs.StringVar(&opts.approve, "approve", "",
               "permission requests: deny, auto, or ask (default ask on a terminal, otherwise deny)");
  fs.BoolVar(&opts.jsonOutput, "json", false, "print journal events as NDJSON instead of the answer");
  fs.StringVar(&opts.output, "o", "", "also write the final answer to this file");
  fs.StringVar(&opts.mcp, "mcp", "", "ACP MCP servers as a JSON array, or @FILE");
  fs.DurationVar(&opts.timeout, "timeout", std::chrono::nanoseconds(0), "cancel the turn after this long (e.g. 5m)");
  fs.BoolVar(&opts.keep, "keep", false, "leave the instance running afterwards");

  std::vector<std::string> words;
  Args rest = args;
  while (true) {
    fs.Parse(rest);
    if (fs.NArg() == 0) break;
    words.push_back(fs.Arg(0));
    rest.assign(fs.Args().begin() + 1, fs.Args().end());
  }
  std::string prompt = ReadPrompt(words, IsTerminal(0), std::cin);
  if (opts.approve.empty()) opts.approve = IsTerminal(2) && ttyAvailable() ? "ask" : "deny";
  if (opts.approve != "deny" && opts.approve != "auto" && opts.approve != "ask")
    throw kit::Error("--approve must be deny, auto, or ask");
  opts.cwd = AbsPath(opts.cwd);
  opts.mcpServers = ReadMCPServers(opts.mcp);
  bool explicitImages = false;
  auto images = AskImages(opts.image, explicitImages);

  kit::SignalContext signals(kit::Context(), {SIGINT, SIGTERM});
  kit::Context ctx = signals.ctx();
  kit::CancelFunc cancelTimeout;
  if (opts.timeout.count() > 0) {
    auto [c, cancel] = kit::WithTimeout(ctx, std::chrono::duration_cast<kit::Clock::duration>(opts.timeout));
    ctx = c;
    cancelTimeout = std::move(cancel);
  }
  auto timedOut = [&] { return ctx.Err() == "context deadline exceeded"; };
  api::Client client(api::ResolveHost(opts.host));

  std::vector<std::string> failures;
  for (size_t i = 0; i < images.size(); i++) {
    AskResult result = askImage(ctx, client, images[i], prompt, opts, signals, timedOut);
    if (!result.err) return finishAsk(result, opts);
    std::string failure = fmt::format("{}: {}", images[i], errText(result.err));
    failures.push_back(failure);
    if (!explicitImages && result.retryable && !ctx.Done() && i + 1 < images.size()) {
      WriteStderr(fmt::format("vantrel: {} could not answer ({}); trying {}\n", images[i], errText(result.err),
                              images[i + 1]));
      continue;
    }
    break;
  }
  if (ctx.Done()) throw interrupted(ctx, timedOut() && !signals.Fired());
  std::string joined;
  for (size_t i = 0; i < failures.size(); i++) joined += (i ? "; " : "") + failures[i];
  throw exitStatus(1, joined);
}

}  // namespace vantrel::cmd
