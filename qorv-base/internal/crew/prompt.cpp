#include "qorv-base/internal/crew/prompt.h"

#include <fmt/format.h>

#include <algorithm>

#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/crew/recall.h"
#include "qorv-base/internal/crew/texts.h"

namespace qorv::crew {

namespace {

constexpr size_t kExcerpt = 500;
constexpr int kRecalled = 8;

// An excerpt of at most kExcerpt bytes that never ends inside a character.
std::string excerpt(std::string_view s) {
  if (s.size() <= kExcerpt) return std::string(s);
  return std::string(kit::CutUTF8(s, kExcerpt)) + "…";
}

bool live(const store::Agent& a) { return !a.archivedAt.has_value(); }

// The crew's one live coordinator, or null.
const store::Agent* coordinatorOf(const store::Crew& crew) {
  for (const auto& [id, a] : crew.agents)
    if (live(a) && a.role == "core") return &a;
  return nullptr;
}

// body with every line behind "> ".
std::string quoted(std::string_view body) {
  std::string out = "> ";
  for (char c : body) {
    out += c;
    if (c == '\n') out += "> ";
  }
  return out;
}

}  // namespace

bool isBaseParty(std::string_view party) { return party.size() > 5 && party.substr(0, 5) == "base:"; }

bool isOutsideParty(std::string_view party) { return party == "slack" || isBaseParty(party); }

std::string grantedConnectors(const store::Agent& agent) {
  auto names = agent.connectors;
  std::sort(names.begin(), names.end());
  std::string out;
  for (size_t i = 0; i < names.size(); i++) out += (i ? ", " : "") + names[i];
  return out;
}

std::string messageQuery(const std::vector<store::Message>& messages) {
  std::string q;
  for (const auto& m : messages) q += m.body + "\n";
  return q;
}

std::string relevantNotes(const store::Crew& crew, std::string_view query) {
  if (crew.memory.empty() || kit::TrimSpace(query).empty()) return "";
  struct note {
    const std::string* key;
    const store::Revision* latest;
    int score;
  };
  std::vector<note> found;
  for (const auto& [key, revisions] : crew.memory) {
    if (revisions.empty()) continue;
    const auto& latest = revisions.back();
    int score = overlap(query, key + " " + latest.body);
    if (score > 0) found.push_back({&key, &latest, score});
  }
  std::stable_sort(found.begin(), found.end(), [](const note& a, const note& b) {
    if (a.score != b.score) return a.score > b.score;
    return *a.key > *b.key;
  });
  std::string out;
  for (size_t i = 0; i < found.size() && i < static_cast<size_t>(kRecalled); i++) {
    const auto& n = found[i];
    out += fmt::format("- {} (revision {}, by {}): {}\n", *n.key, n.latest->revision, n.latest->updatedBy,
                       excerpt(n.latest->body));
  }
  return out;
}

std::string WakePrompt(const store::Crew& crew, const std::string& agent, const std::vector<store::Message>& messages,
                       bool heavy) {
  const store::Agent& self = crew.agents.at(agent);
  const store::Agent* core = coordinatorOf(crew);
  bool isCore = self.role == "core";
  std::string p;

  if (!self.displayName.empty())
    p += fmt::format("You are {} (id {}) in the qorv-base crew {}. Teammates address you by the id.\n",
                     self.displayName, self.name, kit::Quote(crew.name));
  else
    p += fmt::format("You are {} in the qorv-base crew {}.\n", self.name, kit::Quote(crew.name));

  if (!self.instructions.empty()) p += "\nYour instructions:\n" + self.instructions + "\n";

  if (auto granted = grantedConnectors(self); !granted.empty())
    p += "\nConnectors granted to you: " + granted +
         ". Search, read, drafts, and Drive edits run immediately. Sending Gmail does not: it waits until the "
         "operator approves it on the qorv-base page.\n";

  if (isCore) {
    p += texts::coordinatorRole;
    p += heavy ? texts::coordinatorHeavy : texts::coordinatorFast;
  } else {
    if (heavy) p += texts::workerHeavy;
    if (core) p += fmt::format(fmt::runtime(texts::workerCoordinator), core->name);
  }

  p += "\nTeammates:\n";
  for (const auto& [id, a] : crew.agents) {  // a std::map: ascending byte order of id
    if (!live(a)) continue;
    std::string name = a.displayName.empty() ? "" : " " + kit::Quote(a.displayName);
    std::string role = &a == core ? ", coordinator" : "";
    p += fmt::format("- {}{} ({}{}){}\n", id, name, a.image, role, id == agent ? " — you" : "");
  }

  p += texts::tempFiles;
  p += texts::workingDirectory;
  if (isCore) p += texts::crewTools;
  p += texts::sharedFiles;

  std::string query = messageQuery(messages);
  auto facts = RelevantFacts(self.facts, query, kRecalled);
  if (!facts.empty()) {
    p += "\nPrivate memory:\n";
    for (const auto& f : facts) p += fmt::format("- {} ({}): {}\n", f.key, f.type, excerpt(f.text));
  }

  if (auto notes = relevantNotes(crew, query); !notes.empty())
    p += "\nShared notes:\n" + notes;
  else
    p += "\nShared notes: none yet.\n";

  if (messages.empty()) {
    p += isCore ? texts::firstStartCoordinator : texts::firstStartWorker;
    return p;
  }

  p += "\nNew messages:\n";
  bool slack = false, base = false, operatorMessage = false;
  for (const auto& m : messages) {
    if (isOutsideParty(m.from))
      p += fmt::format(fmt::runtime(texts::outsideSender), m.from) + quoted(m.body) + "\n";
    else
      p += "\nFrom " + m.from + ":\n" + m.body + "\n";
    slack = slack || m.from == "slack";
    base = base || isBaseParty(m.from);
    operatorMessage = operatorMessage || m.from == "operator";
  }
  if (slack) p += texts::slackHint;
  if (base) p += texts::baseHint;
  if (operatorMessage) p += texts::onboardingHint;
  p += texts::closing;
  return p;
}

}  // namespace qorv::crew
