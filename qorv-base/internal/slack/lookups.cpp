// Which workspace and channel a caller means, and the names of channels and users (cached).
#include <re2/re2.h>

#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/slack/manager.h"

namespace qorv::slack {

namespace {

struct Topic {
  std::string value{};
  static constexpr auto jsonFields = std::tuple{kit::Field("value", &Topic::value)};
};
struct SlackChannel {
  std::string id, name, user{};
  bool is_private = false, is_member = false, is_archived = false, is_im = false;
  int64_t num_members = 0;
  Topic topic{};
  static constexpr auto jsonFields = std::tuple{
      kit::Field("id", &SlackChannel::id),
      kit::Field("name", &SlackChannel::name),
      kit::Field("user", &SlackChannel::user),
      kit::Field("is_private", &SlackChannel::is_private),
      kit::Field("is_member", &SlackChannel::is_member),
      kit::Field("is_archived", &SlackChannel::is_archived),
      kit::Field("is_im", &SlackChannel::is_im),
      kit::Field("num_members", &SlackChannel::num_members),
      kit::Field("topic", &SlackChannel::topic),
  };
};
struct Metadata {
  std::string next_cursor{};
  static constexpr auto jsonFields = std::tuple{kit::Field("next_cursor", &Metadata::next_cursor)};
};
struct ChannelPage {
  std::vector<SlackChannel> channels{};
  Metadata response_metadata{};
  static constexpr auto jsonFields = std::tuple{kit::Field("channels", &ChannelPage::channels),
                                                kit::Field("response_metadata", &ChannelPage::response_metadata)};
};
struct ChannelInfo {
  SlackChannel channel{};
  static constexpr auto jsonFields = std::tuple{kit::Field("channel", &ChannelInfo::channel)};
};
struct Profile {
  std::string display_name, real_name{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("display_name", &Profile::display_name), kit::Field("real_name", &Profile::real_name)};
};
struct User {
  std::string name, real_name{};
  Profile profile{};
  static constexpr auto jsonFields = std::tuple{kit::Field("name", &User::name), kit::Field("real_name", &User::real_name),
                                                kit::Field("profile", &User::profile)};
};
struct UserInfo {
  User user{};
  static constexpr auto jsonFields = std::tuple{kit::Field("user", &UserInfo::user)};
};

const RE2& mentionPattern() {
  static const RE2 re(R"(<@([UW][A-Z0-9]+)(\|[^>]*)?>)");
  return re;
}

}  // namespace

bool looksLikeChannelID(const std::string& s) {
  if (s.size() < 9 || (s[0] != 'C' && s[0] != 'D' && s[0] != 'G')) return false;
  for (size_t i = 1; i < s.size(); i++) {
    char c = s[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

SlackWorkspace Manager::resolveWorkspace(const std::string& text) {
  auto all = store->SlackWorkspaces();
  if (all.empty()) throw kit::Error("no Slack workspace is connected");
  std::string t(kit::TrimSpace(text));
  if (t.empty()) {
    if (all.size() == 1) return all[0];
    std::string list{};
    for (const auto& w : all) {
      if (!list.empty()) list += ", ";
      list += fmt::format("{} ({})", w.name, w.id);
    }
    throw kit::Error("name the workspace: " + list);
  }
  for (const auto& w : all) {
    if (w.id == t || kit::EqualFold(w.name, t) || (!w.domain.empty() && kit::EqualFold(w.domain, t))) return w;
  }
  throw kit::Error("slack workspace " + kit::Quote(t) + " not found", kit::ErrorKind::NotFound);
}

std::vector<Channel> Manager::listChannels(const kit::Context& ctx, const SlackWorkspace& ws) {
  std::vector<Channel> out{};
  std::string cursor{};
  for (int page = 0; page < 10; page++) {
    slackapi::Params form = {{"types", "public_channel,private_channel"}, {"exclude_archived", "true"}, {"limit", "200"}};
    if (page > 0) form.emplace_back("cursor", cursor);
    auto got = slack.CallInto<ChannelPage>(ctx, ws.botToken, "conversations.list", form);
    for (const auto& c : got.channels) {
      out.push_back(Channel{.id = c.id,
                            .name = c.name,
                            .isPrivate = c.is_private,
                            .member = c.is_member,
                            .members = c.num_members,
                            .topic = c.topic.value,
                            .archived = c.is_archived});
    }
    cursor = got.response_metadata.next_cursor;
    if (cursor.empty()) break;
  }
  std::map<std::string, std::string> names;
  for (const auto& c : out) names[c.id] = c.name;
  std::lock_guard g(mu);
  channels[ws.id] = std::move(names);
  return out;
}

std::pair<std::string, std::string> Manager::resolveChannel(const kit::Context& ctx, const std::string& text,
                                                            const SlackWorkspace& ws) {
  std::string t(kit::TrimSpace(text));
  if (t.empty()) throw kit::Error("name the channel");
  if (t.starts_with("<#") && t.ends_with(">")) {
    auto inner = t.substr(2, t.size() - 3);
    auto bar = inner.find('|');
    if (bar == std::string::npos) return {inner, ""};
    return {inner.substr(0, bar), inner.substr(bar + 1)};
  }
  if (looksLikeChannelID(t)) return {t, channelName(ctx, t, ws)};
  std::string name = t.starts_with("#") ? t.substr(1) : t;
  name = kit::ToLower(name);
  auto cached = [&]() -> std::optional<std::string> {
    std::lock_guard g(mu);
    auto it = channels.find(ws.id);
    if (it == channels.end()) return std::nullopt;
    for (const auto& [id, n] : it->second) {
      if (n == name) return id;
    }
    return std::nullopt;
  };
  if (auto id = cached()) return {*id, name};
  listChannels(ctx, ws);
  if (auto id = cached()) return {*id, name};
  throw kit::Error(fmt::format("no channel #{} in {} that the app can see; invite the app to it, or give the channel id",
                               name, ws.name));
}

std::string Manager::channelName(const kit::Context& ctx, const std::string& id, const SlackWorkspace& ws) {
  {
    std::lock_guard g(mu);
    if (auto it = channels.find(ws.id); it != channels.end()) {
      if (auto n = it->second.find(id); n != it->second.end()) return n->second;
    }
  }
  ChannelInfo info;
  try {
    info = slack.CallInto<ChannelInfo>(ctx, ws.botToken, "conversations.info", {{"channel", id}});
  } catch (const std::exception&) {
    return "";
  }
  std::string name = info.channel.name;
  if (info.channel.is_im) name = "DM with " + userName(ctx, info.channel.user, ws);
  std::lock_guard g(mu);
  channels[ws.id][id] = name;
  return name;
}

std::string Manager::userName(const kit::Context& ctx, const std::string& user, const SlackWorkspace& ws) {
  if (user.empty()) return "";
  auto key = ws.id + "/" + user;
  {
    std::lock_guard g(mu);
    if (auto it = users.find(key); it != users.end()) return it->second;
  }
  std::string name = user;
  try {
    auto u = slack.CallInto<UserInfo>(ctx, ws.botToken, "users.info", {{"user", user}}).user;
    for (const auto* n : {&u.profile.display_name, &u.profile.real_name, &u.real_name, &u.name}) {
      if (!kit::TrimSpace(*n).empty()) {
        name = *n;
        break;
      }
    }
  } catch (const std::exception&) {
    // A failed lookup is remembered as the bare id, so it is not asked again.
  }
  std::lock_guard g(mu);
  users[key] = name;
  return name;
}

std::string Manager::readable(const kit::Context& ctx, const SlackWorkspace& ws, const std::string& text) {
  const RE2& re = mentionPattern();
  std::string out{};
  re2::StringPiece input(text), m[2];
  size_t pos = 0;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, m, 2)) {
    size_t start = m[0].data() - text.data();
    out.append(text, pos, start - pos);
    std::string id(m[1].data(), m[1].size());
    out += (!ws.botUser.empty() && id == ws.botUser) ? "@qorv-base" : "@" + userName(ctx, id, ws);
    pos = start + m[0].size();
  }
  if (pos < text.size()) out.append(text, pos);
  return out;
}

}  // namespace qorv::slack
