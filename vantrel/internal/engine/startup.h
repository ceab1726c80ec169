#pragma once
// Starting an agent and greeting it with initialize; npx starts one at a time.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "packages/kit/context.h"
#include "vantrel/internal/engine/acp_process.h"
#include "vantrel/internal/engine/images.h"

namespace vantrel::engine {

struct Started {
  std::shared_ptr<ACPProcess> process;
  std::string reply;  // the raw initialize reply
};

// On success the process runs and has answered; on failure none of its processes is left.
Started startInitialized(const kit::Context& daemon, const kit::Context& ctx, const std::string& cwd,
                         const std::map<std::string, std::string>& environment, const ImageCommand& image);
// Stop with a limit of 5 s, result ignored.
void stopProcess(const std::shared_ptr<ACPProcess>& p);

// Folders of npm's npx cache that an ENOTEMPTY failure in these standard-error lines names.
std::vector<std::string> corruptNpxCaches(const std::vector<std::string>& lines);
// Removes retired package copies older than 120 s; returns how many went.
int clearRetiredNpxCopies(const std::string& folder, std::chrono::system_clock::time_point now);

// The initialize params the runner always sends.
std::string InitializeParams();

}  // namespace vantrel::engine
