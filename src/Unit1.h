#pragma once

#include "framework/Framework.h"

// The magnifier's window: a borderless, always-on-top panel that trails the pointer and shows
// the screen around it enlarged by its viewer's BitmapScale (Unit1.form).
class TForm1 : public framework::TForm {
 public:
  explicit TForm1(framework::TComponent* Owner);

  // published
  framework::TButton* Button1 = nullptr;
  framework::TImageViewer* ImageViewer1 = nullptr;
  framework::TEdit* Edit1 = nullptr;
  framework::TEdit* Edit2 = nullptr;
  framework::TTimer* Timer1 = nullptr;
  framework::TLabel* Label1 = nullptr;

  void Button1Click(framework::TObject* Sender);
  void Timer1Timer(framework::TObject* Sender);
  void zoom(framework::TObject* Sender);
  void syokika(framework::TObject* Sender);
  void endSyori(framework::TObject* Sender);
  void FormCreate(framework::TObject* Sender);
  void FormCloseQuery(framework::TObject* Sender, bool& CanClose);
};

extern TForm1* Form1;

// The form description of TForm1, embedded at build time from Unit1.form.
extern const std::string_view Unit1Description;
