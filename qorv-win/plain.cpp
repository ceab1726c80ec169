#include "qorv-win/plain.h"

#include "packages/i18n/i18n.h"
#include "qorv-win/window/window.h"

namespace qorvwin {

namespace {

using K = ControlKind;
using P = WizardPage;

const char* const kApprovalRefused = "Administrator approval was not given. Click Install again and choose Yes when Windows asks.";

}  // namespace

const std::vector<ControlSpec>& plainControls() {
  static const std::vector<ControlSpec> table = {
      {K::title, "", "title0", 0, P::welcome, 24, 18, 512, 34},
      {K::title, "", "title1", 0, P::options, 24, 18, 512, 34},
      {K::title, "", "title2", 0, P::progress, 24, 18, 512, 34},
      {K::title, "", "title3", 0, P::done, 24, 18, 512, 34},
      {K::label, "", "welcomeText", 0, P::welcome, 24, 64, 512, 220},
      {K::label, "Language", "", 0, P::welcome, 24, 296, 130, 20},
      {K::combo, "", "language", kIdLanguage, P::welcome, 160, 292, 220, 200},
      {K::label, "Install location", "", 0, P::options, 24, 66, 512, 20},
      {K::edit, "", "dir", 107, P::options, 24, 88, 400, 26},
      {K::button, "Browse...", "", kIdBrowse, P::options, 432, 87, 104, 28},
      {K::check, "Start when the computer starts (asks for an administrator once)", "atBoot", 104, P::options, 24, 134, 512, 24},
      {K::label,
       "On: Quorvel runs before anyone signs in, which suits a PC you use remotely. Off: it starts when you sign in to "
       "Windows.",
       "", 0, P::options, 44, 160, 492, 40},
      {K::check, "Add Quorvel to the Start menu", "shortcut", 105, P::options, 24, 210, 512, 24},
      {K::check, "Add a Quorvel shortcut to the desktop", "desktop", 108, P::options, 24, 240, 512, 24},
      {K::label, "", "status", 0, P::progress, 24, 80, 512, 22},
      {K::progress, "", "bar", 0, P::progress, 24, 110, 512, 22},
      {K::label, "", "doneText", 0, P::done, 24, 64, 512, 250},
      {K::check, "Open Quorvel when I click Finish", "open", 106, P::done, 24, 320, 512, 24},
      {K::button, "< Back", "back", kIdBack, std::nullopt, 224, 356, 100, 30},
      {K::button, "Next >", "next", kIdNext, std::nullopt, 330, 356, 100, 30, true},
      {K::button, "Cancel", "cancel", kIdCancel, std::nullopt, 436, 356, 100, 30},
  };
  return table;
}

PlainWizard::PlainWizard(Installer& in, Wizard w, ControlTree& tree, int dpi)
    : in_(in), w_(std::move(w)), tree_(tree), dpi_(dpi) {}

PlainWizard::~PlainWizard() { work_.Wait(); }

void PlainWizard::build() {
  for (const auto& s : plainControls()) {
    std::string text = s.id == 107 ? w_.dir : s.key;
    int c = tree_.Create(s, text, px(s.x), px(s.y), px(s.width), px(s.height));
    if (s.page) {
      pages_[*s.page].push_back(c);
      tree_.Show(c, false);
    }
    if (!text.empty() && s.id != 107) keys_[c] = s.key;
    if (!s.name.empty()) ctl_[s.name] = c;
  }
  tree_.SetChecked(ctl_["atBoot"], w_.atBoot);
  tree_.SetChecked(ctl_["shortcut"], w_.shortcut);
  tree_.SetChecked(ctl_["desktop"], w_.desktop);
  tree_.SetChecked(ctl_["open"], w_.open);
}

void PlainWizard::open() {
  if (!w_.direct) return showPage(P::welcome);
  start();
}

void PlainWizard::translate() {
  const Language& l = w_.language;
  for (const auto& [c, key] : keys_) tree_.SetText(c, l.tr(key));
  tree_.SetTitle(l.tr("Quorvel Setup"));
  tree_.SetText(ctl_["title0"], w_.welcomeTitle());
  tree_.SetText(ctl_["title1"], l.tr("Options"));
  tree_.SetText(ctl_["title2"], l.tr("Installing"));
  tree_.SetText(ctl_["welcomeText"], w_.welcomeText());
  std::vector<std::string> items = {l.tr("System language")};
  int selected = 0;
  const auto& langs = i18n::Languages();
  for (size_t i = 0; i < langs.size(); i++) {
    items.push_back(langs[i].name);
    if (langs[i].tag == w_.language.chosen) selected = static_cast<int>(i) + 1;
  }
  tree_.ResetItems(ctl_["language"], items, selected);
}

void PlainWizard::pickLanguage() {
  int n = tree_.Selected(ctl_["language"]);
  const auto& langs = i18n::Languages();
  w_.language.chosen = n >= 1 && n <= static_cast<int>(langs.size()) ? langs[static_cast<size_t>(n) - 1].tag : "";
  kit::IgnoreFailure("the choice is only remembered", [&] { in_.sys->saveLanguage(w_.language.chosen); });
  translate();
  tree_.SetText(ctl_["next"], w_.language.tr("Next >"));
}

void PlainWizard::showPage(WizardPage p) {
  w_.page = p;
  for (auto& [page, controls] : pages_)
    for (int c : controls) tree_.Show(c, page == p);
  translate();
  const Language& l = w_.language;
  int back = ctl_["back"], next = ctl_["next"], cancel = ctl_["cancel"];
  switch (p) {
    case P::welcome:
      tree_.Enable(back, false);
      tree_.SetText(next, l.tr("Next >"));
      tree_.Enable(next, true);
      tree_.Enable(cancel, true);
      break;
    case P::options:
      tree_.Enable(back, true);
      tree_.SetText(next, l.tr("Install"));
      tree_.Enable(next, true);
      tree_.Enable(cancel, true);
      break;
    case P::progress:
      tree_.Enable(back, false);
      tree_.Enable(next, false);
      tree_.Enable(cancel, false);
      break;
    case P::done: {
      bool failed = static_cast<bool>(w_.err);
      tree_.SetText(ctl_["title3"], w_.doneTitle());
      tree_.SetText(ctl_["doneText"], w_.doneText(in_.logDir()));
      tree_.Show(ctl_["open"], !failed);
      for (int c : {back, cancel}) {
        tree_.Enable(c, false);
        tree_.Show(c, false);
      }
      tree_.SetText(next, l.tr(failed ? "Close" : "Finish"));
      tree_.Move(next, px(436), px(356), px(100), px(30));
      tree_.Enable(next, true);
      tree_.Focus(next);
      break;
    }
  }
}

void PlainWizard::next() {
  switch (w_.page) {
    case P::welcome:
      showPage(P::options);
      break;
    case P::options: {
      std::string clean;
      try {
        clean = checkDir(tree_.Text(ctl_["dir"]));
      } catch (const std::exception& e) {
        tree_.Message(w_.language.text(e.what()), window::kIconError);
        return;
      }
      w_.dir = clean;
      w_.atBoot = checked("atBoot");
      w_.shortcut = checked("shortcut");
      w_.desktop = checked("desktop");
      if (w_.needsAdmin(*in_.sys)) handOver();
      else start();
      break;
    }
    case P::done:
      if (!w_.err && checked("open"))
        kit::IgnoreFailure("the page opens by itself next time", [&] { in_.openPage(w_.result.openURL()); });
      tree_.Destroy();
      break;
    case P::progress:
      break;
  }
}

void PlainWizard::back() {
  if (w_.page == P::options) showPage(P::welcome);
}

void PlainWizard::cancel() {
  if (w_.page != P::progress) tree_.Destroy();
}

bool PlainWizard::closeAllowed() const { return w_.page != P::progress; }

void PlainWizard::browse() {
  auto folder = tree_.PickFolder(w_.language.tr("Choose a folder for Quorvel"));
  if (!folder.empty()) tree_.SetText(ctl_["dir"], folder);
}

void PlainWizard::handOver() {
  try {
    in_.sys->elevate(w_.elevateArgs());
  } catch (const std::exception&) {
    tree_.Message(w_.language.tr(kApprovalRefused), window::kIconError);
    showPage(P::options);
    return;
  }
  tree_.Destroy();
}

void PlainWizard::start() {
  showPage(P::progress);
  in_.step = [this](int percent, const std::string& status) {
    {
      std::lock_guard g(mu_);
      pct_ = percent;
      status_ = status;
    }
    tree_.PostProgress();
  };
  auto opts = w_.installOptions();
  work_.Go("install", [this, opts](kit::Context) {
    std::exception_ptr err;
    try {
      in_.install({"--gui"}, opts);
    } catch (...) {
      err = std::current_exception();
    }
    {
      std::lock_guard g(mu_);
      err_ = err;
      result_ = in_.result;
      done_ = true;
    }
    tree_.PostEnded();
  });
}

void PlainWizard::progressed() {
  int pct;
  std::string status;
  {
    std::lock_guard g(mu_);
    pct = pct_;
    status = status_;
  }
  tree_.SetText(ctl_["status"], w_.language.text(status));
  tree_.SetProgress(ctl_["bar"], pct);
}

void PlainWizard::ended() {
  {
    std::lock_guard g(mu_);
    w_.err = err_;
    w_.result = result_;
  }
  bool needsAdmin = false;
  if (w_.err) {
    try {
      std::rethrow_exception(w_.err);
    } catch (const NeedsAdmin&) {
      needsAdmin = true;
    } catch (...) {
    }
  }
  if (needsAdmin) {
    w_.err = nullptr;
    handOver();
    return;
  }
  showPage(P::done);
}

bool PlainWizard::failedAtEnd() {
  std::lock_guard g(mu_);
  return done_ && w_.err;
}

}  // namespace qorvwin
