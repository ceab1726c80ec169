#pragma once
// A bot's session as the store keeps it: folded out of the runner's journal, one line per
// message, prompt and stretch of the bot's own text.
#include <boost/json/object.hpp>

#include <exception>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qorv-base/internal/store/records.h"
#include "qorv-base/internal/vantrel/events.h"

namespace qorv::crew {

inline constexpr size_t kJournalLineLimit = 16 << 20;

// The fold, fed one journal line at a time, so a journal of any length is read in pieces.
class journalFold {
 public:
  explicit journalFold(std::string bot);
  void Add(std::string_view line);
  // Feeds every line of the stream; the stream's error (a line over 16 MiB included), if any.
  std::exception_ptr Read(const vantrel::ReadFn& read);
  std::vector<store::SessionLine> Finish();

 private:
  void flush();
  void queued(const boost::json::object& params);
  void update(const boost::json::object& params);

  std::string bot_;
  std::string text_;                    // the bot's pending text
  std::set<std::string> skip_;          // turns whose output is left out
  bool skipping_ = false;               // the running turn is one of them
  std::map<std::string, size_t> calls_;  // send tool call -> its line
  std::vector<store::SessionLine> lines_;
};

// The lines of a whole journal; err is the stream's error, the lines folded until then kept.
std::vector<store::SessionLine> FoldJournal(const vantrel::ReadFn& read, const std::string& bot, std::exception_ptr& err);

}  // namespace qorv::crew
