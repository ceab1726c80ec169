// A Slack message turned into work for bots: the listeners that take it, the limiter of
// conversation mode, and the wake text.
#include <re2/re2.h>

#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/slack/manager.h"
#include "qorv-base/internal/slack/texts.h"

namespace qorv::slack {

namespace {

constexpr size_t kSeenLimit = 2000;
constexpr auto kSeenLife = std::chrono::hours(1);
constexpr auto kWakeWindow = std::chrono::seconds(600);
constexpr size_t kThreadWakes = 5;
constexpr size_t kChannelWakes = 15;
constexpr size_t kTextLimit = 12000;

struct SlackEvent {
  std::string type, subtype, channel, user, bot_id, text, ts, thread_ts{};
  bool hidden = false;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("type", &SlackEvent::type),         kit::Field("subtype", &SlackEvent::subtype),
      kit::Field("channel", &SlackEvent::channel),   kit::Field("user", &SlackEvent::user),
      kit::Field("bot_id", &SlackEvent::bot_id),     kit::Field("text", &SlackEvent::text),
      kit::Field("ts", &SlackEvent::ts),             kit::Field("thread_ts", &SlackEvent::thread_ts),
      kit::Field("hidden", &SlackEvent::hidden),
  };
};
struct Payload {
  std::string event_id{};
  SlackEvent event{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("event_id", &Payload::event_id), kit::Field("event", &Payload::event)};
};

bool passingSubtype(const std::string& s) {
  return s.empty() || s == "file_share" || s == "me_message" || s == "bot_message" || s == "thread_broadcast";
}

std::unique_ptr<RE2> compilePattern(const std::string& pattern) {
  // Case is ignored as a leading "(?i)" would, without putting it into the error texts.
  RE2::Options o;
  o.set_log_errors(false);
  o.set_case_sensitive(false);
  return std::make_unique<RE2>(pattern, o);
}

}  // namespace

void checkPattern(const std::string& pattern) {
  auto re = compilePattern(pattern);
  if (!re->ok()) throw kit::Error("pattern: " + re->error());
}

void Manager::handleEvent(const kit::Context& ctx, const std::string& payload, const SlackWorkspace& ws) {
  Payload p;
  try {
    kit::FromJSONInto(payload, p);
  } catch (const std::exception&) {
    return;
  }
  const auto& e = p.event;
  if (e.type != "message" || e.hidden || !passingSubtype(e.subtype)) return;
  if (!firstTime(ws.id + "/" + p.event_id + "/" + e.channel + "/" + e.ts)) return;
  Dispatch(ctx, ws,
           Event{.team = ws.id,
                 .channel = e.channel,
                 .user = e.user,
                 .botId = e.bot_id,
                 .subtype = e.subtype,
                 .text = e.text,
                 .ts = e.ts,
                 .threadTs = e.thread_ts});
}

bool Manager::firstTime(const std::string& key) {
  std::lock_guard g(mu);
  if (seen.count(key)) return false;
  auto t = now();
  if (seen.size() > kSeenLimit) std::erase_if(seen, [&](const auto& kv) { return t - kv.second > kSeenLife; });
  seen[key] = t;
  return true;
}

bool Matches(const SlackListener& l, const SlackWorkspace& ws, const Event& ev) {
  if (l.workspace != ev.team || l.channel != ev.channel) return false;
  if (!ws.botUser.empty() && ev.user == ws.botUser) return false;
  if (!ws.botId.empty() && ev.botId == ws.botId) return false;
  if ((!ev.botId.empty() || ev.subtype == "bot_message") && !l.includeBots) return false;
  if (!ev.threadTs.empty() && ev.threadTs != ev.ts && !l.threads) return false;
  if (l.mentionsOnly && (ws.botUser.empty() || ev.text.find("<@" + ws.botUser) == std::string::npos)) return false;
  if (l.pattern.empty()) return true;
  auto re = compilePattern(l.pattern);
  if (!re->ok()) return false;
  return RE2::PartialMatch(ev.text, *re);
}

void Manager::Dispatch(const kit::Context& ctx, const SlackWorkspace& ws, const Event& ev) {
  std::vector<SlackListener> listeners{};
  try {
    listeners = store->SlackListeners();
  } catch (const std::exception& e) {
    log->Printf("slack listeners: {}", e.what());
    return;
  }
  for (const auto& l : listeners) {
    if (!Matches(l, ws, ev)) continue;
    auto c = crew->Crew(l.crew);
    if (!c) continue;
    auto bot = c->agents.find(l.agent);
    if (bot == c->agents.end() || bot->second.archivedAt) continue;
    if (l.mode == "conversation" && !allowWake(now(), l, ev)) {
      log->Printf("slack {}: {} woke too often in {}, skipping {}", l.id, l.agent, ev.channel, ev.ts);
      continue;
    }
    try {
      crew->Send(ctx, l.crew, "slack", l.agent, mailBody(ctx, ws, l, ev));
    } catch (const std::exception& e) {
      log->Printf("slack {}: deliver to {}: {}", l.id, l.agent, e.what());
    }
  }
}

bool Manager::allowWake(Time t, const SlackListener& l, const Event& ev) {
  auto threadKey = l.id + "/" + ev.channel + "/" + (ev.threadTs.empty() ? ev.ts : ev.threadTs);
  auto channelKey = l.id + "/" + ev.channel;
  std::lock_guard g(mu);
  auto recent = [&](const std::string& key) -> size_t {
    auto it = wakes.find(key);
    if (it == wakes.end()) return 0;
    std::erase_if(it->second, [&](Time at) { return t - at >= kWakeWindow; });
    if (it->second.empty()) {
      wakes.erase(it);
      return 0;
    }
    return it->second.size();
  };
  if (recent(threadKey) >= kThreadWakes) return false;
  if (recent(channelKey) >= kChannelWakes) return false;
  wakes[threadKey].push_back(t);
  wakes[channelKey].push_back(t);
  return true;
}

std::string conversationRule(const std::string& bot, const std::string& botUser) {
  std::string mention = botUser.empty() ? "an @mention of the app" : "<@" + botUser + ">";
  return fmt::format(fmt::runtime(kConversationRule), mention, kit::Quote(bot));
}

std::string Manager::mailBody(const kit::Context& ctx, const SlackWorkspace& ws, const SlackListener& l,
                              const Event& ev) {
  std::string name = l.channelName.empty() ? channelName(ctx, ev.channel, ws) : l.channelName;
  std::string place = name.empty() ? ev.channel : "#" + name;
  std::string writer = userName(ctx, ev.user, ws);
  if (writer.empty() && !ev.botId.empty()) writer = "bot " + ev.botId;
  std::string thread = ev.threadTs.empty() ? ev.ts : ev.threadTs;
  std::string text = readable(ctx, ws, ev.text);
  if (text.size() > kTextLimit) text = std::string(kit::CutUTF8(text, kTextLimit)) + "…";
  std::string out = fmt::format("[Slack] {} {} — {}\n", ws.name, place, writer);
  out += fmt::format("workspace {} · channel {} · ts {} · thread {} · user {} · listener {}\n\n", ws.id, ev.channel,
                     ev.ts, thread, ev.user, l.id);
  out += text;
  out += fmt::format("\n\nRule: {}\n", kit::TrimSpace(l.rule));
  if (l.mode == "conversation") out += conversationRule(l.agent, ws.botUser) + "\n";
  out += fmt::format(fmt::runtime(kAnswerHint), kit::Quote(ws.id), kit::Quote(ev.channel), kit::Quote(thread));
  return out;
}

}  // namespace qorv::slack
