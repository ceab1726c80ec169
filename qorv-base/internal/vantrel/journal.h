#pragma once
// An instance's journal read back in pages, as records: what a bot's session is made of. The
// journal's NDJSON is decoded here, with its line limit, so no reader of a page parses it.
#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "packages/kit/json.h"
#include "qorv-base/internal/vantrel/events.h"

namespace qorv::vantrel {

// The longest journal line a page is read with; a longer one ends the page.
inline constexpr size_t JournalLineLimit = 16 << 20;

// One event of the journal with the members a session's transcript uses. A member of another
// kind than the runner writes is left empty.
struct JournalEvent {
  long long sequence = 0;
  std::string method{};
  // vantrel/queue: what happened to which turn; vantrel/turn: the turn's new state.
  std::string action{}, turnId{}, state{};
  // An enqueued turn: the text blocks of its prompt, joined, and the base's record in its
  // parameters (_meta.qorvBase) as its JSON text, empty when it carries none.
  std::string promptText{};
  kit::RawJSON wakeRecord{};
  // session/update: the kind of update, a message chunk's content, a tool call and its input.
  std::string sessionUpdate{}, contentType{}, text{};
  std::string toolCallId{}, title{};
  kit::RawJSON rawInput{};
};

// A page of the journal: its events in order and, when the read failed part-way (a line over
// the limit included), that failure, the events before it kept.
struct JournalPage {
  std::vector<JournalEvent> events{};
  std::exception_ptr error{};
};

// Decodes a journal stream to its end. Lines that are not events (keep-alives, text that is
// not JSON, events without a method) are skipped.
JournalPage DecodeJournal(const ReadFn& read, size_t maxLine = JournalLineLimit);

}  // namespace qorv::vantrel
