// Lupinara: a screen magnifier that trails the pointer.
#include "Unit1.h"

int main() {
  return framework::RunProgram([] {
    framework::Application.Initialize();
    framework::Application.CreateForm(Form1);
    framework::Application.Run();
  });
}
