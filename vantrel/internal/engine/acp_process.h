#pragma once
// One coding agent as a child process, spoken to over JSON-RPC on its standard streams.
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/jsonrpc/jsonrpc.h"
#include "packages/kit/proc/process.h"
#include "packages/kit/sync.h"
#include "packages/kit/task.h"

namespace vantrel::engine {

// One message exactly as the agent wrote it (or one of the runner's own), shared read-only.
using Message = std::shared_ptr<const std::string>;
using MessageQueue = kit::Queue<Message>;

inline Message MakeMessage(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// A subscription to an agent's messages. end() unregisters and closes the queue; it may be
// called any number of times. The queue is also closed once the agent has exited and every
// message it wrote has been handed on, so holders learn of the exit.
struct Subscription {
  std::shared_ptr<MessageQueue> queue;
  std::function<void()> end;
};

// The tree of processes an agent starts. POSIX: its own session and process group.
class ProcessTree {
 public:
  virtual ~ProcessTree() = default;
  virtual void Stop(const kit::Context& ctx, std::chrono::milliseconds grace) = 0;
};

// One JSON value from an agent past this is skipped, not held.
inline constexpr size_t kMaxAgentValue = 64 << 20;

class ACPProcess : public std::enable_shared_from_this<ACPProcess> {
 public:
  ~ACPProcess();
  int Pid() const { return pid_; }

  // One request and its reply (raw). Throws the context's error, "ACP process exited: %w",
  // "ACP process is not running" or the write's error. sent, when given, is called once the
  // request was written or failed to be.
  std::string call(const kit::Context& ctx, const std::string& method, const std::string& paramsJSON,
                   const std::function<void()>& sent = nullptr);
  // The two halves of call, for a caller that hands the wait to another task: Send writes the
  // request and gives its id (throwing as call does), Await waits for that id's reply.
  int64_t Send(const std::string& method, const std::string& paramsJSON, const std::function<void()>& sent = nullptr);
  std::string Await(const kit::Context& ctx, int64_t id);
  // Writes one message of the runner's own (compact JSON, one line).
  void Write(const std::string& messageJSON);
  // Every message the agent sends from now on, plus the process-log lines. A lossless
  // subscription grows without bound (the journal's observer); the others end when their
  // reader falls more than kSubscriberLimit messages behind.
  Subscription Subscribe(bool lossless = false);
  // Ends the agent and every process it started.
  void Stop(const kit::Context& ctx);
  std::vector<std::string> stderrTail();

  bool Exited() const;
  // The exit text ("exit status 1", "signal: killed"); empty while running.
  std::string ExitText() const;
  // Waits until the agent has exited; false when ctx ended first.
  bool WaitExited(const kit::Context& ctx);

  static constexpr size_t kSubscriberLimit = 65536;
  static constexpr size_t kStderrLines = 60;
  static constexpr size_t kStderrLineMax = 64 * 1024;

 private:
  friend std::shared_ptr<ACPProcess> StartACP(const kit::Context&, const std::string&,
                                              const std::vector<std::string>&, const std::string&,
                                              const std::string&, const std::map<std::string, std::string>&);
  ACPProcess() = default;
  void readStdout();
  void readStderr();
  void wait();
  void refuseUndeclared(const std::string& raw);

  std::unique_ptr<kit::proc::Process> cmd_;
  std::unique_ptr<ProcessTree> tree_;
  int pid_ = 0;
  std::string image_;

  kit::OneShot exited_, stdoutDone_, stderrDone_;
  std::string waitErr_;  // set before exited_ fires, read only after

  std::mutex writeMu_;

  kit::jsonrpc::Calls calls_;

  // The agent's messages and the process-log lines, to every subscriber.
  kit::Broadcast<Message> messages_;

  std::mutex stderrMu_;
  std::deque<std::string> stderr_;

  kit::Registration daemonReg_;
  // The output readers and the exit waiter; joined by the destructor.
  kit::TaskGroup tasks_;
};

// Starts an agent tied to the daemon context (its end kills the agent). argv and the direct
// command come from the image table; environment is the instance's own variables.
std::shared_ptr<ACPProcess> StartACP(const kit::Context& daemon, const std::string& image,
                                     const std::vector<std::string>& argv, const std::string& direct,
                                     const std::string& cwd, const std::map<std::string, std::string>& environment);

// The raw id of an agent request for a service the runner declared it lacks (fs/*,
// terminal/*); empty for every other message. Such requests are refused at once.
std::string UndeclaredCapabilityID(std::string_view raw);

struct ResolvedCommand {
  std::string program;
  std::vector<std::string> args;
};
ResolvedCommand resolveImageCommand(const std::string& image, const std::vector<std::string>& argv,
                                    const std::string& direct, const std::map<std::string, std::string>& environment);
std::string resolveCommand(const std::string& name, const std::map<std::string, std::string>& environment);
std::vector<std::string> mergeEnvironment(const std::vector<std::string>& runner,
                                          const std::map<std::string, std::string>& environment);

}  // namespace vantrel::engine
