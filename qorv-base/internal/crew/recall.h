#pragma once
// Recall ranking over English and Korean text: the words of a text, the overlap of a query with
// a text, and the ordering of scored facts and notes.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorv-base/internal/store/records.h"

namespace qorv::crew {

// The distinct recall words of a text, in order of first appearance: lower-cased runs of
// letters and digits, Hangul runs reduced to stems (particles and endings cut) plus their
// 2-syllable windows, stop words and too-short runs dropped.
std::vector<std::string> tokens(std::string_view text);
// A word split where it changes between Hangul syllables and anything else.
std::vector<std::string> scriptRuns(std::string_view word);
// The terms of one run of Hangul syllables.
std::vector<std::string> koreanTerms(std::string_view run);

// How many distinct words of the query the text also has.
int overlap(std::string_view query, std::string_view text);

// The current facts that share words with the query, best first (ties: newer second first),
// at most n (8 when n is 0 or less).
std::vector<store::Fact> RelevantFacts(const std::vector<store::Fact>& facts, std::string_view query, int n);

// Stable insertion sort: a higher score first, then the greater tie-break text.
template <class T>
void sortScored(std::vector<T>& list, const std::function<std::pair<int, std::string>(const T&)>& key) {
  for (size_t i = 1; i < list.size(); i++) {
    for (size_t j = i; j > 0; j--) {
      auto [s, t] = key(list[j]);
      auto [ps, pt] = key(list[j - 1]);
      if (s > ps || (s == ps && t > pt)) {
        std::swap(list[j], list[j - 1]);
      } else {
        break;
      }
    }
  }
}

// The key a fact gets when it is learned without one.
std::string factKey(std::string_view text);

}  // namespace qorv::crew
