#pragma once
// The bridge's long fixed texts, kept together so their bytes can be read in one place.
namespace qorv::slack {

// fmt formats: the mention, then the bot's quoted name.
extern const char* const kConversationRule;
// The workspace, channel and thread, each quoted.
extern const char* const kAnswerHint;
// What a bot is told of a file it downloaded.
extern const char* const kDownloadNote;

}  // namespace qorv::slack
