#include "qorv-base/internal/secrets/desk.h"

#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/strings.h"

namespace qorv::secrets {

namespace {

constexpr auto cardPending = std::chrono::minutes(30);
constexpr auto cardKept = std::chrono::hours(24);
constexpr auto holdLife = std::chrono::minutes(15);
constexpr size_t maxReason = 300;
constexpr size_t maxSealed = 16384;

// The sealed plaintext: a password that is not a JSON string is unreadable, a null one empty.
struct sealedForm {
  std::optional<std::string> username{}, password{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("username", &sealedForm::username), kit::Field("password", &sealedForm::password)};
};

Request shown(const Request& r) {
  Request c = r;
  c.key.reset();
  if (c.state != "pending") c.publicKey.clear();
  return c;
}

}  // namespace

std::string decodeURL64(std::string_view s) {
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  return kit::Base64RawURLDecode(s);
}

std::string openSealed(const Request& card, const Sealed& s) {
  if (!card.key) throw kit::Error("this login card has no key any more");
  std::string peer;
  try {
    peer = decodeURL64(s.key);
  } catch (const std::exception&) {
    throw kit::Error("the sealed form's key is not readable");
  }
  std::string secret;
  try {
    secret = card.key->ECDH(peer);
  } catch (const kit::Error& e) {
    if (e.kind() == kit::ErrorKind::Invalid) throw kit::Error("the sealed form's key is not a P-256 key");
    throw;
  }
  auto aesKey = kit::HKDFSHA256(secret, card.id, sealLabel, 32);
  kit::Wipe(secret);
  struct wipe {
    std::string& k;
    ~wipe() { kit::Wipe(k); }
  } w{aesKey};
  std::string nonce, data;
  try {
    nonce = decodeURL64(s.nonce);
  } catch (const std::exception&) {
    throw kit::Error("the sealed form's nonce is not readable");
  }
  if (nonce.size() != 12) throw kit::Error("the sealed form's nonce is not readable");
  try {
    data = decodeURL64(s.data);
  } catch (const std::exception&) {
    throw kit::Error("the sealed form is not readable");
  }
  if (data.size() > maxSealed) throw kit::Error("the sealed form is not readable");
  try {
    return kit::AESGCMOpen(aesKey, nonce, data, card.id);
  } catch (const std::exception&) {
    throw kit::Error("the sealed form does not open: it was not sealed for this card");
  }
}

Desk::Desk() : now([] { return std::chrono::system_clock::now(); }) {}

Desk::~Desk() {
  for (auto& [_, h] : holds) kit::Wipe(h.pass);
}

void Desk::sweep() {
  auto t = now();
  for (auto it = requests.begin(); it != requests.end();) {
    auto age = t - it->second.created;
    if (age > cardKept) {
      it = requests.erase(it);
      continue;
    }
    if (age > cardPending && it->second.state == "pending") {
      it->second.state = "expired";
      it->second.key.reset();
    }
    ++it;
  }
  for (auto it = holds.begin(); it != holds.end();) {
    if (it->second.expires < t) {
      kit::Wipe(it->second.pass);
      it = holds.erase(it);
    } else {
      ++it;
    }
  }
}

Request Desk::Ask(const std::string& crew, const std::string& bot, const std::string& site, const std::string& reason,
                  const std::string& username, const std::string& name) {
  auto origin = Origin(site);
  std::string why(kit::TrimSpace(reason));
  if (why.empty()) throw kit::Error("say why you need this login: the operator reads it on the card");
  if (kit::RuneCount(why) > maxReason) throw kit::Error(fmt::format("the reason is at most {} characters", maxReason));
  std::string user(kit::TrimSpace(username));
  if (!oneLine(user, maxUsername, false)) throw kit::Error("the username is one short line");
  std::string suggested(kit::TrimSpace(name));
  if (!oneLine(suggested, maxName, true)) throw kit::Error("the name is one short line");
  auto key = std::make_shared<kit::P256Key>(kit::P256Key::Generate());
  std::lock_guard lock(mu);
  sweep();
  size_t waiting = 0;
  for (auto& [_, r] : requests) waiting += r.state == "pending";
  if (waiting >= maxPendingCards) throw kit::Error("too many login cards are waiting; let the operator answer those first");
  Request r{.id = newID("lr"),
            .crew = crew,
            .agent = bot,
            .origin = origin,
            .reason = why,
            .username = user,
            .name = suggested,
            .created = now(),
            .state = "pending",
            .publicKey = kit::Base64RawURLEncode(key->PublicRaw()),
            .saved = "",
            .held = "",
            .key = key};
  requests[r.id] = r;
  return shown(r);
}

std::optional<Request> Desk::Get(const std::string& id) {
  std::lock_guard lock(mu);
  sweep();
  auto it = requests.find(id);
  if (it == requests.end()) return std::nullopt;
  return shown(it->second);
}

Form Desk::read(Request& card, const std::string& plainRefusal, Answer& answer) {
  if (answer.sealed) {
    auto text = openSealed(card, *answer.sealed);
    sealedForm f;
    try {
      kit::FromJSONInto(text, f);
    } catch (const std::exception&) {
      kit::Wipe(text);
      throw kit::Error("the sealed form is not readable");
    }
    kit::Wipe(text);
    Form out{f.username.value_or(""), f.password.value_or("")};
    if (f.password) kit::Wipe(*f.password);
    return out;
  }
  if (answer.plain) {
    if (!plainRefusal.empty()) throw kit::Error(plainRefusal);
    Form out = *answer.plain;
    kit::Wipe(answer.plain->password);
    answer.plain->password.clear();
    return out;
  }
  throw kit::Error("the form is missing");
}

Taken Desk::Take(const std::string& id, Vault& vault, const std::string& plainRefusal, Answer& answer) {
  Form form;
  Request card;
  {
    std::lock_guard lock(mu);
    sweep();
    auto it = requests.find(id);
    if (it == requests.end()) throw kit::Error("this login card is not open any more; ask the bot to ask again");
    if (it->second.state != "pending") throw kit::Error("this login card is already " + it->second.state);
    if (answer.cancel) {
      it->second.state = "cancelled";
      it->second.key.reset();
      return {.card = shown(it->second)};
    }
    form = read(it->second, plainRefusal, answer);
    card = it->second;
  }
  struct wipe {
    std::string& p;
    ~wipe() { kit::Wipe(p); }
  } w{form.password};
  if (form.password.empty()) throw kit::Error("the password is empty");
  checkPassword(form.password);
  if (!oneLine(form.username, maxUsername, false)) throw kit::Error("the username is one short line");
  std::optional<Info> kept;
  if (answer.remember) {
    std::string name(kit::TrimSpace(answer.name));
    if (name.empty()) name = card.name;
    kept = vault.Add(name, {card.origin}, form.username, form.password, answer.bots);
  }
  std::lock_guard lock(mu);
  auto it = requests.find(id);
  if (it == requests.end()) throw kit::Error("this login card is not open any more; ask the bot to ask again");
  if (it->second.state != "pending") throw kit::Error("this login card is already " + it->second.state);
  it->second.state = "submitted";
  it->second.key.reset();
  Taken out{.username = form.username};
  if (kept) {
    it->second.saved = kept->id;
    out.kept = kept;
  } else {
    hold h{newID("tmp"), it->second.crew, it->second.agent, it->second.origin, form.username, form.password, now() + holdLife};
    it->second.held = h.id;
    out.holdID = h.id;
    holds[h.id] = std::move(h);
  }
  out.card = shown(it->second);
  return out;
}

std::pair<Opened, std::function<void()>> Desk::OpenHeld(const std::string& id, const std::string& crew,
                                                        const std::string& bot) {
  std::lock_guard lock(mu);
  sweep();
  auto it = holds.find(id);
  if (it == holds.end())
    throw kit::Error("login " + kit::Quote(id) +
                     " is not held any more (it fills once, within 15 minutes, and qorv-base forgets it on restart); ask "
                     "again with qorv_base_login_request");
  if (it->second.crew != crew || it->second.agent != bot) throw kit::Error("login " + kit::Quote(id) + " was given to another bot");
  Opened o;
  o.sites = {it->second.origin};
  o.username = it->second.user;
  o.password = it->second.pass;
  auto release = [this, id] {
    std::lock_guard lock(mu);
    auto h = holds.find(id);
    if (h == holds.end()) return;
    kit::Wipe(h->second.pass);
    holds.erase(h);
  };
  return {std::move(o), release};
}

}  // namespace qorv::secrets
