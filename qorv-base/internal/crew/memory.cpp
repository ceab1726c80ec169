// Private facts of a bot and shared notes of a crew.
#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/crew/recall.h"
#include "qorv-base/internal/crew/service.h"

namespace qorv::crew {

namespace {

constexpr size_t kMaxText = 65536;

kit::Error invalid(const std::string& text) { return kit::Error(text, kit::ErrorKind::Invalid); }

}  // namespace

store::Fact Service::Learn(const std::string& crew, const std::string& agent, const std::string& type,
                           const std::string& key, const std::string& text) {
  std::string t = kit::ToLower(kit::TrimUnicodeSpace(type));
  if (t == "rule") t = "preference";
  if (t != "person" && t != "workstream" && t != "preference") {
    throw invalid("fact type must be person, workstream, or preference");
  }
  std::string body(kit::TrimUnicodeSpace(text));
  if (body.empty()) throw invalid("fact text is empty");
  if (body.size() > kMaxText) throw invalid("fact text is too long");
  auto a = core_.lookup(crew, agent).agent;
  if (a.archivedAt) throw invalid("agent " + kit::Quote(agent) + " is archived");
  std::string k(kit::TrimUnicodeSpace(key));
  if (k.empty()) k = factKey(body);
  validateKey(k);
  auto f = core_.store->Learn(crew, agent, t, k, body, core_.now());
  core_.publish(crew, "memory");
  return f;
}

void Service::Forget(const std::string& crew, const std::string& agent, const std::string& key) {
  auto a = core_.lookup(crew, agent).agent;
  if (a.archivedAt) throw invalid("agent " + kit::Quote(agent) + " is archived");
  core_.store->Forget(crew, agent, std::string(kit::TrimUnicodeSpace(key)), core_.now());
  core_.publish(crew, "memory");
}

std::vector<store::Fact> Service::RecallFacts(const std::string& crew, const std::string& agent,
                                              const std::string& query) {
  auto a = core_.lookup(crew, agent).agent;
  if (!kit::TrimUnicodeSpace(query).empty()) return RelevantFacts(a.facts, query, 8);
  std::vector<store::Fact> out;
  for (auto& f : a.facts) {
    if (!f.until) out.push_back(f);
  }
  return out;
}

store::Revision Service::Remember(const std::string& crew, const std::string& key, const std::string& body,
                                  const std::string& author) {
  validateKey(key);
  if (kit::TrimUnicodeSpace(body).empty()) throw invalid("note body is empty");
  if (body.size() > kMaxText) throw invalid("note body is too long");
  auto c = core_.store->Crew(crew);
  if (!c) throw kit::Error("crew " + kit::Quote(crew) + " not found", kit::ErrorKind::NotFound);
  if (author != "operator" && !c->agents.count(author)) {
    throw invalid("author " + kit::Quote(author) + " is not in crew " + kit::Quote(crew));
  }
  auto r = core_.store->Remember(crew, key, body, author, core_.now());
  core_.publish(crew, "memory");
  return r;
}

Recalled Service::Recall(const std::string& crew, const std::string& key) {
  auto c = core_.store->Crew(crew);
  if (!c) throw kit::Error("crew " + kit::Quote(crew) + " not found", kit::ErrorKind::NotFound);
  if (key.empty()) {
    std::vector<listed> out;
    for (auto& [k, revs] : c->memory) {
      if (revs.empty()) continue;
      auto& last = revs.back();
      out.push_back(listed{.key = k, .revision = last.revision, .updatedBy = last.updatedBy, .updatedAt = last.updatedAt});
    }
    return out;
  }
  auto it = c->memory.find(key);
  if (it == c->memory.end() || it->second.empty()) {
    throw kit::Error("note " + kit::Quote(key) + " not found", kit::ErrorKind::NotFound);
  }
  return it->second.back();
}

}  // namespace qorv::crew
