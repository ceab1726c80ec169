// What bots and the operator do on a connected workspace: list, read, post, react, and the
// listeners that wake bots.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/slack/manager.h"

namespace qorv::slack {

namespace {

constexpr size_t kPostLimit = 30000;
constexpr size_t kRuleLimit = 4000;
constexpr size_t kListenerLimit = 100;
constexpr size_t kLabelLimit = 80;

struct SlackFile {
  std::string id, name, title, mimetype{};
  int64_t size = 0;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("id", &SlackFile::id), kit::Field("name", &SlackFile::name),
                 kit::Field("title", &SlackFile::title), kit::Field("mimetype", &SlackFile::mimetype),
                 kit::Field("size", &SlackFile::size)};
};
struct SlackMessage {
  std::string ts, thread_ts, user, bot_id, username, text{};
  int64_t reply_count = 0;
  std::vector<SlackFile> files{};
  static constexpr auto jsonFields = std::tuple{
      kit::Field("ts", &SlackMessage::ts),           kit::Field("thread_ts", &SlackMessage::thread_ts),
      kit::Field("user", &SlackMessage::user),       kit::Field("bot_id", &SlackMessage::bot_id),
      kit::Field("username", &SlackMessage::username), kit::Field("text", &SlackMessage::text),
      kit::Field("reply_count", &SlackMessage::reply_count), kit::Field("files", &SlackMessage::files),
  };
};
struct History {
  std::vector<SlackMessage> messages{};
  static constexpr auto jsonFields = std::tuple{kit::Field("messages", &History::messages)};
};
struct PostAnswer {
  std::string channel, ts{};
  static constexpr auto jsonFields = std::tuple{kit::Field("channel", &PostAnswer::channel),
                                                kit::Field("ts", &PostAnswer::ts)};
};
struct Membership {
  bool is_member = false;
  static constexpr auto jsonFields = std::tuple{kit::Field("is_member", &Membership::is_member)};
};
struct MembershipInfo {
  Membership channel{};
  static constexpr auto jsonFields = std::tuple{kit::Field("channel", &MembershipInfo::channel)};
};

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace

std::string tsTime(const std::string& ts) {
  auto whole = ts.substr(0, ts.find('.'));
  int64_t secs = 0;
  auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), secs);
  if (whole.empty() || ec != std::errc() || end != whole.data() + whole.size()) return "";
  return kit::FormatTime(std::chrono::system_clock::time_point(std::chrono::seconds(secs)));
}

bool Manager::access(const std::string& crewName, const std::string& bot) {
  auto c = crew->Crew(crewName);
  if (!c) throw kit::Error("crew " + kit::Quote(crewName) + " not found", kit::ErrorKind::NotFound);
  if (bot.empty()) return true;
  auto it = c->agents.find(bot);
  if (it == c->agents.end() || it->second.archivedAt)
    throw kit::Error(fmt::format("agent {} is not in crew {}", kit::Quote(bot), kit::Quote(crewName)));
  if (it->second.IsCore()) return true;
  const auto& granted = it->second.connectors;
  if (std::find(granted.begin(), granted.end(), "slack") == granted.end())
    throw kit::Error("agent " + kit::Quote(bot) + " is not granted slack");
  return false;
}

std::vector<Workspace> Manager::AgentWorkspaces(const std::string& crewName, const std::string& bot) {
  access(crewName, bot);
  auto list = Workspaces();
  std::stable_sort(list.begin(), list.end(), [](const Workspace& a, const Workspace& b) { return a.name < b.name; });
  return list;
}

std::vector<Channel> Manager::Channels(const kit::Context& ctx, const std::string& crewName, const std::string& bot,
                                       const std::string& workspace, const std::string& query) {
  access(crewName, bot);
  auto ws = resolveWorkspace(workspace);
  auto all = listChannels(ctx, ws);
  std::string q(kit::TrimSpace(query));
  if (q.starts_with("#")) q.erase(0, 1);
  q = kit::ToLower(q);
  if (q.empty()) return all;
  std::vector<Channel> out{};
  for (auto& c : all) {
    if (contains(c.name, q)) out.push_back(std::move(c));
  }
  return out;
}

std::vector<Line> Manager::Read(const kit::Context& ctx, const std::string& crewName, const std::string& bot,
                                const std::string& workspace, const std::string& channel, const std::string& thread,
                                int64_t limit) {
  access(crewName, bot);
  auto ws = resolveWorkspace(workspace);
  auto [id, name] = resolveChannel(ctx, channel, ws);
  slackapi::Params form = {{"channel", id}, {"limit", std::to_string(limit >= 1 && limit <= 100 ? limit : 30)}};
  std::string t(kit::TrimSpace(thread));
  if (!t.empty()) form.emplace_back("ts", t);
  auto got = slack.CallInto<History>(ctx, ws.botToken, t.empty() ? "conversations.history" : "conversations.replies",
                                     form);
  std::vector<Line> out{};
  for (const auto& m : got.messages) {
    Line l{.ts = m.ts, .threadTs = m.thread_ts, .user = m.user, .replies = m.reply_count};
    l.name = userName(ctx, m.user, ws);
    if (l.name.empty()) l.name = m.username;
    if (l.name.empty() && !m.bot_id.empty()) l.name = "bot " + m.bot_id;
    l.text = readable(ctx, ws, m.text);
    l.at = tsTime(m.ts);
    for (const auto& f : m.files) {
      if (f.id.empty()) continue;
      l.files.push_back(File{.id = f.id, .name = f.name.empty() ? f.title : f.name, .size = f.size, .type = f.mimetype});
    }
    out.push_back(std::move(l));
  }
  if (t.empty()) std::reverse(out.begin(), out.end());
  return out;
}

void Manager::signAs(slackapi::Params& form, const std::string& crewName, const std::string& bot) {
  if (bot.empty()) return;
  auto c = crew->Crew(crewName);
  if (!c) return;
  auto it = c->agents.find(bot);
  if (it == c->agents.end()) return;
  std::string label(kit::TrimSpace(it->second.Label()));
  label = std::string(kit::CutUTF8(label, kLabelLimit));
  if (label.empty()) return;
  form.emplace_back("username", label);
  auto relay = store->SlackHub();
  if (relay && relay->url.starts_with("https://")) {
    auto base = relay->url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    form.emplace_back("icon_url", base + "/static/icon-512.png");
  }
}

Posted Manager::PostFiles(const kit::Context& ctx, const std::string& crewName, const std::string& bot,
                          const std::string& workspace, const std::string& channel, const std::string& text,
                          const std::string& thread, const std::vector<Upload>& uploads) {
  access(crewName, bot);
  if (kit::TrimSpace(text).empty() && uploads.empty()) throw kit::Error("the message text is empty");
  if (text.size() > kPostLimit) throw kit::Error("the message is too long for Slack");
  auto ws = resolveWorkspace(workspace);
  auto [id, name] = resolveChannel(ctx, channel, ws);
  std::string t(kit::TrimSpace(thread));
  slackapi::Params form = {{"channel", id}, {"text", text}};
  signAs(form, crewName, bot);
  if (!t.empty()) form.emplace_back("thread_ts", t);

  Posted out{.workspace = ws.id, .channel = id, .threadTs = t};
  auto send = [&] {
    if (uploads.empty()) {
      auto a = slack.CallInto<PostAnswer>(ctx, ws.botToken, "chat.postMessage", form);
      out.channel = a.channel;
      out.ts = a.ts;
    } else {
      out.files = upload(ctx, ws.botToken, id, text, t, uploads);
      out.channel = id;
    }
  };
  try {
    try {
      send();
    } catch (const std::exception& e) {
      if (!contains(e.what(), "not_in_channel") || !id.starts_with("C")) throw;
      bool joined = kit::IgnoreFailure("the send's own error stands", [&] { join(ctx, id, name, ws); });
      if (!joined) throw;
      send();
    }
  } catch (const std::exception& e) {
    if (contains(e.what(), "not_in_channel"))
      throw kit::Error(fmt::format("{}: invite the app to #{} first with /invite", e.what(), name));
    throw;
  }
  out.where = ws.name + " " + (name.empty() ? id : "#" + name);
  if (!t.empty()) out.where += " (thread)";
  if (!bot.empty()) {
    std::string copy = fmt::format("[Slack] {}\n\n{}", out.where, text);
    for (const auto& f : out.files) copy += fmt::format("\n[file] {} ({} bytes)", f.name, f.size);
    try {
      crew->Send(ctx, crewName, bot, "slack", copy);
    } catch (const std::exception& e) {
      log->Printf("slack: keep {}'s post: {}", bot, e.what());
    }
  }
  return out;
}

void Manager::React(const kit::Context& ctx, const std::string& crewName, const std::string& bot,
                    const std::string& workspace, const std::string& channel, const std::string& ts,
                    const std::string& emoji) {
  access(crewName, bot);
  auto ws = resolveWorkspace(workspace);
  auto [id, name] = resolveChannel(ctx, channel, ws);
  std::string e(kit::TrimSpace(emoji));
  while (!e.empty() && e.front() == ':') e.erase(0, 1);
  while (!e.empty() && e.back() == ':') e.pop_back();
  std::string t(kit::TrimSpace(ts));
  if (e.empty() || t.empty()) throw kit::Error("give the message ts and an emoji name such as eyes");
  try {
    slack.Call(ctx, ws.botToken, "reactions.add", {{"channel", id}, {"timestamp", t}, {"name", e}});
  } catch (const std::exception& err) {
    if (!contains(err.what(), "already_reacted")) throw;
  }
}

bool Manager::isMember(const kit::Context& ctx, const std::string& channel, const SlackWorkspace& ws) {
  return slack.CallInto<MembershipInfo>(ctx, ws.botToken, "conversations.info", {{"channel", channel}})
      .channel.is_member;
}

void Manager::join(const kit::Context& ctx, const std::string& channel, const std::string& name,
                   const SlackWorkspace& ws) {
  if (!channel.starts_with("C")) return;
  try {
    slack.Call(ctx, ws.botToken, "conversations.join", {{"channel", channel}});
  } catch (const std::exception& e) {
    if (contains(e.what(), "method_not_supported_for_channel_type") || contains(e.what(), "already_in_channel")) return;
    if (contains(e.what(), "missing_scope")) {
      bool member = false;
      kit::IgnoreFailure("a failed lookup counts as not a member", [&] { member = isMember(ctx, channel, ws); });
      if (member) return;
      throw kit::Error(fmt::format(
          "the app is not in #{} and cannot join by itself: invite it with /invite, or add the channels:join scope",
          name));
    }
    throw kit::Error(fmt::format("join #{}: {}", name, e.what()));
  }
}

SlackListener Manager::AddListener(const kit::Context& ctx, const std::string& crewName, const std::string& bot,
                                   const ListenerSpec& wanted) {
  bool privileged = access(crewName, bot);
  std::string answering(kit::TrimSpace(wanted.bot));
  if (answering.empty()) answering = bot;
  if (answering.empty()) throw kit::Error("name the bot that answers");
  if (!privileged && answering != bot)
    throw kit::Error("a worker sets listeners for itself; ask the coordinator for another bot");
  auto c = crew->Crew(crewName);
  auto it = c ? c->agents.find(answering) : std::map<std::string, store::Agent>::iterator{};
  if (!c || it == c->agents.end() || it->second.archivedAt)
    throw kit::Error("bot " + kit::Quote(answering) + " is not in the crew");
  std::string rule(kit::TrimSpace(wanted.rule));
  if (rule.empty()) throw kit::Error("give the rule: what the bot should do with a message that matches");
  if (rule.size() > kRuleLimit) throw kit::Error("the rule is too long");
  std::string pattern(kit::TrimSpace(wanted.pattern));
  if (!pattern.empty()) checkPattern(pattern);
  if (store->SlackListeners().size() >= kListenerLimit) throw kit::Error("too many listeners; remove one first");
  auto ws = resolveWorkspace(wanted.workspace);
  auto [id, name] = resolveChannel(ctx, wanted.channel, ws);
  join(ctx, id, name, ws);

  std::string mode = kit::ToLower(kit::TrimSpace(wanted.mode));
  bool mentionsOnly = wanted.mentionsOnly, includeBots = wanted.includeBots;
  if (mode.empty() || mode == "filters") {
    mode.clear();
  } else if (mode == "mentions" || mode == "mention" || mode == "a") {
    mode = "mentions";
    mentionsOnly = true;
  } else if (mode == "conversation" || mode == "all" || mode == "b") {
    mode = "conversation";
    includeBots = true;
    mentionsOnly = false;
  } else {
    throw kit::Error(fmt::format("mode {}: use {} or {}, or leave it empty", kit::Quote(wanted.mode),
                                 kit::Quote("mentions"), kit::Quote("conversation")));
  }
  auto stored = store->AddSlackListener(SlackListener{.crew = crewName,
                                                      .agent = answering,
                                                      .workspace = ws.id,
                                                      .channel = id,
                                                      .channelName = name,
                                                      .rule = rule,
                                                      .pattern = pattern,
                                                      .mentionsOnly = mentionsOnly,
                                                      .includeBots = includeBots,
                                                      .threads = wanted.threads.value_or(true),
                                                      .mode = mode,
                                                      .createdBy = bot.empty() ? "operator" : bot,
                                                      .createdAt = now()});
  notify("slack");
  return stored;
}

std::vector<SlackListener> Manager::Listeners(const std::string& crewName, const std::string& bot) {
  access(crewName, bot);
  std::vector<SlackListener> out{};
  for (auto& l : store->SlackListeners()) {
    if (l.crew == crewName) out.push_back(std::move(l));
  }
  return out;
}

void Manager::RemoveListener(const std::string& crewName, const std::string& bot, const std::string& id) {
  bool privileged = access(crewName, bot);
  for (const auto& l : store->SlackListeners()) {
    if (l.crew != crewName || l.id != id) continue;
    if (!privileged && l.agent != bot) throw kit::Error("that listener belongs to another bot; ask the coordinator");
    store->DeleteSlackListener(id);
    notify("slack");
    return;
  }
  throw kit::Error("listener " + id + " not found", kit::ErrorKind::NotFound);
}

}  // namespace qorv::slack
