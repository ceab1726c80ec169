#include "packages/kit/unicode.h"
#include "qorv-base/internal/store/scan.h"

namespace qorv::store {

namespace {

// Unicode's White_Space characters, the ones that separate words.
bool isSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace

// Lower case, words split at runs of white space and joined by single blanks.
std::string normalizeText(std::string_view text) {
  std::string out;
  bool gap = false;
  for (size_t i = 0; i < text.size();) {
    auto [r, width] = kit::DecodeRune(text, i);
    i += static_cast<size_t>(width);
    if (isSpace(r)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    kit::AppendUTF8(out, kit::ToLowerRune(r));
  }
  return out;
}

Fact Store::Learn(const std::string& crew, const std::string& agentName, const std::string& type,
                  const std::string& key, const std::string& text, Time at) {
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  auto a = agent(c, crew, agentName);
  auto norm = normalizeText(text);
  for (const auto& f : a.facts) {
    // The same thing said again, under any key, is the fact already known.
    if (!f.until && f.type == type && normalizeText(f.text) == norm) return f;
  }
  sql::Tx tx(std::move(c));
  auto& q = tx.conn();
  q.Exec("UPDATE facts SET until = ? WHERE crew = ? AND agent = ? AND type = ? AND key = ? AND "
         "(until IS NULL OR until = '')",
         {stamp(at), crew, agentName, type, key});
  q.Exec("INSERT INTO facts (crew, agent, key, type, text, since) VALUES (?, ?, ?, ?, ?, ?)",
         {crew, agentName, key, type, text, stamp(at)});
  auto id = q.LastInsertId();
  tx.Commit();
  return Fact{.id = formatID("fact-", id), .key = key, .type = type, .text = text, .since = at,
              .until = std::nullopt};
}

void Store::Forget(const std::string& crew, const std::string& agentName, const std::string& key,
                   Time at) {
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  agent(c, crew, agentName);
  auto n = c.Exec(
      "UPDATE facts SET until = ? WHERE crew = ? AND agent = ? AND key = ? AND "
      "(until IS NULL OR until = '')",
      {stamp(at), crew, agentName, key});
  if (n == 0) throw notFound("fact", key);
}

Revision Store::Remember(const std::string& crew, const std::string& key, const std::string& body,
                         const std::string& author, Time at) {
  std::lock_guard lock(mu);
  auto tx = db.BeginImmediate();
  auto& q = tx.conn();
  if (!crewExists(q, crew)) throw notFound("crew", crew);
  int64_t last = 0;
  {
    auto rows = q.Query("SELECT ifnull(max(revision), 0) FROM notes WHERE crew = ? AND key = ?",
                        {crew, key});
    if (rows.Next()) last = rows.Int(0);
  }
  q.Exec("INSERT INTO notes (crew, key, revision, body, updated_by, updated_at) "
         "VALUES (?, ?, ?, ?, ?, ?)",
         {crew, key, last + 1, body, author, stamp(at)});
  tx.Commit();
  return Revision{.revision = last + 1, .body = body, .updatedBy = author, .updatedAt = at};
}

}  // namespace qorv::store
