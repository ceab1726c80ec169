#include "packages/kit/crypto.h"
#include "qorv-base/internal/crew/recall.h"


#include <algorithm>
#include <ctime>
#include <unordered_set>

#include "packages/kit/format.h"
#include "packages/kit/unicode.h"

namespace qorv::crew {

namespace {

const std::unordered_set<std::string>& englishStopWords() {
  static const std::unordered_set<std::string> words = {
      "a",  "an",   "the",  "and",  "or",   "to",  "of",  "for",  "in",   "on",    "with", "is",
      "it", "this", "that", "be",   "as",   "at",  "by",  "from", "you",  "your",  "i",    "we",
      "what", "how", "when", "where", "who", "why", "can", "just", "please", "are", "was",
  };
  return words;
}

const std::unordered_set<std::string>& koreanStopWords() {
  static const std::unordered_set<std::string> words = {
      "것",   "수",   "등",   "및",   "그",     "저",     "좀",     "더",     "또",     "제",   "내",
      "나",   "너",   "우리", "저희", "그리고", "하지만", "그런데", "그래서", "그러면", "이것", "그것",
      "저것", "여기", "거기", "어디", "있다",   "없다",   "하다",   "되다",   "같다",   "이런", "그런",
      "뭐",   "무엇", "어떻게", "왜", "언제",   "누가",   "지금",   "그냥",   "정말",   "진짜", "아주",
      "너무",
  };
  return words;
}

const std::vector<std::string>& particleList() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> l = {
        "은",     "는",     "이",     "가",     "을",     "를",     "에",       "의",       "와",     "과",
        "도",     "로",     "만",     "랑",     "께",     "에서",   "에게",     "한테",     "으로",   "까지",
        "부터",   "처럼",   "보다",   "이랑",   "하고",   "이나",   "마다",     "조차",     "밖에",   "께서",
        "에서는", "에게는", "으로는", "에서도", "에게서", "한테서", "으로부터", "에서부터", "로부터", "이라도",
        "라도",   "이라고", "라고",   "이라는", "라는",   "이란",   "란",       "이다",     "이야",   "이에요",
        "예요",   "에요",   "입니다", "이고",   "이며",   "해줘",   "해줘요",   "해주세요", "해요",   "했어요",
        "했어",   "합니다", "했습니다", "한다", "했다",   "하다",   "하는",     "하고",     "해서",   "하기",
        "하면",   "할",     "한",     "되다",   "된다",   "됐다",   "되는",     "돼요",     "됩니다", "줘",
        "줘요",   "주세요", "세요",   "어요",   "아요",   "습니다", "니다",     "어줘",     "아줘",   "요",
    };
    // Longest first, so the longest ending that fits is the one cut.
    std::stable_sort(l.begin(), l.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return l;
  }();
  return list;
}

const std::unordered_set<std::string>& particleSet() {
  static const std::unordered_set<std::string> set(particleList().begin(), particleList().end());
  return set;
}

bool isHangul(char32_t r) { return r >= 0xAC00 && r <= 0xD7A3; }

bool isLetterOrDigit(char32_t r) { return kit::IsLetterOrDigit(r); }

bool isDigit(char32_t r) { return kit::CategoryOf(r) == kit::Category::Nd; }

std::vector<char32_t> runes(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    auto r = kit::DecodeRune(s, i);
    out.push_back(r.r);
    i += static_cast<size_t>(r.width);
  }
  return out;
}

std::string utf8(const std::vector<char32_t>& rs, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; i++) kit::AppendUTF8(out, rs[i]);
  return out;
}

char32_t lower(char32_t r) { return kit::ToLowerRune(r); }

// The whole-second UTC time as year-month-day "T" hours:minutes:seconds: text that sorts as time.
std::string secondText(store::Time t) { return kit::FormatLayout(t, "2006-01-02T15:04:05"); }

// tokens with their set, for repeated membership tests.
struct wordSet {
  std::vector<std::string> list;
  std::unordered_set<std::string> set;
};

wordSet tokenSet(std::string_view text) {
  wordSet w;
  w.list = tokens(text);
  w.set.insert(w.list.begin(), w.list.end());
  return w;
}

int overlapOf(const wordSet& query, std::string_view text) {
  if (query.list.empty()) return 0;
  auto words = tokenSet(text);
  int n = 0;
  for (auto& q : query.list) n += words.set.count(q) ? 1 : 0;
  return n;
}

}  // namespace

std::vector<std::string> scriptRuns(std::string_view word) {
  auto rs = runes(word);
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 1; i <= rs.size(); i++) {
    if (i == rs.size() || isHangul(rs[i]) != isHangul(rs[i - 1])) {
      if (i > start) out.push_back(utf8(rs, start, i));
      start = i;
    }
  }
  return out;
}

std::vector<std::string> koreanTerms(std::string_view run) {
  std::string whole(run);
  if (particleSet().count(whole)) return {};
  auto rs = runes(run);
  std::string stem = whole;
  for (auto& p : particleList()) {
    size_t plen = runes(p).size();
    if (plen < rs.size() && whole.size() > p.size() && whole.compare(whole.size() - p.size(), p.size(), p) == 0) {
      stem = whole.substr(0, whole.size() - p.size());
      break;
    }
  }
  if (koreanStopWords().count(stem) || koreanStopWords().count(whole)) return {};
  std::vector<std::string> out = {stem};
  auto srs = runes(stem);
  if (srs.size() >= 3) {
    for (size_t i = 0; i + 1 < srs.size(); i++) out.push_back(utf8(srs, i, i + 2));
  }
  return out;
}

std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  auto take = [&](std::string term) {
    if (term.empty() || seen.count(term)) return;
    seen.insert(term);
    out.push_back(std::move(term));
  };
  auto handleWord = [&](const std::string& word) {
    for (auto& run : scriptRuns(word)) {
      auto rs = runes(run);
      if (isHangul(rs[0])) {
        for (auto& t : koreanTerms(run)) take(t);
      } else if ((isDigit(rs[0]) && rs.size() >= 2) || (rs.size() >= 3 && !englishStopWords().count(run))) {
        take(run);
      }
    }
  };
  std::string word;
  for (char32_t r : runes(text)) {
    r = lower(r);
    if (isLetterOrDigit(r)) {
      kit::AppendUTF8(word, r);
    } else if (!word.empty()) {
      handleWord(word);
      word.clear();
    }
  }
  if (!word.empty()) handleWord(word);
  return out;
}

int overlap(std::string_view query, std::string_view text) { return overlapOf(tokenSet(query), text); }

std::vector<store::Fact> RelevantFacts(const std::vector<store::Fact>& facts, std::string_view query, int n) {
  struct scored {
    store::Fact fact;
    int score;
    std::string since;
  };
  auto q = tokenSet(query);
  std::vector<scored> list;
  for (auto& f : facts) {
    if (f.until) continue;
    int s = overlapOf(q, f.type + " " + f.key + " " + f.text);
    if (s > 0) list.push_back({f, s, secondText(f.since)});
  }
  sortScored<scored>(list, [](const scored& s) { return std::pair{s.score, s.since}; });
  if (n <= 0) n = 8;
  std::vector<store::Fact> out;
  for (size_t i = 0; i < list.size() && i < static_cast<size_t>(n); i++) out.push_back(std::move(list[i].fact));
  return out;
}

std::string factKey(std::string_view text) {
  std::string key;
  size_t count = 0;
  for (char32_t r : runes(text)) {
    r = lower(r);
    if ((r >= 'a' && r <= 'z') || (r >= '0' && r <= '9')) {
      key.push_back(static_cast<char>(r));
      count++;
    } else if (!key.empty() && key.back() != '-') {
      key.push_back('-');
      count++;
    }
    if (count >= 40) break;
  }
  while (!key.empty() && key.front() == '-') key.erase(0, 1);
  while (!key.empty() && key.back() == '-') key.pop_back();
  // A text without a letter or digit of a to z (Korean, say) gets a key of its own, so two such
  // facts never replace each other.
  if (key.empty()) return "fact-" + kit::HexEncode(kit::SHA256(text)).substr(0, 8);
  return key;
}

}  // namespace qorv::crew
