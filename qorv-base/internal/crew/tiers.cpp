#include "qorv-base/internal/crew/tiers.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/crew/recall.h"

namespace qorv::crew {

namespace {

const std::unordered_set<std::string_view> hardKeywords = {
    "code",     "implement", "refactor", "debug",       "compile",   "patch",   "planning", "design",
    "architect", "architecture", "reason", "reasoning", "investigate", "migrate", "rewrite", "algorithm",
    "코드",     "구현",      "리팩터링", "디버깅",      "설계",      "아키텍처", "마이그레이션", "알고리즘",
};

const std::unordered_set<std::string_view> failureWords = {"failed", "failure", "unable", "blocked", "실패"};

const std::unordered_set<std::string_view> conflictWords = {
    "conflict", "conflicts", "disagree", "disagrees", "contradict", "contradicts",
    "contradiction", "inconsistent", "충돌", "모순", "상충", "불일치",
};

constexpr std::string_view hardPhrases[] = {
    "could not", "couldn't", "did not finish", "worker failed", "results conflict",
    "results disagree", "못 했", "못했", "끝내지 못", "결과가 다르",
};

constexpr std::string_view weakPhrases[] = {
    "i'm not sure", "i am not sure", "i don't know", "i do not know", "not sure",   "insufficient", "can't answer",
    "cannot answer", "too hard",     "모르겠",       "잘 모르",       "확실하지 않", "답할 수 없",    "알 수 없",
};

constexpr size_t kWeakLength = 40;

bool containsAny(std::string_view text, const std::string_view* begin, const std::string_view* end) {
  return std::any_of(begin, end, [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

size_t runes(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); n++) i += static_cast<size_t>(kit::DecodeRune(s, i).width);
  return n;
}

}  // namespace

bool Hard(const std::vector<store::Message>& messages) {
  std::string text;
  for (const auto& m : messages) text += m.body + "\n";
  std::string low = kit::ToLower(text);
  if (containsAny(low, std::begin(hardPhrases), std::end(hardPhrases))) return true;
  for (const auto& t : tokens(text))
    if (failureWords.count(t) || conflictWords.count(t)) return true;
  std::vector<std::string_view> teammates;
  for (const auto& m : messages)
    if (m.from != "operator") teammates.push_back(m.body);
  for (size_t i = 0; i < teammates.size(); i++) {
    if (tokens(teammates[i]).empty()) continue;
    for (size_t j = i + 1; j < teammates.size(); j++) {
      if (tokens(teammates[j]).empty()) continue;
      if (overlap(teammates[i], teammates[j]) == 0) return true;
    }
  }
  return false;
}

bool Weak(std::string_view answer) {
  answer = kit::TrimSpace(answer);
  if (answer.empty() || runes(answer) < kWeakLength) return true;
  std::string low = kit::ToLower(answer);
  return containsAny(low, std::begin(weakPhrases), std::end(weakPhrases));
}

bool heavyTurn(const std::vector<store::Message>& messages, const store::Agent& agent) {
  if (messages.empty()) return false;
  if (agent.role == "core") return agent.escalate && Hard(messages);
  for (const auto& m : messages)
    for (const auto& t : tokens(m.body))
      if (hardKeywords.count(t)) return true;
  return false;
}

}  // namespace qorv::crew
