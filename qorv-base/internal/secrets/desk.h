#pragma once
// Login cards: a bot asks for a login, the operator answers on the page, sealed to the card's
// own P-256 key; the answer is kept in the vault or held in memory for one fill.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "packages/kit/crypto.h"
#include "qorv-base/internal/secrets/vault.h"

namespace qorv::secrets {

struct Request {
  std::string id{}, crew{}, agent{}, origin{}, reason{}, username{}, name{};
  Time created{};
  std::string state{};
  std::string publicKey{};
  std::string saved{}, held{};
  std::shared_ptr<kit::P256Key> key{};  // while pending
  static constexpr auto jsonFields = std::tuple{
      kit::Field("id", &Request::id),
      kit::Field("crew", &Request::crew),
      kit::Field("agent", &Request::agent),
      kit::Field("origin", &Request::origin),
      kit::Field("reason", &Request::reason),
      kit::Field("username", &Request::username),
      kit::Field("name", &Request::name),
      kit::Field("created", &Request::created),
      kit::Field("state", &Request::state),
      kit::Field("publicKey", &Request::publicKey, kit::OmitEmpty),
      kit::Field("saved", &Request::saved, kit::OmitEmpty),
      kit::Field("held", &Request::held, kit::OmitEmpty)};
};

struct Sealed {
  std::string key{}, nonce{}, data{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("key", &Sealed::key), kit::Field("nonce", &Sealed::nonce), kit::Field("data", &Sealed::data)};
};

struct Form {
  std::string username{}, password{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("username", &Form::username), kit::Field("password", &Form::password)};
};

struct Answer {
  bool cancel = false;
  bool remember = false;
  std::string name{};
  std::optional<Sealed> sealed{};
  std::optional<Form> plain{};
  std::vector<std::string> bots{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("cancel", &Answer::cancel), kit::Field("remember", &Answer::remember),
                 kit::Field("name", &Answer::name), kit::Field("sealed", &Answer::sealed),
                 kit::Field("plain", &Answer::plain), kit::Field("bots", &Answer::bots)};
};

struct Taken {
  Request card{};
  std::optional<Info> kept{};
  std::string holdID{};
  std::string username{};
};

// The HKDF label of the sealed form, shared with the page.
inline constexpr std::string_view sealLabel = "qorv-base login card v1";

class Desk {
 public:
  Desk();
  ~Desk();

  Request Ask(const std::string& crew, const std::string& bot, const std::string& site, const std::string& reason,
              const std::string& username, const std::string& name);
  std::optional<Request> Get(const std::string& id);
  // plainRefusal: empty where a plain form may be taken, else why not.
  Taken Take(const std::string& id, Vault& vault, const std::string& plainRefusal, Answer& answer);
  // The opened login and the step that forgets the hold after a successful fill.
  std::pair<Opened, std::function<void()>> OpenHeld(const std::string& id, const std::string& crew, const std::string& bot);

  // The desk's clock; tests replace it.
  std::function<Time()> now;

 private:
  struct hold {
    std::string id, crew, agent, origin, user, pass;
    Time expires;
  };
  void sweep();
  Form read(Request& card, const std::string& plainRefusal, Answer& answer);

  std::mutex mu;
  std::map<std::string, Request> requests;
  std::map<std::string, hold> holds;
};

// Opens a sealed form with the card's key; throws the refusal.
std::string openSealed(const Request& card, const Sealed& s);
// base64url with or without trailing "=".
std::string decodeURL64(std::string_view s);

inline constexpr size_t maxPendingCards = 50;

}  // namespace qorv::secrets
