#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "desktop/Desktop.h"
#include "framework/FormDescription.h"
#include "framework/Image.h"
#include "rtl/Rtl.h"

// The form framework: application, forms and their components, the screen and the framework's
// own bitmap. Platform work is done by the back end's peers (Backend.h), which a form unit does
// not see.
namespace framework::backend {
class ControlPeer;
class ImageViewerPeer;
class FormPeer;
class TimerPeer;
class Platform;
}  // namespace framework::backend

namespace framework {

struct TPointF {
  double X = 0;
  double Y = 0;
};

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

// A form's handlers by name, against which the description's events are bound.
class HandlerTable {
 public:
  void Add(const std::string& name, TNotifyEvent handler);
  void Add(const std::string& name, TCloseQueryEvent handler);
  TNotifyEvent Notify(const DescriptionProperty& property) const;
  TCloseQueryEvent CloseQuery(const DescriptionProperty& property) const;

 private:
  std::map<std::string, std::variant<TNotifyEvent, TCloseQueryEvent>> handlers_;
};

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner) : owner_(owner) {}
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  virtual std::string_view KindName() const = 0;

  // Sets one property from a description; throws DescriptionError for an unknown one.
  virtual void ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers);
  // Called once every property of the description has been applied.
  virtual void Loaded() {}

  // Takes ownership: owned components are destroyed with their owner, the last made first.
  TComponent* Adopt(std::unique_ptr<TComponent> component);
  void DestroyComponents();

 private:
  TComponent* owner_;
  std::string name_;
  std::vector<std::unique_ptr<TComponent>> components_;
};

// The framework's bitmap: 32-bit opaque pixels, decoded by the platform's codecs.
class TBitmap {
 public:
  TBitmap() = default;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const { return image_.width; }
  int Height() const { return image_.height; }
  const framework::Image& Image() const { return image_; }
  // 0xRRGGBB of the pixel at (x, y) from the top-left.
  std::uint32_t PixelRGB(int x, int y) const;

  void LoadFromStream(rtl::TMemoryStream& stream);
  // The encoder is chosen by the extension (".png"); the file is replaced whole or not at all.
  void SaveToFile(const std::filesystem::path& fileName) const;
  void Assign(const TBitmap& source);

  std::function<void()> OnChange;

 private:
  framework::Image image_;
};

class TForm;

class TControl : public TComponent {
 public:
  TControl(TForm& parent, std::unique_ptr<backend::ControlPeer> peer);
  ~TControl() override;
  void ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) override;
  int TabOrder() const { return tabOrder_; }
  backend::ControlPeer& Peer() const { return *peer_; }

 protected:
  void UpdateBounds();

 private:
  std::unique_ptr<backend::ControlPeer> peer_;
  int x_ = 0, y_ = 0, width_ = -1, height_ = -1;
  int tabOrder_ = -1;
};

// Reads and writes its text through the control's peer, so it sees what the user typed.
class TTextControl : public TControl {
 public:
  using TControl::TControl;
  std::string GetText() const;
  void SetText(std::string text);
  rtl::Property<TTextControl, std::string, &TTextControl::GetText, &TTextControl::SetText> Text{*this};
  void ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) override;
};

class TButton : public TTextControl {
 public:
  explicit TButton(TForm& parent);
  static constexpr std::string_view StaticKind = "TButton";
  std::string_view KindName() const override { return StaticKind; }
  void ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) override;
  // Presses the button as a click would.
  void Click();
  TNotifyEvent OnClick;
};

class TEdit : public TTextControl {
 public:
  explicit TEdit(TForm& parent);
  static constexpr std::string_view StaticKind = "TEdit";
  std::string_view KindName() const override { return StaticKind; }
  void ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) override;
  std::vector<std::string> InteractiveGestures;
};

class TLabel : public TTextControl {
 public:
  explicit TLabel(TForm& parent);
  static constexpr std::string_view StaticKind = "TLabel";
  std::string_view KindName() const override { return StaticKind; }
};

class TImageViewer : public TControl {
 public:
  explicit TImageViewer(TForm& parent);
  static constexpr std::string_view StaticKind = "TImageViewer";
  std::string_view KindName() const override { return StaticKind; }
  void ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) override;

 private:
  backend::ImageViewerPeer& Viewer() const;
  TBitmap bitmap_;

 public:
  TBitmap* const Bitmap = &bitmap_;
  double BitmapScale = 1;
  bool ShowScrollBars = true;
  int ViewportWidth = 0;
  int ViewportHeight = 0;
};

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;
  static constexpr std::string_view StaticKind = "TTimer";
  std::string_view KindName() const override { return StaticKind; }
  void ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) override;
  void Loaded() override;
  int Interval() const { return interval_; }
  bool Enabled() const { return enabled_; }
  TNotifyEvent OnTimer;

 private:
  void Arm();
  std::unique_ptr<backend::TimerPeer> peer_;
  int interval_ = 1000;
  bool enabled_ = true;
  bool loaded_ = false;
};

enum class TFillKind { None, Solid, Gradient };

struct TGradientPoint {
  std::uint32_t Color = 0;
  double Offset = 0;
};

struct TFill {
  TFillKind Kind = TFillKind::None;
  std::uint32_t Color = 0xFFFFFFFF;
  std::vector<TGradientPoint> Points;
  TPointF StartPosition{0, 0};
  TPointF StopPosition{0, 1};
};

enum class TFormBorderStyle { Sizeable, None };
enum class TFormStyle { Normal, StayOnTop };
enum class TFormPosition { Designed, ScreenCenter };

class TForm : public TComponent {
 public:
  // `description` is the form's description, applied by CreateFromDescription.
  TForm(TComponent* owner, std::string className, std::string_view description);
  ~TForm() override;
  std::string_view KindName() const override { return className_; }

  // Builds the form from its description: components, fields and events; then raises OnCreate.
  void CreateFromDescription();
  void ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) override;

  int GetLeft() const { return left_; }
  void SetLeft(int left);
  int GetTop() const { return top_; }
  void SetTop(int top);
  int GetClientWidth() const { return clientWidth_; }
  void SetClientWidth(int width);
  int GetClientHeight() const { return clientHeight_; }
  void SetClientHeight(int height);
  rtl::Property<TForm, int, &TForm::GetLeft, &TForm::SetLeft> Left{*this};
  rtl::Property<TForm, int, &TForm::GetTop, &TForm::SetTop> Top{*this};
  rtl::Property<TForm, int, &TForm::GetClientWidth, &TForm::SetClientWidth> ClientWidth{*this};
  rtl::Property<TForm, int, &TForm::GetClientHeight, &TForm::SetClientHeight> ClientHeight{*this};

  // Asks OnCloseQuery; once granted, hides the form and, for the main form, ends the application.
  void Close();
  void Show();
  void Hide();
  bool Visible() const { return visible_; }

  const std::string& Caption() const { return caption_; }
  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  TFormStyle FormStyle() const { return formStyle_; }
  TFormPosition Position() const { return position_; }
  const TFill& Fill() const { return fill_; }

  TNotifyEvent OnCreate;
  TCloseQueryEvent OnCloseQuery;

  backend::FormPeer& Peer() const { return *peer_; }

 protected:
  template <class Component>
  void PublishField(const std::string& name, Component*& field) {
    fields_[name] = {std::string(Component::StaticKind),
                     [&field](TComponent* component) { field = static_cast<Component*>(component); }};
  }
  template <class Form>
  void PublishMethod(const std::string& name, void (Form::*method)(TObject*)) {
    handlers_.Add(
        name, TNotifyEvent([this, method](TObject* sender) { (static_cast<Form*>(this)->*method)(sender); }));
  }
  template <class Form>
  void PublishMethod(const std::string& name, void (Form::*method)(TObject*, bool&)) {
    handlers_.Add(name, TCloseQueryEvent([this, method](TObject* sender, bool& canClose) {
                    (static_cast<Form*>(this)->*method)(sender, canClose);
                  }));
  }

 private:
  struct Field {
    std::string kind;
    std::function<void(TComponent*)> bind;
  };
  std::unique_ptr<TComponent> CreateChild(const DescriptionObject& child);
  void ApplyFill(const DescriptionProperty& property);

  std::string className_;
  std::string_view description_;
  std::unique_ptr<backend::FormPeer> peer_;
  std::map<std::string, Field> fields_;
  HandlerTable handlers_;
  int left_ = 0, top_ = 0, clientWidth_ = 0, clientHeight_ = 0;
  bool visible_ = false;
  bool shownOnce_ = false;
  std::string caption_;
  TFormBorderStyle borderStyle_ = TFormBorderStyle::Sizeable;
  TFormStyle formStyle_ = TFormStyle::Normal;
  TFormPosition position_ = TFormPosition::Designed;
  TFill fill_;
};

class TScreen {
 public:
  // The pointer in framework units, whole numbers.
  TPointF MousePos() const;
  // The pointer in device pixels.
  desktop::Point MousePixelPos() const;
  // A device position in framework units, whole numbers, as MousePos reports it.
  TPointF UnitsOf(desktop::Point pixel) const;
  // The desktop's size in framework units.
  int Width() const;
  int Height() const;
};

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;
  std::string_view KindName() const override { return "TApplication"; }

  void Initialize();
  // Records the request; the form is built when the application runs.
  template <class Form>
  void CreateForm(Form*& reference) {
    requests_.push_back([this, &reference] { BuildForm(reference); });
  }
  // Builds `reference` now: the reference is set before the description is applied, so that
  // OnCreate may already use it. The first form built becomes the main form.
  template <class Form>
  void BuildForm(Form*& reference) {
    auto form = std::make_unique<Form>(this);
    reference = form.get();
    TForm* built = static_cast<TForm*>(Adopt(std::move(form)));
    if (!mainForm_) mainForm_ = built;
    built->CreateFromDescription();
  }
  // Builds the requested forms, shows the main form and runs the message loop until Terminate.
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  TForm* MainForm() const { return mainForm_; }
  // Destroys the forms, drops the requests not yet built and clears Terminated: the application
  // can then build new forms and run again.
  void DestroyForms();

  // Shows an error that escaped an event handler. One dialog at a time: errors that arrive
  // while it is open are not shown again.
  void HandleException(std::exception_ptr error);

  // The platform that the application runs on, handed in at start-up. One handed in later takes
  // the place of the one before, whose forms must be gone by then (DestroyForms). The desktop room
  // gets the platform's desktop and file calls with it, and forgets where it saw the pointer.
  void UsePlatform(std::unique_ptr<backend::Platform> platform);
  backend::Platform& Platform() const;

 private:
  std::unique_ptr<backend::Platform> platform_;
  std::vector<std::function<void()>> requests_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  bool showingError_ = false;
};

extern TApplication Application;
extern TScreen Screen;

// Runs what a platform callback asks of the framework, handing any error to the application's
// dialog: no exception crosses a window procedure or a Qt event, whose callers cannot unwind C++
// frames. After an error the result is the type's default: 0 for a window procedure.
template <class Action>
auto Guard(Action&& action) -> decltype(action()) {
  try {
    return action();
  } catch (...) {
    Application.HandleException(std::current_exception());
    if constexpr (!std::is_void_v<decltype(action())>) return {};
  }
}

// Runs a handler for the platform, through Guard.
void Dispatch(const TNotifyEvent& handler, TObject* sender);

// The message of any exception.
std::string MessageOf(std::exception_ptr error);

// The program's frame: the application takes `platform`, then the platform's start-up (including
// the start-up file copy), then `body`; an error that escapes is reported by the last-chance
// handler. Returns the exit code.
int RunProgram(std::unique_ptr<backend::Platform> platform, const std::function<void()>& body);

}  // namespace framework
