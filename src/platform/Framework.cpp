/*
 * Builds forms from a text description and runs them on whichever platform the application was
 * given. Parsed properties go to the component that they belong to; each class takes the names it
 * knows and passes the rest to its base, down to TComponent, which rejects them. Components do
 * their visible work through peers made by the platform, so UsePlatform must come before the first
 * form, timer or screen query. Events come back from the peers through lambdas that end in
 * handlers, which the description names and HandlerTable looks up. Run creates, shows and loops,
 * then destroys the forms again; RunProgram wraps it all and turns an escaped exception into an
 * exit code.
 */
#include "platform/Framework.h"

#include "platform/Backend.h"
#include "platform/Say.h"
#include "platform/BmpDecoder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace framework {

TApplication Application;
TScreen Screen;

// ---- events -------------------------------------------------------------------------------

void HandlerTable::Add(const std::string& name, TNotifyEvent handler) { handlers_[name] = std::move(handler); }
// Both kinds of handler share one map, so adding a name again replaces the earlier entry, even one
// of the other kind.
void HandlerTable::Add(const std::string& name, TCloseQueryEvent handler) { handlers_[name] = std::move(handler); }

namespace {

// The name must be in the table and its variant must hold the type that the event wants; the two
// failures get different messages. FailProperty must not return, since the lines after each check
// dereference what was checked.
template <class Event>
Event FindHandler(const std::map<std::string, std::variant<TNotifyEvent, TCloseQueryEvent>>& handlers,
                  const DescriptionProperty& property) {
  const auto found = handlers.find(property.value);
  if (found == handlers.end()) FailProperty(property, "the form has no method " + property.value);
  const Event* event = std::get_if<Event>(&found->second);
  if (!event) FailProperty(property, "the method " + property.value + " does not fit this event");
  return *event;
}

}  // namespace

TNotifyEvent HandlerTable::Notify(const DescriptionProperty& property) const {
  return FindHandler<TNotifyEvent>(handlers_, property);
}

TCloseQueryEvent HandlerTable::CloseQuery(const DescriptionProperty& property) const {
  return FindHandler<TCloseQueryEvent>(handlers_, property);
}

// Rethrows the exception to learn its type. Whatever does not derive from std::exception has no
// text to give and becomes "Unknown error". `error` must hold an exception: rethrowing an empty
// pointer is undefined.
std::string MessageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

// An event without a handler does nothing. A handler that is set runs inside Guard.
void Dispatch(const TNotifyEvent& handler, TObject* sender) {
  if (handler) Guard([&] { handler(sender); });
}

// ---- components ---------------------------------------------------------------------------

TComponent::~TComponent() { DestroyComponents(); }

// Removes one component at a time from the back, so that the last one adopted is destroyed first;
// clear() would promise no order.
void TComponent::DestroyComponents() {
  while (!components_.empty()) components_.pop_back();
}

// The end of every ApplyProperty chain: a name that arrives here was known to no class on the way,
// so a misspelt property fails with its place in the description.
void TComponent::ApplyProperty(const DescriptionProperty& property, const HandlerTable&) {
  FailProperty(property, "unknown property of " + std::string(KindName()));
}

// Takes ownership and returns a plain pointer for the caller to work with. The pointer stays good
// while the list grows, because only the unique_ptr moves, and ends with DestroyComponents.
TComponent* TComponent::Adopt(std::unique_ptr<TComponent> component) {
  components_.push_back(std::move(component));
  return components_.back().get();
}

// ---- bitmap -------------------------------------------------------------------------------

std::uint32_t TBitmap::PixelRGB(int x, int y) const {
  // Rows lie one after another without padding: in an image 10 wide, (3, 2) is pixel 2 * 10 + 3 =
  // 23. The mask drops the top byte and leaves 0x00RRGGBB. The caller must keep x and y inside the
  // image.
  return image_.pixels[static_cast<std::size_t>(y) * image_.width + x] & 0xFFFFFF;
}

void TBitmap::LoadFromStream(rtl::TMemoryStream& stream) {
  // The built-in decoder goes first, and the platform's is asked only when that one returns
  // nothing. If decoding throws, the old picture stays and OnChange is not called.
  if (auto plain = DecodePlainBmp(stream.Remaining())) {
    image_ = std::move(*plain);
  } else {
    image_ = Application.Platform().DecodeImage(stream.Remaining());
  }
  // The picture counts as the whole rest of the stream, however many bytes the decoder needed, so
  // nothing can be read after it.
  stream.Position = stream.Size();
  if (OnChange) OnChange();
}

void TBitmap::SaveToFile(const std::filesystem::path& fileName) const {
  std::string extension = fileName.extension().string();
  // Lower case lets ".PNG" pass as well. The parameter is unsigned char because tolower is
  // undefined for negative values, which a plain char can have for non-ASCII bytes.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != ".png")
    throw rtl::Exception("No image encoder for \"" + fileName.string() + "\"");
  backend::Platform& platform = Application.Platform();
  // The picture is encoded before the write begins, so an encoder that throws leaves an existing
  // file alone.
  rtl::WriteFileAtomically(platform.Files(), fileName, platform.EncodePng(image_));
}

void TBitmap::Assign(const TBitmap& source) {
  // Assigning a bitmap to itself copies nothing but still reports a change. Only the picture is
  // taken over; the target keeps its own OnChange.
  if (&source != this) image_ = source.image_;
  if (OnChange) OnChange();
}

// ---- controls -----------------------------------------------------------------------------

TControl::TControl(TForm& parent, std::unique_ptr<backend::ControlPeer> peer)
    : TComponent(&parent), peer_(std::move(peer)) {
  UpdateBounds();
}

TControl::~TControl() = default;

void TControl::UpdateBounds() { peer_->SetBounds(x_, y_, width_, height_); }

void TControl::ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) {
  if (property.name == "Position" || property.name == "Size") {
    const std::vector<std::string> items = ReadList(property);
    if (items.size() != 2) FailProperty(property, "expected two numbers");
    // Each item is wrapped as a property with the original name and line, so that an error in one
    // number points to the right place. Both are read before either is stored: a bad second number
    // leaves the bounds as they were.
    const int first = ReadInt({property.name, items[0], property.line});
    const int second = ReadInt({property.name, items[1], property.line});
    if (property.name == "Position") {
      x_ = first;
      y_ = second;
    } else {
      // Zero is a valid size, and a position may be negative; only a negative size is refused.
      if (first < 0 || second < 0) FailProperty(property, "a size cannot be negative");
      width_ = first;
      height_ = second;
    }
    UpdateBounds();
  } else if (property.name == "TabOrder") {
    // Only remembered here; CreateFromDescription sorts by it once all controls exist.
    tabOrder_ = ReadInt(property);
  } else {
    TComponent::ApplyProperty(property, handlers);
  }
}

std::string TTextControl::GetText() const { return Peer().Text(); }
void TTextControl::SetText(std::string text) { Peer().SetText(text); }

void TTextControl::ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) {
  if (property.name == "Text") {
    Text = ReadText(property);
  } else {
    TControl::ApplyProperty(property, handlers);
  }
}

// The lambda takes `this` before the button is fully built, so the peer may keep it but must not
// call it from within CreateButton.
TButton::TButton(TForm& parent)
    : TTextControl(parent, parent.Peer().CreateButton([this] { Click(); })) {}

void TButton::Click() { Dispatch(OnClick, this); }

void TButton::ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) {
  if (property.name == "OnClick") {
    OnClick = handlers.Notify(property);
  } else {
    TTextControl::ApplyProperty(property, handlers);
  }
}

TEdit::TEdit(TForm& parent) : TTextControl(parent, parent.Peer().CreateEdit()) {}

void TEdit::ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) {
  if (property.name == "Touch.InteractiveGestures") {
    InteractiveGestures = ReadList(property);
  } else {
    TTextControl::ApplyProperty(property, handlers);
  }
}

TLabel::TLabel(TForm& parent) : TTextControl(parent, parent.Peer().CreateLabel()) {}

TImageViewer::TImageViewer(TForm& parent) : TControl(parent, parent.Peer().CreateImageViewer()) {
  // Every load or assignment of the bitmap shows it at once. BitmapScale is read at that moment,
  // not when the lambda is made, so the description's scale applies to pictures loaded later.
  bitmap_.OnChange = [this] { Viewer().ShowPicture(bitmap_.Image(), BitmapScale); };
}

backend::ImageViewerPeer& TImageViewer::Viewer() const {
  // The cast holds because the constructor takes its peer from CreateImageViewer.
  return static_cast<backend::ImageViewerPeer&>(Peer());
}

void TImageViewer::ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) {
  if (property.name == "BitmapScale") {
    BitmapScale = ReadFloat(property);
    // Written as a negation so that NaN is refused too; `BitmapScale <= 0` would let it through.
    if (!(BitmapScale > 0)) FailProperty(property, "the scale must be above 0");
  } else if (property.name == "ShowScrollBars") {
    ShowScrollBars = ReadBool(property);
  } else if (property.name == "Viewport.Width") {
    ViewportWidth = ReadInt(property);
  } else if (property.name == "Viewport.Height") {
    ViewportHeight = ReadInt(property);
  } else {
    TControl::ApplyProperty(property, handlers);
  }
}

TTimer::TTimer(TComponent* owner)
    : TComponent(owner), peer_(Application.Platform().CreateTimerPeer([this] { Dispatch(OnTimer, this); })) {}

TTimer::~TTimer() = default;

// Properties may come in any order, so they are only stored here. The peer is left alone until
// Loaded, when interval, switch and handler are all known.
void TTimer::ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) {
  if (property.name == "Interval") {
    interval_ = ReadInt(property);
    if (interval_ < 0) FailProperty(property, "an interval cannot be negative");
  } else if (property.name == "Enabled") {
    enabled_ = ReadBool(property);
  } else if (property.name == "OnTimer") {
    OnTimer = handlers.Notify(property);
  } else {
    TComponent::ApplyProperty(property, handlers);
  }
}

// CreateFromDescription calls this after all children are bound, so no tick can reach a handler
// while the form's fields are still unset.
void TTimer::Loaded() {
  loaded_ = true;
  Arm();
}

void TTimer::Arm() {
  // The timer runs only when all four conditions hold. An interval of 0 or a missing handler
  // therefore means stopped, even with Enabled true.
  if (loaded_ && enabled_ && interval_ > 0 && OnTimer) {
    peer_->Start(interval_);
  } else {
    peer_->Stop();
  }
}

// ---- forms --------------------------------------------------------------------------------

TForm::TForm(TComponent* owner, std::string className, std::string_view description)
    : TComponent(owner),
      className_(std::move(className)),
      description_(description),
      peer_(Application.Platform().CreateFormPeer([this] { Guard([this] { Close(); }); })) {
  // A request from the platform to show the window takes the same way as the program's own call,
  // so the first-time centring and visible_ stay right.
  peer_->SetOnShowRequest([this] { Guard([this] { Show(); }); });
}

TForm::~TForm() = default;

// Controls need the form itself, since their constructors ask its peer for their own; a timer only
// needs an owner. The result belongs to the caller, which adopts it.
std::unique_ptr<TComponent> TForm::CreateChild(const DescriptionObject& child) {
  if (child.kind == TButton::StaticKind) return std::make_unique<TButton>(*this);
  if (child.kind == TEdit::StaticKind) return std::make_unique<TEdit>(*this);
  if (child.kind == TLabel::StaticKind) return std::make_unique<TLabel>(*this);
  if (child.kind == TImageViewer::StaticKind) return std::make_unique<TImageViewer>(*this);
  if (child.kind == TTimer::StaticKind) return std::make_unique<TTimer>(this);
  throw DescriptionError(child.line, "unknown kind of component " + child.kind);
}

// Builds in a fixed order: the form's own properties, the children, the check for missing fields,
// the tab order, Loaded for each child and then the form, and OnCreate last. Any mismatch between
// description and class throws before OnCreate has run.
void TForm::CreateFromDescription() {
  const DescriptionObject root = ParseDescription(description_);
  if (root.kind != className_)
    throw DescriptionError(root.line, "describes " + root.kind + ", not " + className_);
  SetName(root.name);
  for (const DescriptionProperty& property : root.properties) ApplyProperty(property, handlers_);

  std::vector<TComponent*> children;
  std::map<std::string, bool> bound;
  for (const DescriptionObject& child : root.children) {
    const auto field = fields_.find(child.name);
    if (field == fields_.end()) throw DescriptionError(child.line, "the form has no field " + child.name);
    // operator[] adds a name as false on first sight, so only a second child of the same name
    // finds true.
    if (bound[child.name]) throw DescriptionError(child.line, child.name + " is described twice");
    if (field->second.kind != child.kind)
      throw DescriptionError(child.line, child.name + " is a " + field->second.kind + ", not a " + child.kind);
    // The form owns the child before its properties are applied, so one that throws there is still
    // destroyed with the form.
    TComponent* component = Adopt(CreateChild(child));
    component->SetName(child.name);
    for (const DescriptionProperty& property : child.properties) component->ApplyProperty(property, handlers_);
    field->second.bind(component);
    bound[child.name] = true;
    children.push_back(component);
  }
  // The other half of the check above: children without a field were refused, and here fields
  // without a child are, so OnCreate can rely on every registered field being bound.
  for (const auto& [name, field] : fields_) {
    if (!bound[name]) throw DescriptionError(root.line, "the description does not make " + name);
  }

  std::vector<TControl*> tabStops;
  for (TComponent* component : children) {
    if (auto* control = dynamic_cast<TControl*>(component); control && control->TabOrder() >= 0)
      tabStops.push_back(control);
  }
  // Equal orders keep the sequence of the description, which needs a stable sort. With TabOrder 2,
  // 0, -1, 0 the stops are the second, the fourth and the first child; the third has none.
  std::stable_sort(tabStops.begin(), tabStops.end(),
                   [](const TControl* a, const TControl* b) { return a->TabOrder() < b->TabOrder(); });
  std::vector<backend::ControlPeer*> tabPeers;
  for (TControl* control : tabStops) tabPeers.push_back(&control->Peer());
  peer_->SetTabOrder(tabPeers);

  for (TComponent* component : children) component->Loaded();
  Loaded();
  // Called directly rather than through Dispatch, so an exception from it reaches whoever is
  // creating the form.
  if (OnCreate) OnCreate(this);
}

void TForm::ApplyFill(const DescriptionProperty& property) {
  const std::string& name = property.name;
  if (name == "Fill.Kind") {
    const std::string kind = ReadWord(property);
    if (kind == "None") fill_.Kind = TFillKind::None;
    else if (kind == "Solid") fill_.Kind = TFillKind::Solid;
    else if (kind == "Gradient") fill_.Kind = TFillKind::Gradient;
    else FailProperty(property, "expected None, Solid or Gradient");
  } else if (name == "Fill.Color") {
    fill_.Color = ReadColor(property);
  } else if (name == "Fill.Gradient.Point") {
    // "xAARRGGBB @ offset"
    const auto at = property.value.find('@');
    if (at == std::string::npos) FailProperty(property, "expected \"xAARRGGBB @ offset\"");
    // Cuts out one side of the "@" and trims its spaces, keeping name and line for error messages.
    // "xFF102030 @ 0.5" gives "xFF102030" and "0.5". A blank side becomes an empty string, which
    // is left to the reader function.
    auto part = [&](std::size_t from, std::size_t count) {
      std::string text = property.value.substr(from, count);
      text.erase(0, text.find_first_not_of(' '));
      text.erase(text.find_last_not_of(' ') + 1);
      return DescriptionProperty{name, text, property.line};
    };
    // Points are appended, so the property is repeated once for each point and their order is that
    // of the description.
    fill_.Points.push_back({ReadColor(part(0, at)), ReadFloat(part(at + 1, std::string::npos))});
  } else if (name == "Fill.Gradient.StartPosition.X") {
    fill_.StartPosition.X = ReadFloat(property);
  } else if (name == "Fill.Gradient.StartPosition.Y") {
    fill_.StartPosition.Y = ReadFloat(property);
  } else if (name == "Fill.Gradient.StopPosition.X") {
    fill_.StopPosition.X = ReadFloat(property);
  } else if (name == "Fill.Gradient.StopPosition.Y") {
    fill_.StopPosition.Y = ReadFloat(property);
  } else {
    // The empty handler table does no harm: TComponent ignores it and only reports the unknown
    // name.
    TComponent::ApplyProperty(property, {});
  }
  // The whole fill is sent after each accepted property, so the peer also sees fills that are
  // still incomplete.
  peer_->SetFill(fill_);
}

void TForm::ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) {
  const std::string& name = property.name;
  if (name == "Caption") {
    caption_ = ReadText(property);
    peer_->SetCaption(caption_);
  } else if (name == "BorderStyle") {
    const std::string style = ReadWord(property);
    if (style == "None") borderStyle_ = TFormBorderStyle::None;
    else if (style == "Sizeable") borderStyle_ = TFormBorderStyle::Sizeable;
    else FailProperty(property, "expected None or Sizeable");
    peer_->SetBorderless(borderStyle_ == TFormBorderStyle::None);
  } else if (name == "FormStyle") {
    const std::string style = ReadWord(property);
    if (style == "StayOnTop") formStyle_ = TFormStyle::StayOnTop;
    else if (style == "Normal") formStyle_ = TFormStyle::Normal;
    else FailProperty(property, "expected Normal or StayOnTop");
    peer_->SetStayOnTop(formStyle_ == TFormStyle::StayOnTop);
  } else if (name == "Position") {
    // Has no effect until the first Show, which does the centring when the client size is known.
    const std::string position = ReadWord(property);
    if (position == "ScreenCenter") position_ = TFormPosition::ScreenCenter;
    else if (position == "Designed") position_ = TFormPosition::Designed;
    else FailProperty(property, "expected Designed or ScreenCenter");
  } else if (name == "Left") {
    Left = ReadInt(property);
  } else if (name == "Top") {
    Top = ReadInt(property);
  } else if (name == "ClientWidth") {
    ClientWidth = ReadInt(property);
  } else if (name == "ClientHeight") {
    ClientHeight = ReadInt(property);
  } else if (name.starts_with("Fill.")) {
    ApplyFill(property);
  } else if (name == "OnCreate") {
    OnCreate = handlers.Notify(property);
  } else if (name == "OnCloseQuery") {
    OnCloseQuery = handlers.CloseQuery(property);
  } else {
    TComponent::ApplyProperty(property, handlers);
  }
}

void TForm::SetLeft(int left) {
  left_ = left;
  peer_->MoveTo(left_, top_);
}

void TForm::SetTop(int top) {
  top_ = top;
  peer_->MoveTo(left_, top_);
}

void TForm::SetClientWidth(int width) {
  // A negative size becomes 0. The peer takes width and height together, so the unchanged one is
  // sent along.
  clientWidth_ = std::max(width, 0);
  peer_->SetClientSize(clientWidth_, clientHeight_);
}

void TForm::SetClientHeight(int height) {
  clientHeight_ = std::max(height, 0);
  peer_->SetClientSize(clientWidth_, clientHeight_);
}

// Without an OnCloseQuery handler the form always closes; with one, the handler can set canClose
// to false and nothing happens. Closing only hides the form, which can be shown again; closing the
// main form also ends the message loop.
void TForm::Close() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  if (!canClose) return;
  Hide();
  if (Application.MainForm() == this) Application.Terminate();
}

void TForm::Show() {
  // Centres on the first showing only, so a form that was moved and hidden comes back where it
  // was. On a 1920 by 1080 screen a 400 by 300 form gets left 760 and top 390; one larger than the
  // screen gets negative values. The peer does the actual placing, hence no MoveTo.
  if (!shownOnce_ && position_ == TFormPosition::ScreenCenter) {
    const backend::ScreenMetrics screen = Application.Platform().GetScreenMetrics();
    left_ = (screen.width - clientWidth_) / 2;
    top_ = (screen.height - clientHeight_) / 2;
    peer_->CentreOnScreen();
  }
  shownOnce_ = true;
  visible_ = true;
  peer_->Show();
}

void TForm::Hide() {
  visible_ = false;
  peer_->Hide();
}

// ---- screen and application ---------------------------------------------------------------

desktop::Point TScreen::MousePixelPos() const { return desktop::PointerPosition(); }

TPointF TScreen::MousePos() const { return UnitsOf(MousePixelPos()); }

// Divides device pixels by the screen's scale and rounds to whole units: at scale 1.5, pixel 300
// is unit 200, and 301 gives 200.67, so 201.
TPointF TScreen::UnitsOf(desktop::Point pixel) const {
  const double scale = Application.Platform().GetScreenMetrics().scale;
  return {std::round(pixel.X / scale), std::round(pixel.Y / scale)};
}

int TScreen::Width() const { return Application.Platform().GetScreenMetrics().width; }
int TScreen::Height() const { return Application.Platform().GetScreenMetrics().height; }

TApplication::TApplication() : TComponent(nullptr) {}
TApplication::~TApplication() = default;

void TApplication::Initialize() { Platform().Initialize(); }

void TApplication::Run() {
  for (const auto& request : requests_) request();
  requests_.clear();
  // A request may already have called Terminate, and so may a handler while the main form is being
  // shown. In both cases the message loop is not entered.
  if (mainForm_ && !terminated_) {
    mainForm_->Show();
    if (!terminated_) Platform().RunMessageLoop();
  }
  DestroyForms();
}

// mainForm_ is cleared first so that it never points to a destroyed form. Resetting terminated_
// last lets the application be run again.
void TApplication::DestroyForms() {
  mainForm_ = nullptr;
  DestroyComponents();
  requests_.clear();
  terminated_ = false;
}

// Further calls do nothing, so the platform is asked to quit once per run.
void TApplication::Terminate() {
  if (terminated_) return;
  terminated_ = true;
  Platform().QuitMessageLoop();
}

void TApplication::HandleException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const rtl::EAbort&) {
    return;
  } catch (...) {
  }
  // While one error is on show, further ones are dropped. Otherwise a timer that fails on each
  // tick would pile up dialogs.
  if (showingError_) return;
  showingError_ = true;
  const std::string message = MessageOf(error);
  // ErrorPresenter is done when it returns, so the flag is cleared right after it. The platform's
  // dialog may still be open by then and gets the callback to clear the flag when it closes.
  const auto closed = [this] { showingError_ = false; };
  try {
    if (ErrorPresenter) {
      ErrorPresenter(message);
      closed();
    } else {
      Platform().ShowErrorDialog(message, closed);
    }
  } catch (...) {
    // A dialog that cannot be shown must not take the loop down with it.
    closed();
  }
}

void TApplication::UsePlatform(std::unique_ptr<backend::Platform> platform) {
  platform_ = std::move(platform);
  backend::Platform* system = platform_.get();
  if (!system) {
    desktop::UseSystem(nullptr, nullptr);
    return;
  }
  // The lambda holds a plain pointer that is good only while platform_ owns that platform, so a
  // platform must be changed through this method. The file calls are taken at once, the desktop at
  // each use.
  desktop::UseSystem([system]() -> desktop::DesktopSource& { return system->Desktop(); }, &system->Files());
}

backend::Platform& TApplication::Platform() const {
  if (!platform_) throw std::logic_error("the application has no platform");
  return *platform_;
}

// Returns the process's exit code: 0 when body returns, 1 when an exception escapes it. The
// platform is installed before the try, because reporting a fatal error needs one; with a null
// platform the logic_error goes to the caller.
int RunProgram(std::unique_ptr<backend::Platform> platform, const std::function<void()>& body) {
  Application.UsePlatform(std::move(platform));
  backend::Platform& system = Application.Platform();
  try {
    try {
      rtl::CopyStartupFiles(system.Files(), system.ExecutableFolder() / "StartUp",
                            system.ApplicationDataFolder());
    } catch (const std::exception& error) {
      // The copy is a convenience: whatever stops it must not stop the program.
      rtl::Say(std::string("start-up copy stopped: ") + error.what());
    }
    body();
    return 0;
  } catch (...) {
    system.ReportFatalError(MessageOf(std::current_exception()));
    return 1;
  }
}

}  // namespace framework
