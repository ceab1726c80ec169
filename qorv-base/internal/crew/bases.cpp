// Messages and files from the other bases of the hub account, and the inboxes that keep what
// arrives from outside.
#include <fmt/format.h>

#include "packages/kit/error.h"
#include "qorv-base/internal/crew/base_files.h"
#include "qorv-base/internal/crew/deliver.h"
#include "qorv-base/internal/crew/service.h"

namespace qorv::crew {

namespace {

// The id of the crew's live coordinator, or "".
std::string coreName(const store::Crew& c) {
  for (const auto& [id, a] : c.agents) {
    if (a.role == "core" && !a.archivedAt) return id;
  }
  return "";
}

std::string withoutTrailingNewlines(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

std::string Service::homeCrew() {
  auto crews = Crews();
  std::string first;
  for (const auto& c : crews) {
    if (c.name == "main") return "main";
    if (first.empty() || c.name < first) first = c.name;
  }
  return first.empty() ? "main" : first;
}

std::pair<std::string, std::exception_ptr> Service::ReceiveFromBase(const kit::Context& ctx, const std::string& base,
                                                                    const std::string& body,
                                                                    const std::vector<BaseFile>& files) {
  CheckBaseFiles(files);
  auto home = homeCrew();
  auto c = Crew(home);
  if (!c) throw kit::Error("this base has no crew yet");
  auto core = coreName(*c);
  if (core.empty()) throw kit::Error("this base has no coordinator");
  std::string text = body;
  if (!files.empty()) {
    auto dir = AgentDir(core_.bots, *c, c->agents.at(core)) + "/inbox/" + base + "-" + inboxStamp(core_.now());
    text = withoutTrailingNewlines(body) + "\n\nFiles sent with this message, saved on this computer:" +
           saveInbox(dir, files);
  }
  try {
    delivery_.Send(ctx, home, BaseName(base), core, text, false);
  } catch (const NotWoken&) {
    return {core, std::current_exception()};
  }
  return {core, nullptr};
}

store::Message Service::RecordToBase(const std::string& crew, const std::string& bot, const std::string& base,
                                     const std::string& body) {
  // The message already left; nothing the caller does may cancel keeping it.
  return delivery_.Send(kit::Context::Background(), crew, bot, BaseName(base), body, false);
}

std::string Service::SaveMailFiles(const std::string& crew, const std::string& bot, int64_t mail,
                                   const std::vector<BaseFile>& files) {
  auto f = core_.lookup(crew, bot);
  return saveInbox(AgentDir(core_.bots, f.crew, f.agent) + "/inbox/mail-" + std::to_string(mail), files);
}

std::string Service::SaveSlackFiles(const std::string& crew, const std::string& bot, const std::vector<BaseFile>& files) {
  auto f = core_.lookup(crew, bot);
  return saveInbox(AgentDir(core_.bots, f.crew, f.agent) + "/inbox/slack-" + inboxStamp(core_.now()), files);
}

std::string Service::WorkDir(const std::string& crew, const std::string& bot) {
  auto f = core_.lookup(crew, bot);
  return AgentDir(core_.bots, f.crew, f.agent);
}

}  // namespace qorv::crew
