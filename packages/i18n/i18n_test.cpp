#include "packages/i18n/i18n.h"

#include <gtest/gtest.h>

#include <regex>

namespace i18n {
namespace {

TEST(Languages, BuiltInFolder) {
  ASSERT_EQ(Languages(), (std::vector<Language>{{"en", "English"}, {"ko", "한국어"}}));
  // A folder with a language.json and no table is a language; a folder without a name uses its tag.
  Tree t{{"locales/zz/language.json", R"({"name":"Zed"})"},
         {"locales/de/windows.json", "{}"},
         {"locales/en/language.json", R"({"name":""})"},
         {"locales/README", "x"}};
  EXPECT_EQ(LanguagesOf(t), (std::vector<Language>{{"en", ""}, {"de", "de"}, {"zz", "Zed"}}));
  EXPECT_EQ(LanguagesOf(Tree{}), (std::vector<Language>{{"en", "English"}}));
  auto c = Catalog::Load(t, "windows");
  EXPECT_EQ(c.Text("zz", "Done"), "Done");
}

TEST(Languages, SupportedAndMatch) {
  struct Case { std::string in, want; };
  for (const auto& c : std::vector<Case>{{"", ""}, {"system", ""}, {"zh-TW", ""}, {" KO_kr", "ko"},
                                         {"EN", "en"}, {"en-US", "en"}, {"ko", "ko"}, {"-", ""}}) {
    EXPECT_EQ(Supported(c.in), c.want) << c.in;
  }
  EXPECT_EQ(Match({}), "en");
  EXPECT_EQ(Match({"fr-FR", "ko-KR"}), "ko");
  EXPECT_EQ(Match({"fr-FR"}), "en");
}

TEST(Catalog, ShippedTablesAgree) {
  auto c = Catalog::Load("windows");
  auto en = c.Messages("en"), ko = c.Messages("ko");
  EXPECT_EQ(en.size(), 107u);
  ASSERT_EQ(ko.size(), en.size());
  std::regex ph(R"(\{[a-zA-Z][a-zA-Z0-9]*\})");
  auto names = [&](const std::string& s) {
    std::multiset<std::string> out;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), ph); it != std::sregex_iterator(); ++it) out.insert(it->str());
    return out;
  };
  for (const auto& [k, v] : en) {
    EXPECT_EQ(k, v);
    ASSERT_TRUE(ko.count(k)) << k;
    EXPECT_NE(ko[k], k) << k;
    EXPECT_EQ(names(k), names(ko[k])) << k;
  }
  EXPECT_EQ(c.patterns().size(), 22u);
  // Equal fixed lengths are tried in byte order of their keys.
  auto at = [&](const std::string& key) {
    for (size_t i = 0; i < c.patterns().size(); i++) {
      if (c.patterns()[i].key == key) return i;
    }
    return c.patterns().size();
  };
  EXPECT_LT(at("Copying {name}"), at("start {task}: {error}"));
  EXPECT_LT(at("start {task}: {error}"), c.patterns().size());
}

TEST(Catalog, Fill) {
  EXPECT_EQ(fill("a {x} b {y} {z}", {"x", "1", "y", "{x}"}), "a 1 b {x} {z}");
  EXPECT_EQ(fill("a {x}", {"x"}), "a {x}");
  EXPECT_EQ(fill("{x}{x}", {"x", "v", "odd"}), "vv");
}

TEST(Catalog, TAndText) {
  auto c = Catalog::Load("windows");
  EXPECT_EQ(c.T("ko", "not a key {x}", {"x", "1"}), "not a key 1");
  EXPECT_EQ(c.T("ko", "Version {version}", {"version", "1.2"}), "버전 1.2");
  EXPECT_EQ(c.T("ko", "Version {version}"), "버전 {version}");
  EXPECT_EQ(c.T("fr", "Done"), "Done");
  EXPECT_EQ(c.Text("en", "Copying qorv-base.exe"), "Copying qorv-base.exe");
  EXPECT_EQ(c.Text("ko", ""), "");
  EXPECT_EQ(c.Text("ko", "Done"), "완료");
  EXPECT_EQ(c.Text("ko", "Copying qorv-base.exe"), "qorv-base.exe 복사하는 중");
  EXPECT_EQ(c.Text("ko", "something else"), "something else");
}

TEST(Catalog, EngineErrorsInKorean) {
  auto c = Catalog::Load("windows");
  struct Case { std::string en, ko; };
  for (const auto& x : std::vector<Case>{
           {"put vantrel.exe in place: who is signed in: no account",
            "vantrel.exe을(를) 넣지 못했어요: 로그인한 사용자를 알 수 없어요: no account"},
           {"register the \\Quorvel\\vantrel task: exit status 1 ERROR: Access is denied.",
            "\\Quorvel\\vantrel 작업을 등록하지 못했어요: exit status 1 ERROR: Access is denied."},
           {"Quorvel needs Windows 10 version 1803 or later (this is 10.0 build 17133)",
            "Quorvel은 Windows 10 버전 1803 이상이 필요해요 (이 PC는 10.0 빌드 17133)"},
           {"C:\\x has other files in it. Choose an empty or new folder, such as C:\\x\\Quorvel",
            "C:\\x에 다른 파일이 있어요. C:\\x\\Quorvel처럼 비어 있거나 새로운 폴더를 고르세요"},
           {"Quorvel is set to start with the computer, so changing it needs an administrator",
            "Quorvel이 컴퓨터와 함께 시작하도록 설정돼 있어서 바꾸려면 관리자 권한이 필요해요"},
       }) {
    EXPECT_EQ(c.Text("ko", x.en), x.ko);
  }
}

TEST(Catalog, NestedErrorsStopAtThreeLevels) {
  auto c = Catalog::Load("windows");
  std::string s = "put a in place: put b in place: put c in place: put d in place: put e in place: x";
  EXPECT_EQ(c.Text("ko", s),
            "a을(를) 넣지 못했어요: b을(를) 넣지 못했어요: c을(를) 넣지 못했어요: "
            "d을(를) 넣지 못했어요: put e in place: x");
}

TEST(Catalog, PatternOrderAndShortKeys) {
  Tree t{{"locales/en/d.json", R"({"{a} {b}":"","{x} bbbb":"","aaaa {x}":"","start {task}: {error}":""})"},
         {"locales/ko/d.json", R"({"{a} {b}":"B {b} A {a}","{x} bbbb":"B {x}","aaaa {x}":"A {x}","start {task}: {error}":"S {task} {error}"})"}};
  auto c = Catalog::Load(t, "d");
  ASSERT_EQ(c.patterns().size(), 3u);
  EXPECT_EQ(c.patterns()[0].key, "start {task}: {error}");
  EXPECT_EQ(c.patterns()[1].key, "aaaa {x}");
  EXPECT_EQ(c.Text("ko", "x y"), "x y");  // too little fixed text: exact lookup only
  EXPECT_EQ(c.Text("ko", "{a} {b}"), "B {b} A {a}");
  // Both patterns match; the one sorted first wins.
  EXPECT_EQ(c.Text("ko", "aaaa zz bbbb"), "A zz bbbb");
  // The first placeholder takes the shortest value.
  EXPECT_EQ(c.Text("ko", "start a: b: c"), "S a b: c");
}

}  // namespace
}  // namespace i18n
