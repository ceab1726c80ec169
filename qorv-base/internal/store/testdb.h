#pragma once
// Test helpers: a fresh folder per test and a store opened in it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "packages/kit/testing.h"
#include "qorv-base/internal/store/store.h"

namespace qorv::store::testing {

using kit::testing::TempDir;

// A time at a whole second, plus ms milliseconds.
inline Time At(int64_t unixSeconds, int64_t ms = 0) {
  return Time(std::chrono::seconds(unixSeconds)) + std::chrono::milliseconds(ms);
}

// 2026-03-01T09:00:00Z and offsets from it.
inline Time T0(int64_t plusSeconds = 0) { return At(1772355600 + plusSeconds); }

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dbPath = (dir / "db" / "qorv-base.db").string();
    s = Store::Open(dbPath);
  }

  void addCrew(const std::string& name) {
    s->PutCrew({.name = name, .cwd = "/work/" + name, .createdAt = T0()});
  }
  Agent bot(const std::string& name) {
    return Agent{.name = name, .image = "claude", .instance = "qorv_x_" + name,
                 .createdAt = T0()};
  }
  void addBot(const std::string& crew, const std::string& name) { s->PutAgent(crew, bot(name)); }

  TempDir dir;
  std::string dbPath;
  std::unique_ptr<Store> s;
};

using kit::testing::ErrorOf;

}  // namespace qorv::store::testing
