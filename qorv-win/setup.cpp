#include "qorv-win/setup.h"

#include <map>

#include "packages/kit/crypto.h"
#include "packages/kit/json.h"
#include "packages/kit/strings.h"
#include "qorv-win/icons.h"
#include "qorv-win/paths.h"
#include "qorv-win/setup_texts.h"

namespace qorvwin {

namespace {

const char* const kApprovalRefused = "Administrator approval was not given. Click Install again and choose Yes when Windows asks.";

struct languageEntry {
  std::string tag, name;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("tag", &languageEntry::tag), kit::Field("name", &languageEntry::name)};
};

// The page's words: every language, and each one's messages but English's (the page's own).
struct pageWords {
  std::vector<languageEntry> languages;
  std::map<std::string, std::map<std::string, std::string>> messages;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("languages", &pageWords::languages), kit::Field("messages", &pageWords::messages)};
};

// Sorted members and <, > and & escaped, so that no translation can end the page's script.
std::string wordsJSON() {
  pageWords w;
  for (const auto& l : i18n::Languages()) {
    w.languages.push_back({l.tag, l.name});
    if (l.tag != "en") w.messages[l.tag] = catalog().Messages(l.tag);
  }
  return kit::ToJSON(w);
}

}  // namespace

Setup::Setup(Installer& in, Wizard w, std::function<void()> closeWindow, std::function<void(bool)> setBusy)
    : in_(in), closeWindow_(std::move(closeWindow)), setBusy_(std::move(setBusy)), w_(std::move(w)) {
  in_.step = [this](int percent, const std::string& status) {
    std::lock_guard g(mu_);
    percent_ = percent;
    status_ = status;
  };
}

Setup::~Setup() { work_.Wait(); }

SetupView Setup::view() {
  std::lock_guard g(mu_);
  SetupView v;
  v.page = pageName(w_.page);
  v.lang = w_.language.tag();
  v.langChoice = w_.language.chosen;
  v.version = w_.version;
  v.installedVersion = w_.installedVersion;
  v.dir = w_.dir;
  v.dirPicks = dirPicks_;
  v.atBoot = w_.atBoot;
  v.shortcut = w_.shortcut;
  v.desktop = w_.desktop;
  v.open = w_.open;
  v.percent = percent_;
  v.status = w_.language.text(status_);
  v.notice = w_.language.text(notice_);
  if (w_.page == WizardPage::done) {
    v.failed = static_cast<bool>(w_.err);
    v.doneTitle = w_.doneTitle();
    std::vector<SetupDoneStep> steps;
    for (const auto& s : w_.doneSteps(in_.logDir())) steps.push_back({s.title, s.text});
    v.doneSteps = std::move(steps);
  }
  return v;
}

void Setup::show(const std::string& page) {
  std::lock_guard g(mu_);
  if (page == "welcome" && w_.page == WizardPage::options) {
    w_.page = WizardPage::welcome;
    notice_.clear();
  } else if (page == "options" && (w_.page == WizardPage::welcome || (w_.page == WizardPage::done && w_.err))) {
    w_.page = WizardPage::options;
    w_.err = nullptr;
    notice_.clear();
  }
}

void Setup::picked(const std::string& folder) {
  std::lock_guard g(mu_);
  if (w_.page != WizardPage::options) return;
  w_.dir = folder;
  notice_.clear();
  dirPicks_++;
}

void Setup::begin(const SetupChoices& c) {
  std::lock_guard g(mu_);
  if (w_.page != WizardPage::options) return;
  w_.atBoot = c.atBoot;
  w_.shortcut = c.shortcut;
  w_.desktop = c.desktop;
  std::string clean;
  try {
    clean = checkDir(c.dir);
    usableDir(clean);
  } catch (const std::exception& e) {
    notice_ = e.what();
    return;
  }
  w_.dir = clean;
  run();
}

void Setup::beginDirect() {
  std::lock_guard g(mu_);
  run();
}

void Setup::run() {
  w_.page = WizardPage::progress;
  w_.err = nullptr;
  notice_.clear();
  percent_ = 0;
  status_ = "Getting ready";
  bool straightToHandOver = w_.needsAdmin(*in_.sys);
  if (straightToHandOver) status_ = "Waiting for administrator approval";
  auto opts = w_.installOptions();
  auto elevateArgs = w_.elevateArgs();
  setBusy_(true);
  work_.Go("install", [this, straightToHandOver, opts, elevateArgs](kit::Context) {
    bool handOver = straightToHandOver;
    std::exception_ptr err;
    if (!handOver) {
      try {
        in_.install({"--gui"}, opts);
      } catch (const NeedsAdmin&) {
        handOver = true;
      } catch (...) {
        err = std::current_exception();
      }
    }
    if (handOver) {
      try {
        in_.sys->elevate(elevateArgs);
        closeWindow_();
      } catch (const std::exception&) {
        std::lock_guard g(mu_);
        w_.page = WizardPage::options;
        notice_ = kApprovalRefused;
      }
    } else {
      std::lock_guard g(mu_);
      w_.page = WizardPage::done;
      w_.err = err;
      w_.result = in_.result;
    }
    setBusy_(false);
  });
}

void Setup::finish(bool open) {
  std::string address;
  bool failed;
  {
    std::lock_guard g(mu_);
    if (w_.page != WizardPage::done) return;
    address = w_.result.openURL();
    failed = static_cast<bool>(w_.err);
  }
  if (open && !failed) kit::IgnoreFailure("the page opens by itself next time", [&] { in_.openPage(address); });
  closeWindow_();
}

void Setup::finishLater(bool open) {
  // Opening the app takes a while; the window keeps serving meanwhile.
  work_.Go("finish", [this, open](kit::Context) { finish(open); });
}

void Setup::browseFor(void* owner) {
  work_.Go("browse", [this, owner](kit::Context) {
    std::string title;
    {
      std::lock_guard g(mu_);
      title = w_.language.tr("Choose a folder for Quorvel");
    }
    std::string folder = pickFolder(owner, title);
    if (!folder.empty()) picked(folder);
  });
}

void Setup::cancel() {
  WizardPage page;
  {
    std::lock_guard g(mu_);
    page = w_.page;
  }
  if (page != WizardPage::progress) closeWindow_();
}

std::string Setup::setLanguage(const std::string& tag) {
  std::lock_guard g(mu_);
  w_.language.chosen = i18n::Supported(tag);
  kit::IgnoreFailure("the choice is only remembered", [&] { in_.sys->saveLanguage(w_.language.chosen); });
  return w_.language.tr("Quorvel Setup");
}

bool Setup::failedAtEnd() {
  std::lock_guard g(mu_);
  return w_.page == WizardPage::done && w_.err;
}

void Setup::waitWork() { work_.Wait(); }

std::string quorvelFolder(const std::string& picked) {
  if (picked.empty()) return "";
  // Windows' folders, or this host's absolute ones.
  char sep = picked.find('\\') != std::string::npos || picked.find('/') == std::string::npos ? '\\' : '/';
  std::string p = picked;
  while (p.size() > 1 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  auto cut = p.find_last_of("\\/");
  if (kit::EqualFold(cut == std::string::npos ? p : p.substr(cut + 1), "Quorvel")) return p;
  if (p.back() != sep) p += sep;
  return p + "Quorvel";
}

std::string pickFolder(void* owner, const std::string& title) { return quorvelFolder(window::PickFolder(owner, title)); }

std::string windowIconPNG(Installer& in) {
  std::string png;
  try {
    png = in.file("icon.png");
  } catch (const std::exception&) {
    return "";
  }
  if (png.empty()) return "";
  try {
    return scaledPNG(png, 256);
  } catch (const std::exception&) {
    return png;
  }
}

std::string setupPage(Installer& in) {
  std::string logo;
  try {
    auto png = in.file("icon.png");
    logo = "data:image/png;base64," + kit::Base64Encode(scaledPNG(png, 160));
  } catch (const std::exception&) {
    logo.clear();
  }
  std::string words = wordsJSON();
  std::string page(kSetupPageTemplate);
  std::string out;
  for (size_t i = 0; i < page.size();) {
    if (page.compare(i, 8, "__LOGO__") == 0) {
      out += logo;
      i += 8;
    } else if (page.compare(i, 9, "__WORDS__") == 0) {
      out += words;
      i += 9;
    } else {
      out += page[i++];
    }
  }
  return out;
}

std::vector<std::string> plainWizardArgs(const Options& o) {
  std::vector<std::string> a = {"--native"};
  if (o.atBoot == "no") a.push_back("--at-logon");
  if (o.atBoot == "yes") a.push_back("--at-boot");
  if (!o.dir.empty()) a.insert(a.end(), {"--dir", o.dir});
  if (o.noShortcut) a.push_back("--no-shortcut");
  if (o.noDesktop) a.push_back("--no-desktop");
  if (o.noOpen) a.push_back("--no-open");
  if (!o.language.empty()) a.insert(a.end(), {"--language", o.language});
  return a;
}

int startPlainWizard(Installer& in, const Options& opts) {
  try {
    in.sys->start(in.sys->executable(), plainWizardArgs(opts));
    return 0;
  } catch (const std::exception&) {
    return 1;
  }
}

int runSetupView(Installer& in, const Options& opts) {
  bool elevated = in.sys->elevated();
  Wizard w = newWizard(in, opts);
  int dpi = window::SystemDPI();
  std::unique_ptr<window::Window> win;
  try {
    win = window::Open({.dataDir = Join({in.stateDir(), elevated ? "setup-admin" : "setup"}),
                        .title = w.language.tr("Quorvel Setup"),
                        .width = dpi * 760 / 96,
                        .height = dpi * 540 / 96});
  } catch (const std::exception&) {
    return startPlainWizard(in, opts);
  }
  win->SetFixedSize(dpi * 760 / 96, dpi * 540 / 96);
  void* handle = win->Handle();
  window::CenterWindow(handle);
  window::SetWindowIcon(handle, windowIconPNG(in), dpi);
  auto* wp = win.get();
  bool direct = w.direct;
  Setup s(in, std::move(w), [wp] { wp->Close(); }, [handle](bool busy) { window::SetCloseEnabled(handle, !busy); });
  try {
    wp->Bind("setupStatus", [&s](const std::string&) { return kit::ToJSON(s.view()); });
    wp->Bind("setupShow", [&s](const std::string& args) {
      auto a = kit::FromJSON<std::vector<std::string>>(args);
      if (!a.empty()) s.show(a[0]);
      return std::string();
    });
    wp->Bind("setupInstall", [&s](const std::string& args) {
      auto a = kit::FromJSON<std::vector<SetupChoices>>(args);
      if (!a.empty()) s.begin(a[0]);
      return std::string();
    });
    wp->Bind("setupCancel", [&s](const std::string&) {
      s.cancel();
      return std::string();
    });
    wp->Bind("setupFinish", [&s](const std::string& args) {
      auto a = kit::FromJSON<std::vector<kit::RawJSON>>(args);
      bool open = !a.empty() && a[0].text == "true";
      s.finishLater(open);
      return std::string();
    });
    wp->Bind("setupLanguage", [&s, wp](const std::string& args) {
      auto a = kit::FromJSON<std::vector<std::string>>(args);
      wp->SetTitle(s.setLanguage(a.empty() ? "" : a[0]));
      return std::string();
    });
    wp->Bind("setupBrowse", [&s, handle](const std::string&) {
      s.browseFor(handle);
      return std::string();
    });
  } catch (const std::exception&) {
    return startPlainWizard(in, opts);
  }
  wp->SetHTML(setupPage(in));
  if (direct) s.beginDirect();
  wp->Run();
  s.waitWork();
  return s.failedAtEnd() ? 1 : 0;
}

}  // namespace qorvwin
