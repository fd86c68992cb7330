#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ErrorDialogs.h"
#include "MemoryDesktop.h"
#include "OffscreenPlatform.h"
#include "Unit1.h"

// Builds Form1 from its description on a platform over an in-memory desktop; reads the error
// dialogs.
class MagnifierFixture : public testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<MemoryDesktop>();
    screen = owned.get();
    UseOffscreenPlatform(std::move(owned));
    framework::Application.BuildForm(Form1);
  }
  void TearDown() override {
    // An error dialog left open would keep the next test's errors from being shown.
    CloseErrorDialogs();
    UseOffscreenPlatform();
    Form1 = nullptr;
    screen = nullptr;
  }

  // One timer event, as the timer delivers it: errors go to the application's dialog.
  void Tick() { framework::Dispatch(Form1->Timer1->OnTimer, Form1->Timer1); }

  // The messages of the error dialogs shown so far. The one still open is closed, as its OK
  // does, so that the next error can be shown.
  const std::vector<std::string>& Errors() {
    for (std::string& message : CloseErrorDialogs()) errors_.push_back(std::move(message));
    return errors_;
  }

  // 0xRRGGBB of the viewer's picture.
  std::uint32_t Shown(int x, int y) const { return Form1->ImageViewer1->Bitmap->PixelRGB(x, y); }

  MemoryDesktop* screen = nullptr;

 private:
  std::vector<std::string> errors_;
};
