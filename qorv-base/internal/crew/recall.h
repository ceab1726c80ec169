#pragma once
// Recall ranking over English and Korean text: the words of a text, the overlap of a query with
// a text, and the ordering of scored facts and notes.
#include <algorithm>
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

// Stable: a higher score first, then the greater tie-break text; equal keys keep their order.
// (The same order as moving each item forward past every predecessor it beats, without the
// quadratic cost on a large memory.)
template <class T>
void sortScored(std::vector<T>& list, const std::function<std::pair<int, std::string>(const T&)>& key) {
  std::vector<std::pair<std::pair<int, std::string>, size_t>> keys;
  keys.reserve(list.size());
  for (size_t i = 0; i < list.size(); i++) keys.emplace_back(key(list[i]), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    if (a.first.first != b.first.first) return a.first.first > b.first.first;
    return a.first.second > b.first.second;
  });
  std::vector<T> out;
  out.reserve(list.size());
  for (auto& [k, i] : keys) out.push_back(std::move(list[i]));
  list = std::move(out);
}

// The key a fact gets when it is learned without one.
std::string factKey(std::string_view text);

}  // namespace qorv::crew
