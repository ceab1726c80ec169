#include "qorv-base/internal/store/scan.h"

namespace qorv::store {

namespace {

constexpr std::string_view kListen = "listen-";

}  // namespace

std::vector<SlackWorkspace> Store::SlackWorkspaces() {
  auto c = db.Acquire();
  auto rows = c.Query(
      "SELECT id, name, domain, bot_user, bot_id, bot_token, app_token, created_at "
      "FROM slack_workspaces ORDER BY created_at, id");
  std::vector<SlackWorkspace> out;
  while (rows.Next()) {
    out.push_back(SlackWorkspace{.id = rows.Text(0),
                                 .name = rows.Text(1),
                                 .domain = rows.Text(2),
                                 .botUser = rows.Text(3),
                                 .botId = rows.Text(4),
                                 .botToken = rows.Text(5),
                                 .appToken = rows.Text(6),
                                 .createdAt = timeAt(rows, 7)});
  }
  return out;
}

void Store::PutSlackWorkspace(const SlackWorkspace& w) {
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  // A workspace stored again keeps its first creation time.
  c.Exec("INSERT INTO slack_workspaces (id, name, domain, bot_user, bot_id, bot_token, app_token, "
         "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET "
         "name = excluded.name, domain = excluded.domain, bot_user = excluded.bot_user, "
         "bot_id = excluded.bot_id, bot_token = excluded.bot_token, "
         "app_token = excluded.app_token",
         {w.id, w.name, w.domain, w.botUser, w.botId, w.botToken, w.appToken,
          stamp(w.createdAt)});
}

void Store::DeleteSlackWorkspace(const std::string& id) {
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  // Its listeners follow by cascade.
  if (c.Exec("DELETE FROM slack_workspaces WHERE id = ?", {id}) == 0) {
    throw kit::Error("slack workspace " + id + " not found", kit::ErrorKind::NotFound);
  }
}

std::vector<SlackListener> Store::SlackListeners() {
  auto c = db.Acquire();
  auto rows = c.Query(
      "SELECT id, crew, agent, workspace, channel, channel_name, rule, pattern, mentions_only, "
      "include_bots, threads, mode, created_by, created_at FROM slack_listeners ORDER BY id");
  std::vector<SlackListener> out;
  while (rows.Next()) {
    out.push_back(SlackListener{.id = formatID(kListen, rows.Int(0)),
                                .crew = rows.Text(1),
                                .agent = rows.Text(2),
                                .workspace = rows.Text(3),
                                .channel = rows.Text(4),
                                .channelName = rows.Text(5),
                                .rule = rows.Text(6),
                                .pattern = rows.Text(7),
                                .mentionsOnly = rows.Int(8) != 0,
                                .includeBots = rows.Int(9) != 0,
                                .threads = rows.Int(10) != 0,
                                .mode = rows.Text(11),
                                .createdBy = rows.Text(12),
                                .createdAt = timeAt(rows, 13)});
  }
  return out;
}

SlackListener Store::AddSlackListener(const SlackListener& l) {
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  c.Exec("INSERT INTO slack_listeners (crew, agent, workspace, channel, channel_name, rule, "
         "pattern, mentions_only, include_bots, threads, mode, created_by, created_at) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
         {l.crew, l.agent, l.workspace, l.channel, l.channelName, l.rule, l.pattern,
          l.mentionsOnly, l.includeBots, l.threads, l.mode, l.createdBy, stamp(l.createdAt)});
  SlackListener out = l;
  out.id = formatID(kListen, c.LastInsertId());
  return out;
}

void Store::DeleteSlackListener(const std::string& id) {
  auto n = parseID(kListen, id);
  auto missing = [&] {
    return kit::Error("listener " + id + " not found", kit::ErrorKind::NotFound);
  };
  if (!n) throw missing();
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  if (c.Exec("DELETE FROM slack_listeners WHERE id = ?", {*n}) == 0) throw missing();
}

std::optional<SlackRelay> Store::SlackHub() {
  auto c = db.Acquire();
  auto rows = c.Query("SELECT url, key FROM slack_hub WHERE id = 1");
  if (!rows.Next()) return std::nullopt;
  return SlackRelay{.url = rows.Text(0), .key = rows.Text(1)};
}

void Store::PutSlackHub(const std::string& url, const std::string& key, Time at) {
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  c.Exec("INSERT INTO slack_hub (id, url, key, updated_at) VALUES (1, ?, ?, ?) "
         "ON CONFLICT (id) DO UPDATE SET url = excluded.url, key = excluded.key, "
         "updated_at = excluded.updated_at",
         {url, key, stamp(at)});
}

void Store::DeleteSlackHub() {
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  c.Exec("DELETE FROM slack_hub");
}

}  // namespace qorv::store
