// The framework's form: built from its description, shown and closed through its peer.
#include "backend/Backend.h"
#include "framework/Framework.h"

#include <algorithm>

namespace framework {

// Close and show requests that come from the platform run inside Guard. Code that calls Close or
// Show directly gets their exceptions itself.
TForm::TForm(TComponent* owner, std::string className, std::string_view description)
    : TComponent(owner),
      className_(std::move(className)),
      description_(description),
      peer_(Application.Platform().CreateFormPeer([this] { Guard([this] { Close(); }); })) {
  peer_->SetOnShowRequest([this] { Guard([this] { Show(); }); });
}

TForm::~TForm() = default;

// Only makes the component; the caller adopts, names and configures it. A timer is not a control,
// so it takes the form as a plain owner instead of a parent.
std::unique_ptr<TComponent> TForm::CreateChild(const DescriptionObject& child) {
  if (child.kind == TButton::StaticKind) return std::make_unique<TButton>(*this);
  if (child.kind == TEdit::StaticKind) return std::make_unique<TEdit>(*this);
  if (child.kind == TLabel::StaticKind) return std::make_unique<TLabel>(*this);
  if (child.kind == TImageViewer::StaticKind) return std::make_unique<TImageViewer>(*this);
  if (child.kind == TTimer::StaticKind) return std::make_unique<TTimer>(this);
  throw DescriptionError(child.line, "unknown kind of component " + child.kind);
}

// Builds the form in a fixed order: its own properties, then each child, then the tab order, the
// Loaded calls and last OnCreate. An error on the way throws and leaves the children adopted so
// far with the form, to be destroyed with it.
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
    // Looking up a new name adds it as false. It turns true only after the child is bound, so a
    // second child of that name stops here.
    if (bound[child.name]) throw DescriptionError(child.line, child.name + " is described twice");
    if (field->second.kind != child.kind)
      throw DescriptionError(child.line,
                             child.name + " is a " + field->second.kind + ", not a " + child.kind);
    // Adopted before its properties are read, so the form already owns the component if one of
    // them throws.
    TComponent* component = Adopt(CreateChild(child));
    component->SetName(child.name);
    for (const DescriptionProperty& property : child.properties)
      component->ApplyProperty(property, handlers_);
    field->second.bind(component);
    bound[child.name] = true;
    children.push_back(component);
  }
  // The loop above refuses children without a field; this one refuses fields without a child. Past
  // this point every registered field is bound, and handlers can rely on that.
  for (const auto& [name, field] : fields_) {
    if (!bound[name]) throw DescriptionError(root.line, "the description does not make " + name);
  }

  std::vector<TControl*> tabStops;
  for (TComponent* component : children) {
    // The cast drops timers, which are not controls, and a negative order keeps a control out of
    // the tab sequence.
    if (auto* control = dynamic_cast<TControl*>(component); control && control->TabOrder() >= 0)
      tabStops.push_back(control);
  }
  // Stable, so controls with equal numbers keep the order of the description: orders 1, 0, 1 give
  // the second, the first, then the third.
  std::stable_sort(tabStops.begin(), tabStops.end(),
                   [](const TControl* a, const TControl* b) { return a->TabOrder() < b->TabOrder(); });
  std::vector<backend::ControlPeer*> tabPeers;
  for (TControl* control : tabStops) tabPeers.push_back(&control->Peer());
  peer_->SetTabOrder(tabPeers);

  // Timers are armed here, after all fields are bound, so no tick can meet a half-built form. The
  // form's own Loaded and OnCreate follow its children's.
  for (TComponent* component : children) component->Loaded();
  Loaded();
  if (OnCreate) OnCreate(this);
}

void TForm::ApplyFill(const DescriptionProperty& property) {
  const std::string& name = property.name;
  if (name == "Fill.Kind") {
    const std::string kind = ReadWord(property);
    if (kind == "None")
      fill_.Kind = TFillKind::None;
    else if (kind == "Solid")
      fill_.Kind = TFillKind::Solid;
    else if (kind == "Gradient")
      fill_.Kind = TFillKind::Gradient;
    else
      FailProperty(property, "expected None, Solid or Gradient");
  } else if (name == "Fill.Color") {
    fill_.Color = ReadColor(property);
  } else if (name == "Fill.Gradient.Point") {
    // "xAARRGGBB @ offset"
    const auto at = property.value.find('@');
    if (at == std::string::npos) FailProperty(property, "expected \"xAARRGGBB @ offset\"");
    // For "xFF102030 @ 0.5" the '@' is at 10, so the parts are "xFF102030 " and " 0.5", each then
    // stripped of outer spaces. A part of spaces alone becomes empty, which the value readers
    // refuse.
    auto part = [&](std::size_t from, std::size_t count) {
      std::string text = property.value.substr(from, count);
      text.erase(0, text.find_first_not_of(' '));
      text.erase(text.find_last_not_of(' ') + 1);
      return DescriptionProperty{name, text, property.line};
    };
    // Points are appended, so their order in the description is their order in the fill.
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
    // Throws for an unknown name, so the peer is not given a fill in that case.
    TComponent::ApplyProperty(property, {});
  }
  // The whole fill is sent again after each property, so the peer sees partly described fills
  // while the form is being built.
  peer_->SetFill(fill_);
}

void TForm::ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) {
  const std::string& name = property.name;
  if (name == "Caption") {
    caption_ = ReadText(property);
    peer_->SetCaption(caption_);
  } else if (name == "BorderStyle") {
    const std::string style = ReadWord(property);
    if (style == "None")
      borderStyle_ = TFormBorderStyle::None;
    else if (style == "Sizeable")
      borderStyle_ = TFormBorderStyle::Sizeable;
    else
      FailProperty(property, "expected None or Sizeable");
    peer_->SetBorderless(borderStyle_ == TFormBorderStyle::None);
  } else if (name == "FormStyle") {
    const std::string style = ReadWord(property);
    if (style == "StayOnTop")
      formStyle_ = TFormStyle::StayOnTop;
    else if (style == "Normal")
      formStyle_ = TFormStyle::Normal;
    else
      FailProperty(property, "expected Normal or StayOnTop");
    peer_->SetStayOnTop(formStyle_ == TFormStyle::StayOnTop);
  } else if (name == "Position") {
    const std::string position = ReadWord(property);
    if (position == "ScreenCenter")
      position_ = TFormPosition::ScreenCenter;
    else if (position == "Designed")
      position_ = TFormPosition::Designed;
    else
      FailProperty(property, "expected Designed or ScreenCenter");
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
    // The name must be registered with the close-query signature; a plain notify handler is
    // refused.
    OnCloseQuery = handlers.CloseQuery(property);
  } else {
    TComponent::ApplyProperty(property, handlers);
  }
}

// The peer takes both coordinates at once, so the stored top goes along unchanged.
void TForm::SetLeft(int left) {
  left_ = left;
  peer_->MoveTo(left_, top_);
}

void TForm::SetTop(int top) {
  top_ = top;
  peer_->MoveTo(left_, top_);
}

// A negative width is stored as 0 and raises no error, unlike a negative size of a control.
void TForm::SetClientWidth(int width) {
  clientWidth_ = std::max(width, 0);
  peer_->SetClientSize(clientWidth_, clientHeight_);
}

void TForm::SetClientHeight(int height) {
  clientHeight_ = std::max(height, 0);
  peer_->SetClientSize(clientWidth_, clientHeight_);
}

// Without a handler the form may close; a handler forbids it by setting canClose to false. Closing
// only hides the form, so it can be shown again, but closing the main form also ends the message
// loop.
void TForm::Close() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  if (!canClose) return;
  Hide();
  if (Application.MainForm() == this) Application.Terminate();
}

void TForm::Show() {
  // Centres on the first show only, so a form that was moved and hidden comes back where it was.
  // The fields are set directly, without MoveTo, because the peer does the centring: a screen 1920
  // wide and a client width of 800 give a left of 560.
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

}  // namespace framework
