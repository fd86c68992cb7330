#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemoryDesktop.h"
#include "Unit1.h"
#include "backend/Backend.h"

// Builds Form1 from its description over an in-memory desktop; collects the error dialogs.
class MagnifierFixture : public testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<MemoryDesktop>();
    screen = owned.get();
    framework::Application.Platform().UseDesktopSource(std::move(owned));
    framework::Application.ErrorPresenter = [this](const std::string& message) { errors.push_back(message); };
    framework::Application.BuildForm(Form1);
  }
  void TearDown() override {
    framework::Application.DestroyForms();
    framework::Application.ErrorPresenter = nullptr;
    framework::Application.Platform().UseDesktopSource(nullptr);
    Form1 = nullptr;
  }

  // One timer event, as the timer delivers it: errors go to the application's dialog.
  void Tick() { framework::Dispatch(Form1->Timer1->OnTimer, Form1->Timer1); }

  // 0xRRGGBB of the viewer's picture.
  std::uint32_t Shown(int x, int y) const { return Form1->ImageViewer1->Bitmap->PixelRGB(x, y); }

  MemoryDesktop* screen = nullptr;
  std::vector<std::string> errors;
};
