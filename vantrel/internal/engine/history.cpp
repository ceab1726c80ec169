#include "vantrel/internal/engine/messages.h"
#include "vantrel/internal/engine/manager.h"
#include "vantrel/internal/engine/images.h"
#include "vantrel/internal/engine/startup.h"
#include "vantrel/internal/engine/records.h"
#include "vantrel/internal/engine/history.h"

#include "packages/kit/fd.h"
#include "packages/kit/files.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/os/system.h"
#include "packages/kit/paths.h"
#include "packages/kit/sync.h"
#include "packages/kit/task.h"

#include <fmt/format.h>

#include <algorithm>
#include <fcntl.h>

#include <map>
#include <thread>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include "packages/kit/strings.h"

namespace vantrel::engine {

namespace {

constexpr size_t headLimit = 256 * 1024;
constexpr size_t blockSize = 4096;

using kit::Field;

// The lines and answers read here, each member with the type it must have: a line whose member
// has another type is passed over. Absent and null members stay empty.
struct textPart {
  std::string type, text;
  static constexpr auto jsonFields = std::tuple{Field("type", &textPart::type), Field("text", &textPart::text)};
};

struct claudeMessage {
  kit::RawJSON content;  // a string or a list of parts
  static constexpr auto jsonFields = std::tuple{Field("content", &claudeMessage::content)};
};

struct claudeLine {
  std::string type, sessionId, cwd, aiTitle;
  bool isSidechain = false;
  std::optional<SysTime> timestamp;
  kit::RawJSON message;
  static constexpr auto jsonFields =
      std::tuple{Field("type", &claudeLine::type),       Field("sessionId", &claudeLine::sessionId),
                 Field("cwd", &claudeLine::cwd),         Field("aiTitle", &claudeLine::aiTitle),
                 Field("isSidechain", &claudeLine::isSidechain), Field("timestamp", &claudeLine::timestamp),
                 Field("message", &claudeLine::message)};
};

struct codexLine {
  std::string type;
  kit::RawJSON payload;
  static constexpr auto jsonFields = std::tuple{Field("type", &codexLine::type), Field("payload", &codexLine::payload)};
};

struct codexMeta {
  std::string session_id, id, cwd;
  std::optional<SysTime> timestamp;
  static constexpr auto jsonFields =
      std::tuple{Field("session_id", &codexMeta::session_id), Field("id", &codexMeta::id),
                 Field("cwd", &codexMeta::cwd), Field("timestamp", &codexMeta::timestamp)};
};

struct codexMessage {
  std::string type, role;
  kit::RawJSON content;
  static constexpr auto jsonFields = std::tuple{Field("type", &codexMessage::type), Field("role", &codexMessage::role),
                                                Field("content", &codexMessage::content)};
};

struct codexEvent {
  std::string type, message;
  static constexpr auto jsonFields = std::tuple{Field("type", &codexEvent::type), Field("message", &codexEvent::message)};
};

struct loadCapability {
  kit::RawJSON loadSession;
  static constexpr auto jsonFields = std::tuple{Field("loadSession", &loadCapability::loadSession)};
};

struct initializeResult {
  kit::RawJSON agentCapabilities;
  static constexpr auto jsonFields = std::tuple{Field("agentCapabilities", &initializeResult::agentCapabilities)};
};

// One entry of a session/list answer. Only the id must be a string; the rest is read when it
// has its type and left empty otherwise.
struct listedSession {
  std::string sessionId;
  kit::RawJSON cwd, title, createdAt, updatedAt;
  static constexpr auto jsonFields =
      std::tuple{Field("sessionId", &listedSession::sessionId), Field("cwd", &listedSession::cwd),
                 Field("title", &listedSession::title), Field("createdAt", &listedSession::createdAt),
                 Field("updatedAt", &listedSession::updatedAt)};
};

struct sessionList {
  kit::RawJSON sessions;
  static constexpr auto jsonFields = std::tuple{Field("sessions", &sessionList::sessions)};
};

struct rpcReply {
  kit::RawJSON error, result;
  static constexpr auto jsonFields = std::tuple{Field("error", &rpcReply::error), Field("result", &rpcReply::result)};
};

// The record that text decodes to; none when it is no object or a member has another type.
template <class T>
std::optional<T> decodeObject(std::string_view text) {
  auto t = kit::TrimSpace(text);
  if (t.empty() || t[0] != '{') return std::nullopt;
  try {
    return kit::FromJSON<T>(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool isNull(const kit::RawJSON& raw) { return raw.empty() || kit::TrimSpace(raw.text) == "null"; }

// A time given as an RFC 3339 string; none for anything else.
std::optional<SysTime> timeValue(const kit::RawJSON& raw) {
  auto text = kit::StringValue(raw.text);
  if (!text) return std::nullopt;
  try {
    return kit::ParseTime(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The list items of raw that are objects of T's shape.
template <class T>
std::vector<T> objectItems(const kit::RawJSON& raw) {
  std::vector<T> out;
  auto items = kit::RawElements(raw.text);
  if (!items) return out;
  for (auto item : *items) {
    if (auto v = decodeObject<T>(item)) out.push_back(std::move(*v));
  }
  return out;
}

bool isZeroTime(const std::optional<SysTime>& t) { return !t.has_value(); }

std::string envTrimmed(const char* name) {
  return std::string(kit::TrimSpace(kit::os::Getenv(name)));
}

// A folder in the user's home, or the bare name when the home is unknown.
std::string userPath(const std::string& name) {
  auto home = kit::os::UserHome();
  if (home.empty()) return name;
  return kit::CleanPath(kit::JoinPath(home, name));
}

bool hasSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Decodes one UTF-8 code point at s[i]; invalid bytes count as one point each.
size_t utf8Len(std::string_view s, size_t i, char32_t& cp) {
  unsigned char c = s[i];
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  if (n == 1) {
    cp = c;
    return 1;
  }
  cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; k++) {
    unsigned char cc = s[i + k];
    if ((cc & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  return n;
}

bool isUnicodeSpace(char32_t cp) {
  switch (cp) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

const std::vector<std::string>& HistoryImages() {
  static const std::vector<std::string> images{"claude", "codex", "opencode", "antigravity"};
  return images;
}

std::string CleanSessionTitle(std::string_view text) {
  std::string out;
  bool pendingSpace = false;
  size_t points = 0;
  std::vector<size_t> pointStarts;
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t n = utf8Len(text, i, cp);
    if (isUnicodeSpace(cp)) {
      pendingSpace = !out.empty();
    } else {
      if (pendingSpace) {
        pointStarts.push_back(out.size());
        out += ' ';
        points++;
        pendingSpace = false;
      }
      pointStarts.push_back(out.size());
      out.append(text.substr(i, n));
      points++;
    }
    i += n;
  }
  if (points <= 160) return out;
  out.resize(pointStarts[160]);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + "…";
}

std::string ClaudeHome() {
  std::string dir = envTrimmed("CLAUDE_CONFIG_DIR");
  return dir.empty() ? userPath(".claude") : dir;
}

std::string CodexHome() {
  std::string dir = envTrimmed("CODEX_HOME");
  return dir.empty() ? userPath(".codex") : dir;
}

namespace {

// Links are not followed into folders, but a link to a file counts with its file's time.
void collectIn(const std::string& dir, const std::function<bool(std::string_view)>& nameTest,
               std::vector<HistoryFile>& files) {
  std::vector<std::string> names;
  if (kit::os::ReadDir(dir, names) != 0) return;
  for (const auto& name : names) {
    std::string path = kit::JoinPath(dir, name);
    kit::os::FileStat st;
    if (kit::os::Lstat(path, st) != 0) continue;
    if (st.IsDir()) {
      collectIn(path, nameTest, files);
      continue;
    }
    if (!nameTest(name) || kit::os::Stat(path, st) != 0 || st.IsDir()) continue;
    files.push_back({path, std::chrono::time_point_cast<SysTime::duration>(st.modTime)});
  }
}

}  // namespace

std::vector<HistoryFile> CollectHistoryFiles(const std::string& root,
                                             const std::function<bool(std::string_view)>& nameTest) {
  std::vector<HistoryFile> files;
  collectIn(root, nameTest, files);
  std::stable_sort(files.begin(), files.end(),
                   [](const HistoryFile& a, const HistoryFile& b) { return a.modified > b.modified; });
  return files;
}

std::vector<Session> CollectSessions(const std::vector<HistoryFile>& files, const std::string& cwd, int limit,
                                     const SessionFileReader& reader) {
  ScanBudget budget;
  std::vector<Session> out;
  for (const auto& f : files) {
    if (static_cast<int>(out.size()) >= limit || budget.files <= 0 || budget.bytes <= 0) break;
    budget.files--;
    auto s = reader(f.path, f.modified, budget);
    if (s && (cwd.empty() || s->cwd == cwd)) out.push_back(std::move(*s));
  }
  return out;
}

void ForEachHeadLine(const std::string& path, ScanBudget& budget, const std::function<bool(std::string_view)>& fn) {
  kit::Fd in(kit::os::Open(path, O_RDONLY));
  if (!in) return;
  size_t limit = headLimit;
  if (budget.bytes < static_cast<int64_t>(limit)) limit = budget.bytes > 0 ? static_cast<size_t>(budget.bytes) : 0;
  std::string buf;
  size_t taken = 0;
  size_t scanned = 0;  // bytes of buf already searched for a newline
  bool more = true;
  char block[blockSize];
  while (more) {
    size_t nl = buf.find('\n', scanned);
    if (nl != std::string::npos) {
      std::string_view line(buf.data(), nl);
      if (!fn(line)) break;
      buf.erase(0, nl + 1);
      scanned = 0;
      continue;
    }
    scanned = buf.size();
    if (taken >= limit) break;
    size_t want = std::min(blockSize, limit - taken);
    ssize_t got = kit::ReadSome(in.get(), block, want);
    if (got <= 0) break;
    taken += static_cast<size_t>(got);
    buf.append(block, static_cast<size_t>(got));
  }
  budget.bytes -= static_cast<int64_t>(taken);
}

std::string ClaudePromptText(std::string_view messageJSON) {
  auto m = decodeObject<claudeMessage>(messageJSON);
  if (!m) return "";
  if (auto text = kit::StringValue(m->content.text)) return *text;
  std::string out;
  for (const auto& part : objectItems<textPart>(m->content)) {
    if (part.type != "text" || kit::TrimSpace(part.text).empty()) continue;
    if (!out.empty()) out += ' ';
    out += part.text;
  }
  return out;
}

std::string CodexPromptText(std::string_view payloadJSON) {
  auto m = decodeObject<codexMessage>(payloadJSON);
  if (!m || m->type != "message" || m->role != "user") return "";
  std::string out;
  for (const auto& part : objectItems<textPart>(m->content)) {
    if (part.type != "input_text") continue;
    std::string t(kit::TrimSpace(part.text));
    if (t.empty() || (t.front() == '<' && t.back() == '>')) continue;
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

std::optional<Session> ReadClaudeSession(const std::string& path, SysTime modified, ScanBudget& budget) {
  Session s;
  s.image = "claude";
  std::string name = kit::Base(path);
  s.sessionId = hasSuffix(name, ".jsonl") ? name.substr(0, name.size() - 6) : name;
  s.updatedAt = modified;
  std::string prompt;
  bool promptKnown = false;
  ForEachHeadLine(path, budget, [&](std::string_view text) {
    auto line = decodeObject<claudeLine>(text);
    if (!line) return true;
    if (!line->sessionId.empty()) s.sessionId = line->sessionId;
    if (s.cwd.empty() && !line->cwd.empty()) s.cwd = kit::CleanPath(line->cwd);
    if (isZeroTime(s.createdAt) && line->timestamp) s.createdAt = line->timestamp;
    if (line->type == "ai-title" && !line->aiTitle.empty()) {
      s.title = CleanSessionTitle(line->aiTitle);
    } else if (line->type == "user" && !line->isSidechain && !promptKnown && !line->message.empty()) {
      prompt = ClaudePromptText(line->message.text);
      promptKnown = !prompt.empty();
    }
    return s.title.empty() || s.cwd.empty();
  });
  if (s.title.empty()) s.title = CleanSessionTitle(prompt);
  if (s.sessionId.empty() || s.cwd.empty() || s.title.empty()) return std::nullopt;
  return s;
}

std::optional<Session> ReadCodexSession(const std::string& path, SysTime modified, ScanBudget& budget) {
  Session s;
  s.image = "codex";
  s.updatedAt = modified;
  std::string prompt;
  ForEachHeadLine(path, budget, [&](std::string_view text) {
    auto line = decodeObject<codexLine>(text);
    if (!line) return true;
    if (line->type == "session_meta") {
      auto meta = decodeObject<codexMeta>(line->payload.text);
      if (!meta) return true;
      s.sessionId = meta->session_id.empty() ? meta->id : meta->session_id;
      if (!meta->cwd.empty()) s.cwd = kit::CleanPath(meta->cwd);
      s.createdAt = meta->timestamp;
    } else if (line->type == "response_item") {
      if (prompt.empty() && !line->payload.empty()) prompt = CodexPromptText(line->payload.text);
    } else if (line->type == "event_msg") {
      if (auto e = decodeObject<codexEvent>(line->payload.text); e && e->type == "user_message")
        s.title = CleanSessionTitle(e->message);
    }
    return s.title.empty();
  });
  if (s.title.empty()) s.title = CleanSessionTitle(prompt);
  if (s.sessionId.empty() || s.cwd.empty() || s.title.empty()) return std::nullopt;
  return s;
}

std::vector<Session> ScanClaudeSessions(const std::string& cwd, int limit) {
  std::string projects = kit::CleanPath(kit::JoinPath(ClaudeHome(), "projects"));
  auto isSession = [](std::string_view name) { return hasSuffix(name, ".jsonl"); };
  if (!cwd.empty()) {
    std::string project = cwd;
    std::replace(project.begin(), project.end(), '\\', '-');
    auto files = CollectHistoryFiles(kit::CleanPath(kit::JoinPath(projects, project)), isSession);
    if (!files.empty()) {
      auto found = CollectSessions(files, cwd, limit, ReadClaudeSession);
      if (!found.empty()) return found;
    }
  }
  return CollectSessions(CollectHistoryFiles(projects, isSession), cwd, limit, ReadClaudeSession);
}

std::vector<Session> ScanCodexSessions(const std::string& cwd, int limit) {
  auto isRollout = [](std::string_view name) { return name.rfind("rollout-", 0) == 0 && hasSuffix(name, ".jsonl"); };
  return CollectSessions(CollectHistoryFiles(kit::CleanPath(kit::JoinPath(CodexHome(), "sessions")), isRollout), cwd, limit,
                         ReadCodexSession);
}

std::vector<Session> SessionsFor(const kit::Context& ctx, const std::string& image, const std::string& cwd,
                                 int limit, const AskSessionsFn& ask) {
  if (image == "claude") return ScanClaudeSessions(cwd, limit);
  if (image == "codex") return ScanCodexSessions(cwd, limit);
  if (image == "opencode" || image == "antigravity") {
    if (cwd.empty()) throw kit::Error(fmt::format("listing {} sessions needs a cwd", image));
    if (!ask) throw kit::Error(fmt::format("image {} has no session history vantrel can read", kit::Quote(image)));
    return ask(ctx, image, cwd, limit);
  }
  throw kit::Error(fmt::format("image {} has no session history vantrel can read", kit::Quote(image)));
}

std::vector<Session> ListSessions(const kit::Context& ctx, SessionQuery query, const AskSessionsFn& ask,
                                  const LoadSupportFn& loadSupport) {
  int limit = query.Limit < 1 ? 50 : std::min(query.Limit, 500);
  std::string cwd = query.CWD.empty() ? "" : kit::CleanPath(query.CWD);
  auto images = query.Images.empty() ? HistoryImages() : query.Images;

  // Each image is asked at once; the group ends when every answer is in.
  std::vector<kit::Promise<std::vector<Session>>> answers(images.size());
  {
    kit::TaskGroup asks(ctx);
    for (size_t i = 0; i < images.size(); i++) {
      asks.Go("list " + images[i] + " sessions", [&, i](kit::Context c) {
        try {
          answers[i].Set(SessionsFor(c, images[i], cwd, limit, ask));
        } catch (...) {
          answers[i].Fail(std::current_exception());
        }
      });
    }
    asks.Wait();  // the group's end would cancel them
  }
  std::vector<Session> joined;
  std::exception_ptr firstErr;
  for (auto& a : answers) {
    try {
      auto part = a.Get(kit::Context::Background());
      joined.insert(joined.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    } catch (...) {
      if (!firstErr) firstErr = std::current_exception();
    }
  }
  if (images.size() == 1 && firstErr) std::rethrow_exception(firstErr);
  std::stable_sort(joined.begin(), joined.end(),
                   [](const Session& a, const Session& b) { return a.updatedAt > b.updatedAt; });
  if (static_cast<int>(joined.size()) > limit) joined.resize(limit);
  if (loadSupport) {
    for (auto& s : joined) s.loadSession = loadSupport(s.image);
  }
  return joined;
}


// --- the Manager's side ---

std::vector<Session> Manager::Sessions(const kit::Context& c, const SessionQuery& query) {
  auto ask = [this](const kit::Context& callCtx, const std::string& image, const std::string& cwd, int limit) {
    ImageCommand cmd = ResolveImage(image);
    auto [limitCtx, cancel] = kit::WithTimeout(callCtx, std::chrono::seconds(60));
    Started st = startInitialized(ctx, limitCtx, cwd, {}, cmd);
    struct Stopper {
      std::shared_ptr<ACPProcess> p;
      ~Stopper() { stopProcess(p); }
    } stopper{st.process};
    if (kit::IsObject(st.reply)) {
      bool load = false;
      if (auto init = decodeObject<rpcReply>(st.reply))
        if (auto result = decodeObject<initializeResult>(init->result.text))
          if (auto caps = decodeObject<loadCapability>(result->agentCapabilities.text))
            load = kit::TrimSpace(caps->loadSession.text) == "true";
      recordLoadSupport(image, load);
    }
    std::string text = st.process->call(limitCtx, "session/list", kit::ToJSON(msg::ListParams{cwd}));
    kit::ValidateJSON(text);
    std::vector<Session> out;
    auto reply = decodeObject<rpcReply>(text);
    if (!reply) return out;
    if (!isNull(reply->error))
      throw kit::Error(fmt::format("{} refused session/list: {}", image, kit::CompactJSON(reply->error.text)));
    auto list = decodeObject<sessionList>(reply->result.text);
    if (!list) return out;
    for (auto& e : objectItems<listedSession>(list->sessions)) {
      if (static_cast<int>(out.size()) >= limit) break;
      if (e.sessionId.empty()) continue;
      Session s;
      s.image = image;
      auto entryCwd = kit::StringValue(e.cwd.text).value_or("");
      s.sessionId = e.sessionId;
      s.cwd = entryCwd.empty() ? cwd : kit::CleanPath(entryCwd);
      s.title = CleanSessionTitle(kit::StringValue(e.title.text).value_or(""));
      s.createdAt = timeValue(e.createdAt);
      if (auto updated = timeValue(e.updatedAt)) s.updatedAt = *updated;
      out.push_back(std::move(s));
    }
    return out;
  };
  auto load = [this](const std::string& image) -> std::optional<bool> {
    auto [supported, known] = LoadSupport(image);
    if (!known) return std::nullopt;
    return supported;
  };
  return ListSessions(c, query, ask, load);
}

}  // namespace vantrel::engine
