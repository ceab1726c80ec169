// The connected accounts: the tokens file, keeping and removing accounts, and choosing one.
#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/integration/integration.h"

namespace qorv::integration {

namespace {

struct VersionProbe {
  double version = 0;
  static constexpr auto jsonFields = std::tuple{kit::Field("version", &VersionProbe::version)};
};
struct CurrentLayout {
  int64_t version = 2;
  AccountMap accounts;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("version", &CurrentLayout::version), kit::Field("accounts", &CurrentLayout::accounts)};
};
// Before accounts had ids and a service could hold more than one.
struct OldLayout {
  std::optional<connection> github, gitlab, cloudflare;
  static constexpr auto jsonFields = std::tuple{kit::Field("github", &OldLayout::github),
                                                kit::Field("gitlab", &OldLayout::gitlab),
                                                kit::Field("cloudflare", &OldLayout::cloudflare)};
};

std::string trimURL(std::string s, std::string_view fallback) {
  s = std::string(kit::TrimSpace(s));
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s.empty() ? std::string(fallback) : s;
}

Account view(const connection& c) { return {c.id, c.account, c.url, c.via, c.connectedAt}; }

std::string labels(const std::vector<connection>& list) {
  std::string out;
  for (const auto& c : list) out += (out.empty() ? "" : ", ") + label(c);
  return out;
}

std::string newAccountID(const std::string& service, const std::vector<connection>& list) {
  for (int n = 1;; n++) {
    auto id = fmt::format("{}-{}", service, n);
    bool used = false;
    for (const auto& c : list) used = used || c.id == id;
    if (!used) return id;
  }
}

}  // namespace

void checkService(const std::string& service) {
  for (auto s : services)
    if (service == s) return;
  throw kit::Error(kit::Quote(service) + " is not github, gitlab, or cloudflare");
}

std::shared_ptr<Manager> Manager::Open(Options o) {
  o.clientID = std::string(kit::TrimSpace(o.clientID));
  o.githubAPI = trimURL(o.githubAPI, defaultGitHubAPI);
  o.githubWeb = trimURL(o.githubWeb, defaultGitHubWeb);
  o.gitlab = trimURL(o.gitlab, defaultGitLab);
  o.cloudflareAPI = trimURL(o.cloudflareAPI, defaultCloudflareAPI);
  if (!o.http) o.http = std::make_shared<kit::http::Client>();
  if (!o.notify) o.notify = [](const std::string&) {};
  return std::shared_ptr<Manager>(new Manager(std::move(o)));
}

std::string Manager::path() const { return kit::JoinPath(o_.dir, tokensFile); }

AccountMap Manager::load(bool* broken) {
  if (broken) *broken = false;
  std::string text;
  try {
    text = kit::ReadFile(path());
  } catch (const std::exception&) {
    if (broken) *broken = kit::Exists(path());
    return {};
  }
  AccountMap out;
  VersionProbe probe;
  bool probed = kit::IgnoreFailure("a file without a version is the old layout", [&] { kit::FromJSONInto(text, probe); });
  if (!probed || probe.version < 2) {
    OldLayout old;
    if (!kit::IgnoreFailure("told by broken", [&] { kit::FromJSONInto(text, old); })) {
      if (broken) *broken = true;
      return {};
    }
    for (auto [name, rec] : {std::pair{"github", &old.github}, {"gitlab", &old.gitlab}, {"cloudflare", &old.cloudflare}}) {
      if (!*rec || (*rec)->token.empty()) continue;
      if ((*rec)->id.empty()) (*rec)->id = std::string(name) + "-1";
      out[name].push_back(**rec);
    }
    return out;
  }
  CurrentLayout cur;
  if (!kit::IgnoreFailure("told by broken", [&] { kit::FromJSONInto(text, cur); })) {
    if (broken) *broken = true;
    return {};
  }
  for (auto s : services) {
    auto it = cur.accounts.find(std::string(s));
    if (it == cur.accounts.end()) continue;
    for (auto& c : it->second)
      if (!c.token.empty()) out[std::string(s)].push_back(std::move(c));
  }
  return out;
}

AccountMap Manager::loadForChange() {
  bool broken = false;
  auto m = load(&broken);
  // Writing over a file that cannot be read would lose every account in it.
  if (broken) throw kit::Error(std::string(tokensFile) + " does not decode; fix or remove it");
  return m;
}

void Manager::save(const AccountMap& m) {
  CurrentLayout cur;
  for (const auto& [name, list] : m)
    if (!list.empty()) cur.accounts[name] = list;
  kit::AtomicWrite how;
  how.tempPrefix = ".secret-";
  kit::WriteFileAtomic(path(), kit::ToJSONIndent(cur) + "\n", how);
}

std::string label(const connection& c) {
  std::string out = c.account.empty() ? "(unnamed)" : c.account;
  if (!c.url.empty() && c.url != defaultGitLab) {
    std::string_view u = c.url;
    if (u.starts_with("https://")) u.remove_prefix(8);
    if (u.starts_with("http://")) u.remove_prefix(7);
    out += " at " + std::string(u);
  }
  return out + " (" + c.id + ")";
}

Status Manager::keep(const kit::Context& ctx, const std::string& service, connection c) {
  {
    std::lock_guard g(mu_);
    auto m = loadForChange();
    auto& list = m[service];
    bool replaced = false;
    if (!c.account.empty() && c.account != "API token") {
      for (auto& old : list) {
        if (kit::EqualFold(old.account, c.account) && old.url == c.url) {
          c.id = old.id;
          old = c;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) {
      c.id = newAccountID(service, list);
      list.push_back(c);
    }
    save(m);
  }
  o_.notify("connectors");
  for (auto& s : List(ctx))
    if (s.name == service) return s;
  return {};
}

void Manager::Remove(const std::string& service, const std::string& id) {
  checkService(service);
  {
    std::lock_guard g(mu_);
    auto m = loadForChange();
    auto& list = m[service];
    if (list.empty()) throw kit::Error(service + " is not connected");
    size_t at = list.size();
    if (id.empty()) {
      if (list.size() != 1) throw kit::Error(fmt::format("{} has {} accounts; say which to disconnect", service, list.size()));
      at = 0;
    } else {
      for (size_t i = 0; i < list.size() && at == list.size(); i++)
        if (list[i].id == id) at = i;
      if (at == list.size()) throw kit::Error(service + " has no account " + kit::Quote(id));
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
    save(m);
  }
  o_.notify("connectors");
}

std::vector<Status> Manager::statuses(const AccountMap& m) {
  auto offer = offered();
  std::vector<Status> out;
  for (auto s : services) {
    Status st;
    st.name = std::string(s);
    auto it = m.find(st.name);
    if (it != m.end())
      for (const auto& c : it->second) st.accounts.push_back(view(c));
    st.connected = !st.accounts.empty();
    if (st.accounts.size() == 1) {
      const auto& a = st.accounts.front();
      st.account = a.account;
      st.url = a.url;
      st.via = a.via;
      st.connectedAt = a.connectedAt;
    } else if (st.accounts.size() > 1) {
      st.account = fmt::format("{} accounts", st.accounts.size());
    }
    st.deviceFlow = s == "github" && !o_.clientID.empty();
    st.signIn = offer.contains(st.name);
    out.push_back(std::move(st));
  }
  return out;
}

std::vector<Status> Manager::List(const kit::Context&) {
  AccountMap m;
  {
    std::lock_guard g(mu_);
    m = load();
  }
  return statuses(m);
}

void Manager::granted(const std::string& crew, const std::string& bot, const std::string& service) {
  checkService(service);
  if (!o_.grants) throw kit::Error("connector grants are not available");
  if (!o_.grants->HasGrant(crew, bot, service)) throw kit::Error("bot " + kit::Quote(bot) + " is not granted " + service);
}

std::vector<Account> Manager::Accounts(const std::string& crew, const std::string& bot, const std::string& service) {
  granted(crew, bot, service);
  std::lock_guard g(mu_);
  std::vector<Account> out;
  auto m = load();
  for (const auto& c : m[service]) out.push_back(view(c));
  return out;
}

connection pick(const std::string& service, const std::vector<connection>& accounts, std::string_view text) {
  if (accounts.empty()) throw kit::Error(service + " is not connected; the operator connects it in Settings > Connectors");
  auto want = kit::TrimSpace(text);
  if (want.empty()) {
    if (accounts.size() == 1) return accounts.front();
    throw kit::Error(fmt::format("{} has {} accounts connected; give account, one of: {}", service, accounts.size(),
                                 labels(accounts)));
  }
  for (const auto& c : accounts)
    if (c.id == want) return c;
  std::vector<const connection*> named;
  for (const auto& c : accounts)
    if (kit::EqualFold(c.account, want)) named.push_back(&c);
  if (named.size() == 1) return *named.front();
  if (named.size() > 1)
    throw kit::Error("more than one " + service + " account is called " + kit::Quote(want) + "; give its id: " +
                     labels(accounts));
  throw kit::Error(service + " has no account " + kit::Quote(want) + "; it has: " + labels(accounts));
}

}  // namespace qorv::integration
