#pragma once
// A session model at 120x40 on a clock the test moves by hand.
#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "ui/base/clock.h"
#include "ui/session/model.h"

class ModelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::setClock([this] { return clock; });
    m = ui::Model::create(ui::Options{"/tmp/ws", "", "", std::nullopt});
    m.screen.width = 120;
    m.screen.height = 40;
    m.layout();
  }
  void TearDown() override { ui::setClock(nullptr); }

  ui::TimePoint clock = ui::TimePoint{} + std::chrono::hours(1000);
  ui::Model m;
};
