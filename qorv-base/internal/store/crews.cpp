#include <string>

#include "qorv-base/internal/store/scan.h"

namespace qorv::store {

namespace {

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); i++) {
    if (i) out += ",";
    out += names[i];
  }
  return out;
}

// Nothing is trimmed: "a,,b" reads back as three names.
std::vector<std::string> splitNames(const std::string& s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t start = 0;
  for (;;) {
    auto comma = s.find(',', start);
    if (comma == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace

void Store::PutCrew(const store::Crew& crew) {
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  if (crewExists(c, crew.name)) throw alreadyExists("crew", crew.name);
  c.Exec("INSERT INTO crews (name, cwd, created_at) VALUES (?, ?, ?)",
         {crew.name, crew.cwd, stamp(crew.createdAt)});
}

std::map<std::string, store::Crew> Store::Crews() {
  std::vector<std::string> names;
  {
    auto c = db.Acquire();
    auto rows = c.Query("SELECT name FROM crews ORDER BY name");
    while (rows.Next()) names.push_back(rows.Text(0));
  }
  std::map<std::string, store::Crew> out;
  for (const auto& name : names) {
    // A crew removed since the names were read is simply not listed.
    auto crew = Crew(name);
    if (crew) out.emplace(name, std::move(*crew));
  }
  return out;
}

std::optional<store::Crew> Store::Crew(const std::string& name) {
  auto c = db.Acquire();
  return crewOn(c, name);
}

std::optional<store::Crew> Store::crewOn(sql::Conn& q, const std::string& name) {
  store::Crew crew;
  {
    auto rows = q.Query("SELECT name, cwd, created_at FROM crews WHERE name = ?", {name});
    if (!rows.Next()) return std::nullopt;
    crew.name = rows.Text(0);
    crew.cwd = rows.Text(1);
    crew.createdAt = timeAt(rows, 2);
  }
  crew.agents = agents(q, name);
  crew.memory = notes(q, name);
  return crew;
}

std::map<std::string, Agent> Store::agents(sql::Conn& q, const std::string& crew) {
  std::map<std::string, Agent> out;
  {
    auto rows = q.Query(
        "SELECT name, display_name, role, image, instructions, model, effort, heavy_model, "
        "heavy_effort, escalate, connectors, instance, created_at, archived_at, purge_at, cwd, "
        "status, status_at FROM agents WHERE crew = ?",
        {crew});
    while (rows.Next()) {
      Agent a;
      a.name = rows.Text(0);
      a.displayName = rows.Text(1);
      a.role = rows.Text(2);
      a.image = rows.Text(3);
      a.instructions = rows.Text(4);
      a.model = rows.Text(5);
      a.effort = rows.Text(6);
      a.heavyModel = rows.Text(7);
      a.heavyEffort = rows.Text(8);
      a.escalate = rows.Int(9) != 0;
      a.connectors = splitNames(rows.Text(10));
      a.instance = rows.Text(11);
      a.createdAt = timeAt(rows, 12);
      a.archivedAt = optTimeAt(rows, 13);
      a.purgeAt = optTimeAt(rows, 14);
      a.cwd = rows.Text(15);
      a.status = rows.Text(16);
      a.statusAt = optTimeAt(rows, 17);
      auto key = a.name;
      out.emplace(std::move(key), std::move(a));
    }
  }
  auto rows = q.Query(
      "SELECT id, agent, key, type, text, since, until FROM facts WHERE crew = ? ORDER BY id",
      {crew});
  while (rows.Next()) {
    auto it = out.find(rows.Text(1));
    if (it == out.end()) continue;
    Fact f;
    f.id = formatID("fact-", rows.Int(0));
    f.key = rows.Text(2);
    f.type = rows.Text(3);
    f.text = rows.Text(4);
    f.since = timeAt(rows, 5);
    f.until = optTimeAt(rows, 6);
    it->second.facts.push_back(std::move(f));
  }
  return out;
}

std::map<std::string, std::vector<Revision>> Store::notes(sql::Conn& q, const std::string& crew) {
  std::map<std::string, std::vector<Revision>> out;
  auto rows = q.Query(
      "SELECT key, revision, body, updated_by, updated_at FROM notes WHERE crew = ? "
      "ORDER BY key, revision",
      {crew});
  while (rows.Next()) {
    Revision r;
    r.revision = rows.Int(1);
    r.body = rows.Text(2);
    r.updatedBy = rows.Text(3);
    r.updatedAt = timeAt(rows, 4);
    out[rows.Text(0)].push_back(std::move(r));
  }
  return out;
}

void Store::DeleteCrew(const std::string& name) {
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  // The schema's cascades take the crew's bots, facts, messages, notes, saved sessions,
  // listeners and drafts; its queued mail stays.
  if (c.Exec("DELETE FROM crews WHERE name = ?", {name}) == 0) throw notFound("crew", name);
}

void Store::PutAgent(const std::string& crew, const Agent& a) {
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  if (!crewExists(c, crew)) throw notFound("crew", crew);
  {
    auto rows = c.Query("SELECT 1 FROM agents WHERE crew = ? AND name = ?", {crew, a.name});
    if (rows.Next()) throw alreadyExists("agent", a.name);
  }
  c.Exec(
      "INSERT INTO agents (crew, name, display_name, role, image, instructions, model, effort, "
      "heavy_model, heavy_effort, escalate, connectors, instance, created_at, archived_at, "
      "purge_at, cwd, status, status_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?)",
      {crew, a.name, a.displayName, a.role, a.image, a.instructions, a.model, a.effort,
       a.heavyModel, a.heavyEffort, a.escalate, joinNames(a.connectors), a.instance,
       stamp(a.createdAt), stampOpt(a.archivedAt), stampOpt(a.purgeAt), a.cwd, a.status,
       stampOpt(a.statusAt)});
}

void Store::UpdateAgent(const std::string& crew, const Agent& a) {
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  if (!crewExists(c, crew)) throw notFound("crew", crew);
  updateAgent(c, crew, a);
}

void Store::updateAgent(sql::Conn& q, const std::string& crew, const Agent& a) {
  // The crew, the name and the creation time never change.
  auto n = q.Exec(
      "UPDATE agents SET display_name = ?, role = ?, image = ?, instructions = ?, model = ?, "
      "effort = ?, heavy_model = ?, heavy_effort = ?, escalate = ?, connectors = ?, instance = ?, "
      "archived_at = ?, purge_at = ?, cwd = ?, status = ?, status_at = ? "
      "WHERE crew = ? AND name = ?",
      {a.displayName, a.role, a.image, a.instructions, a.model, a.effort, a.heavyModel,
       a.heavyEffort, a.escalate, joinNames(a.connectors), a.instance, stampOpt(a.archivedAt),
       stampOpt(a.purgeAt), a.cwd, a.status, stampOpt(a.statusAt), crew, a.name});
  if (n == 0) throw notFound("agent", a.name);
}

Agent Store::agent(sql::Conn& q, const std::string& crew, const std::string& name) {
  if (!crewExists(q, crew)) throw notFound("crew", crew);
  auto all = agents(q, crew);
  auto it = all.find(name);
  if (it == all.end()) throw notFound("agent", name);
  return std::move(it->second);
}

void Store::ArchiveAgent(const std::string& crew, const std::string& name, Time archivedAt,
                         Time purgeAt) {
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  auto a = agent(c, crew, name);
  if (a.archivedAt) throw kit::Error("agent " + kit::Quote(name) + " is already archived");
  a.archivedAt = archivedAt;
  a.purgeAt = purgeAt;
  updateAgent(c, crew, a);
}

void Store::RestoreAgent(const std::string& crew, const std::string& name) {
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  auto a = agent(c, crew, name);
  if (!a.archivedAt) throw kit::Error("agent " + kit::Quote(name) + " is not archived");
  a.archivedAt.reset();
  a.purgeAt.reset();
  updateAgent(c, crew, a);
}

void Store::PurgeAgent(const std::string& crew, const std::string& name) {
  std::lock_guard lock(mu);
  auto tx = db.BeginImmediate();
  auto& c = tx.conn();
  agent(c, crew, name);
  c.Exec("DELETE FROM messages WHERE crew = ? AND (sender = ? OR recipient = ?)",
         {crew, name, name});
  c.Exec("DELETE FROM sessions WHERE crew = ? AND agent = ?", {crew, name});
  c.Exec("DELETE FROM slack_listeners WHERE crew = ? AND agent = ?", {crew, name});
  c.Exec("DELETE FROM drafts WHERE crew = ? AND agent = ?", {crew, name});
  // The bot's facts follow by cascade; queued mail and the notes it wrote stay.
  c.Exec("DELETE FROM agents WHERE crew = ? AND name = ?", {crew, name});
  tx.Commit();
}

}  // namespace qorv::store
