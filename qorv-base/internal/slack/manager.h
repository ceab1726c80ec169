#pragma once
// The Slack bridge: the workspaces the base is connected to (an own app's two tokens, or the
// hub's relay), their connections, the listeners whose messages wake bots, and what bots do on
// Slack. It reaches the store and the crew service only through the two ports below.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/log.h"
#include "packages/kit/task.h"
#include "packages/slackapi/slackapi.h"
#include "qorv-base/internal/store/records.h"

namespace qorv::slack {

using Time = std::chrono::system_clock::time_point;
using store::SlackListener;
using store::SlackWorkspace;

// What the bridge needs of the base's store.
class Store {
 public:
  virtual ~Store() = default;
  virtual std::vector<SlackWorkspace> SlackWorkspaces() = 0;
  virtual void PutSlackWorkspace(const SlackWorkspace& w) = 0;
  virtual void DeleteSlackWorkspace(const std::string& id) = 0;
  virtual std::vector<SlackListener> SlackListeners() = 0;
  virtual SlackListener AddSlackListener(const SlackListener& l) = 0;
  virtual void DeleteSlackListener(const std::string& id) = 0;
  virtual std::optional<store::SlackRelay> SlackHub() = 0;
  virtual void PutSlackHub(const std::string& url, const std::string& key, Time at) = 0;
  virtual void DeleteSlackHub() = 0;
};

// What the bridge needs of the crew service.
class CrewService {
 public:
  virtual ~CrewService() = default;
  virtual std::optional<store::Crew> Crew(const std::string& name) = 0;
  virtual store::Message Send(const kit::Context& ctx, const std::string& crew, const std::string& from,
                              const std::string& to, const std::string& body) = 0;
};

// A workspace as the page and the bots see it.
struct Workspace : SlackWorkspace {
  std::string via;  // "app" or "hub"
  std::string state{};
  std::string lastError{};
  std::optional<Time> since{};
  int64_t listeners = 0;

  static constexpr auto jsonFields = std::tuple_cat(
      SlackWorkspace::jsonFields,
      std::tuple{
          kit::Field("via", &Workspace::via),
          kit::Field("state", &Workspace::state),
          kit::Field("lastError", &Workspace::lastError, kit::OmitEmpty),
          kit::Field("since", &Workspace::since, kit::OmitEmpty),
          kit::Field("listeners", &Workspace::listeners),
      });
};

// The relay as the page sees it; never its key.
struct HubStatus {
  std::string url{};
  bool set = false;
  std::string install{};
  std::string state{};
  std::string lastError{};

  static constexpr auto jsonFields = std::tuple{
      kit::Field("url", &HubStatus::url, kit::OmitEmpty),
      kit::Field("set", &HubStatus::set),
      kit::Field("install", &HubStatus::install, kit::OmitEmpty),
      kit::Field("state", &HubStatus::state, kit::OmitEmpty),
      kit::Field("lastError", &HubStatus::lastError, kit::OmitEmpty),
  };
};

struct Channel {
  std::string id{};
  std::string name{};
  bool isPrivate = false;
  bool member = false;
  int64_t members = 0;
  std::string topic{};
  bool archived = false;

  static constexpr auto jsonFields = std::tuple{
      kit::Field("id", &Channel::id),
      kit::Field("name", &Channel::name),
      kit::Field("private", &Channel::isPrivate),
      kit::Field("member", &Channel::member),
      kit::Field("members", &Channel::members, kit::OmitEmpty),
      kit::Field("topic", &Channel::topic, kit::OmitEmpty),
      kit::Field("archived", &Channel::archived, kit::OmitEmpty),
  };
};

struct File {
  std::string id{};
  std::string name{};
  int64_t size = 0;
  std::string type{};

  static constexpr auto jsonFields = std::tuple{
      kit::Field("id", &File::id),
      kit::Field("name", &File::name),
      kit::Field("size", &File::size),
      kit::Field("type", &File::type, kit::OmitEmpty),
  };
};

struct Line {
  std::string ts{};
  std::string threadTs{};
  std::string user{};
  std::string name{};
  std::string text{};
  int64_t replies = 0;
  std::string at{};
  std::vector<File> files{};

  static constexpr auto jsonFields = std::tuple{
      kit::Field("ts", &Line::ts),
      kit::Field("threadTs", &Line::threadTs, kit::OmitEmpty),
      kit::Field("user", &Line::user, kit::OmitEmpty),
      kit::Field("name", &Line::name),
      kit::Field("text", &Line::text),
      kit::Field("replies", &Line::replies, kit::OmitEmpty),
      kit::Field("at", &Line::at),
      kit::Field("files", &Line::files, kit::OmitEmpty),
  };
};

struct Posted {
  std::string workspace{};
  std::string channel{};
  std::string ts{};
  std::string threadTs{};
  std::string where{};
  std::vector<File> files{};

  static constexpr auto jsonFields = std::tuple{
      kit::Field("workspace", &Posted::workspace),
      kit::Field("channel", &Posted::channel),
      kit::Field("ts", &Posted::ts),
      kit::Field("threadTs", &Posted::threadTs, kit::OmitEmpty),
      kit::Field("where", &Posted::where),
      kit::Field("files", &Posted::files, kit::OmitEmpty),
  };
};

struct ListenerSpec {
  std::string workspace{};
  std::string channel{};
  std::string bot{};
  std::string rule{};
  std::string pattern{};
  bool mentionsOnly = false;
  bool includeBots = false;
  std::optional<bool> threads{};
  std::string mode{};

  static constexpr auto jsonFields = std::tuple{
      kit::Field("workspace", &ListenerSpec::workspace),
      kit::Field("channel", &ListenerSpec::channel),
      kit::Field("bot", &ListenerSpec::bot),
      kit::Field("rule", &ListenerSpec::rule),
      kit::Field("pattern", &ListenerSpec::pattern),
      kit::Field("mentionsOnly", &ListenerSpec::mentionsOnly),
      kit::Field("includeBots", &ListenerSpec::includeBots),
      kit::Field("threads", &ListenerSpec::threads),
      kit::Field("mode", &ListenerSpec::mode),
  };
};

struct Upload {
  std::string Name{};
  std::string Data{};
};

// A Slack message as the bridge hands it on.
struct Event {
  std::string team{};
  std::string channel{};
  std::string user{};
  std::string botId{};
  std::string subtype{};
  std::string text{};
  std::string ts{};
  std::string threadTs{};
};

// A downloaded file and its bytes.
struct Downloaded {
  File file{};
  std::string data{};
};

inline constexpr std::string_view kBotTokenPrefix = "xoxb-";
inline constexpr std::string_view kAppTokenPrefix = "xapp-";
inline constexpr size_t kFileLimit = 10 << 20;
inline constexpr size_t kMaxUploads = 10;

// The built-in hub address, for a relay set with an empty address.
extern std::string DefaultHub;

class Manager {
 public:
  // A null log writes to standard error; a null notify does nothing.
  static std::shared_ptr<Manager> Open(std::shared_ptr<Store> store, std::shared_ptr<CrewService> crew,
                                       std::shared_ptr<kit::Logger> log, const std::string& apiBase,
                                       std::function<void(const std::string&)> notify);
  ~Manager();

  // Keeps ctx as the life of every connection and starts what is stored.
  void Run(const kit::Context& ctx);
  // Ends every connection and event task; gives the labels of those still running after limit.
  std::vector<std::string> Stop(kit::Clock::duration limit);
  bool Connected();
  std::vector<Workspace> Workspaces();
  Workspace AddWorkspace(const kit::Context& ctx, const std::string& botToken, const std::string& appToken);
  void RemoveWorkspace(const kit::Context& ctx, const std::string& id);

  // The relay.
  HubStatus Hub();
  HubStatus SetHub(const kit::Context& ctx, const std::string& address, const std::string& installKey);
  void ClearHub();
  std::string BeginInstallFrom(const kit::Context& ctx, const std::string& origin, const std::string& page);
  // The page the install began from, also when it failed (then err holds the failure).
  std::string FinishInstallPage(const kit::Context& ctx, const std::string& state, const std::string& code,
                                Workspace& out, std::exception_ptr& err);
  std::string DropInstall(const std::string& state);

  // Events.
  void handleEvent(const kit::Context& ctx, const std::string& payload, const SlackWorkspace& ws);
  bool firstTime(const std::string& key);
  void Dispatch(const kit::Context& ctx, const SlackWorkspace& ws, const Event& ev);
  bool allowWake(Time now, const SlackListener& l, const Event& ev);
  std::string mailBody(const kit::Context& ctx, const SlackWorkspace& ws, const SlackListener& l, const Event& ev);

  // The bots' actions; an empty bot is the operator.
  bool access(const std::string& crew, const std::string& bot);
  std::vector<Workspace> AgentWorkspaces(const std::string& crew, const std::string& bot);
  std::vector<Channel> Channels(const kit::Context& ctx, const std::string& crew, const std::string& bot,
                                const std::string& workspace, const std::string& query);
  std::vector<Line> Read(const kit::Context& ctx, const std::string& crew, const std::string& bot,
                         const std::string& workspace, const std::string& channel, const std::string& thread,
                         int64_t limit);
  Posted PostFiles(const kit::Context& ctx, const std::string& crew, const std::string& bot,
                   const std::string& workspace, const std::string& channel, const std::string& text,
                   const std::string& thread, const std::vector<Upload>& uploads);
  void React(const kit::Context& ctx, const std::string& crew, const std::string& bot, const std::string& workspace,
             const std::string& channel, const std::string& ts, const std::string& emoji);
  SlackListener AddListener(const kit::Context& ctx, const std::string& crew, const std::string& bot,
                            const ListenerSpec& wanted);
  std::vector<SlackListener> Listeners(const std::string& crew, const std::string& bot);
  void RemoveListener(const std::string& crew, const std::string& bot, const std::string& id);

  // Files.
  Downloaded Download(const kit::Context& ctx, const std::string& crew, const std::string& bot,
                      const std::string& workspace, const std::string& fileId);
  std::vector<File> upload(const kit::Context& ctx, const std::string& botToken, const std::string& channel,
                           const std::string& text, const std::string& thread, const std::vector<Upload>& uploads);
  bool slackAddress(const std::string& address) const;

  // Shared inside the bridge.
  void reconcile();
  void setState(const std::string& key, const std::string& state, const std::string& lastError);
  SlackWorkspace whoIs(const kit::Context& ctx, const std::string& botToken);
  Workspace save(SlackWorkspace ws);
  SlackWorkspace workspaceByID(const std::string& id);
  SlackWorkspace resolveWorkspace(const std::string& text);
  std::vector<Channel> listChannels(const kit::Context& ctx, const SlackWorkspace& ws);
  std::pair<std::string, std::string> resolveChannel(const kit::Context& ctx, const std::string& text,
                                                     const SlackWorkspace& ws);
  std::string channelName(const kit::Context& ctx, const std::string& id, const SlackWorkspace& ws);
  std::string userName(const kit::Context& ctx, const std::string& user, const SlackWorkspace& ws);
  std::string readable(const kit::Context& ctx, const SlackWorkspace& ws, const std::string& text);
  void join(const kit::Context& ctx, const std::string& channel, const std::string& name, const SlackWorkspace& ws);
  bool isMember(const kit::Context& ctx, const std::string& channel, const SlackWorkspace& ws);
  void signAs(slackapi::Params& form, const std::string& crew, const std::string& bot);
  int64_t hubUnbind(const kit::Context& ctx, const std::string& team);

  // The clock of the limiter and the records; tests set their own.
  std::function<Time()> now = [] { return std::chrono::system_clock::now(); };

  std::shared_ptr<Store> store;
  std::shared_ptr<CrewService> crew;
  std::shared_ptr<kit::Logger> log;
  std::function<void(const std::string&)> notify;
  slackapi::API slack;

 private:
  struct conn {
    kit::CancelFunc cancel{};
    std::string secret{};
    std::string state{};
    std::string lastError{};
    std::optional<Time> since{};
  };
  struct pendingInstall {
    std::string verifier{};
    Time created{};
    std::string page{};
  };

  void keepOwn(const kit::Context& ctx, const SlackWorkspace& ws);
  void keepHub(const kit::Context& ctx, const std::string& address, const std::string& key);
  void hubSession(const kit::Context& ctx, const std::string& address, const std::string& key);
  // Runs the event on a task of the manager's own, which outlives the connection.
  void spawnEvent(std::string payload, SlackWorkspace ws);
  void dropChannels(const std::string& workspace);
  Workspace shown(const SlackWorkspace& ws, int64_t listeners) const;

  std::mutex mu;
  std::optional<kit::Context> ctx_{};
  std::map<std::string, conn> conns;
  std::map<std::string, std::map<std::string, std::string>> channels;
  std::map<std::string, std::string> users;
  std::map<std::string, Time> seen;
  std::map<std::string, std::vector<Time>> wakes;
  std::map<std::string, pendingInstall> installs;
  std::string install{};

 public:
  // Last, so that the connections and event tasks end before anything they use.
  std::unique_ptr<kit::TaskGroup> tasks;
};

// Whether a listener takes a message.
bool Matches(const SlackListener& l, const SlackWorkspace& ws, const Event& ev);
// The extra instruction of conversation mode.
std::string conversationRule(const std::string& bot, const std::string& botUser);
// The RFC 3339 second of a Slack ts, "" when it does not parse.
std::string tsTime(const std::string& ts);
bool looksLikeChannelID(const std::string& s);
// n random bytes as 2n lower-case hex digits.
std::string randomHex(size_t n);
// The text of a transfer failure without the address it was sent to.
std::string withoutAddress(const std::exception& e);
// A listener's pattern as it runs: case ignored, linear time; throws "pattern: " and the reason.
void checkPattern(const std::string& pattern);

}  // namespace qorv::slack
