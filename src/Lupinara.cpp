// Lupinara: a screen magnifier that trails the pointer.
#include "Unit1.h"
#include "backend/Backend.h"

int main() {
  // The platform of this build (Qt and X11, or Windows), chosen by the build.
  return framework::RunProgram(framework::backend::CreatePlatform(), [] {
    framework::Application.Initialize();
    framework::Application.CreateForm(Form1);
    framework::Application.Run();
  });
}
