#pragma once
// A bot's session as the store keeps it: folded out of the runner's journal, one line per
// message, prompt and stretch of the bot's own text.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qorv-base/internal/store/records.h"
#include "qorv-base/internal/vantrel/journal.h"

namespace qorv::crew {

// The fold, fed one journal event at a time, so a journal of any length is read in pages.
class journalFold {
 public:
  explicit journalFold(std::string bot);
  void Add(const vantrel::JournalEvent& e);
  std::vector<store::SessionLine> Finish();

 private:
  void flush();
  void queued(const vantrel::JournalEvent& e);
  void update(const vantrel::JournalEvent& e);

  std::string bot_;
  std::string text_;                    // the bot's pending text
  std::set<std::string> skip_;          // turns whose output is left out
  bool skipping_ = false;               // the running turn is one of them
  std::map<std::string, size_t> calls_;  // send tool call -> its line
  std::vector<store::SessionLine> lines_;
};

// The lines of the events of a journal.
std::vector<store::SessionLine> FoldJournal(const std::vector<vantrel::JournalEvent>& events, const std::string& bot);

}  // namespace qorv::crew
