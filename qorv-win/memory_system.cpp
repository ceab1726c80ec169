#include "qorv-win/memory_system.h"

namespace qorvwin {

void MemorySystem::check() {
  if (checkError) throw kit::Error(*checkError);
}

void MemorySystem::elevate(const std::vector<std::string>& args) {
  if (elevateError) {
    throw kit::Error("administrator rights were not given (" + *elevateError +
                     "); run it again without --at-boot to start Quorvel at sign-in instead");
  }
  elevations.push_back(args);
}

Installed MemorySystem::installed() {
  if (!entry) return {};
  return {entry->InstallLocation, entry->DisplayVersion, entry->AtBoot};
}

std::vector<int64_t> MemorySystem::processes(const std::string&, const std::string& image) {
  auto it = running.find(image);
  return it == running.end() ? std::vector<int64_t>{} : it->second;
}

void MemorySystem::removeUninstallEntry() {
  if (registryError) throw kit::Error(*registryError);
  language.reset();
  entry.reset();
}

std::string MemorySystem::run(const std::string& program, const std::vector<std::string>& args) {
  Call c{program, args};
  runs.push_back(c);
  return onRun ? onRun(c) : "";
}

void MemorySystem::saveLanguage(const std::string& tag) {
  if (tag.empty()) language.reset();
  else language = tag;
}

void MemorySystem::setUninstallEntry(const UninstallEntry& e) {
  if (registryError) throw kit::Error(*registryError);
  entry = e;
}

void MemorySystem::start(const std::string& program, const std::vector<std::string>& args) {
  Call c{program, args};
  starts.push_back(c);
  if (onStart) onStart(c);
}

std::string MemorySystem::user() {
  if (userError) throw kit::Error(*userError);
  return account;
}

std::string MemorySystem::waitPage(const std::string&, std::chrono::milliseconds) {
  if (waitError) throw kit::Error(*waitError, waitErrorKind);
  return pageAddress;
}

std::vector<std::vector<std::string>> MemorySystem::schtasksRuns() const {
  std::vector<std::vector<std::string>> out;
  for (const auto& r : runs) {
    if (r.program == "C:\\Windows\\System32\\schtasks.exe") out.push_back(r.args);
  }
  return out;
}

}  // namespace qorvwin
