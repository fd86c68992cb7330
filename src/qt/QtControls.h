#pragma once

// The button, edit box and label of a form, as Qt widgets.
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <optional>
#include <string>

#include "backend/Backend.h"
#include "qt/QtSupport.h"

namespace framework::backend::qt {

// Sizes of controls that the description leaves to the platform.
inline constexpr QSize kDefaultButtonSize{80, 22};
inline constexpr QSize kDefaultEditSize{100, 22};
inline constexpr QSize kDefaultLabelSize{120, 17};

// An edit box that lies outside its window's visible area and has no focus is not seen, yet a
// line edit shapes and lays out its text on every change: the tick writes the pointer's
// coordinates into two such boxes twenty times a second. The text waits until the box is
// painted or takes the focus; reading it gives the latest text either way.
class Edit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

  void SetTextWhenSeen(const QString& newText) {
    const bool seen = hasFocus() || !parentWidget() || parentWidget()->rect().intersects(geometry());
    if (!seen) {
      pending_ = newText;
      return;
    }
    pending_.reset();
    if (text() != newText) setText(newText);
  }
  QString LatestText() const { return pending_ ? *pending_ : text(); }

 protected:
  void focusInEvent(QFocusEvent* event) override {
    ApplyPending();
    QLineEdit::focusInEvent(event);
  }
  void paintEvent(QPaintEvent* event) override {
    ApplyPending();
    QLineEdit::paintEvent(event);
  }

 private:
  void ApplyPending() {
    if (!pending_) return;
    setText(*pending_);
    pending_.reset();
  }

  std::optional<QString> pending_;
};

template <class Widget>
void SetWidgetText(Widget* widget, const QString& text) {
  // Given its own text again, a control still lays itself out and repaints.
  if (widget->text() != text) widget->setText(text);
}
inline void SetWidgetText(Edit* edit, const QString& text) { edit->SetTextWhenSeen(text); }
template <class Widget>
QString WidgetText(const Widget* widget) {
  return widget->text();
}
inline QString WidgetText(const Edit* edit) { return edit->LatestText(); }

template <class Widget>
class QtControl : public ControlPeer {
 public:
  QtControl(Widget* widget, QSize defaultSize) : widget_(widget), defaultSize_(defaultSize) {}
  void SetBounds(int x, int y, int width, int height) override {
    widget_->setGeometry(x, y, width < 0 ? defaultSize_.width() : width,
                         height < 0 ? defaultSize_.height() : height);
  }
  void SetText(const std::string& text) override { SetWidgetText(widget_, FromUtf8(text)); }
  std::string Text() const override { return WidgetText(widget_).toStdString(); }
  Widget* widget() const { return widget_; }

 private:
  // Owned by the form's widget, which deletes it with itself; the form outlives its peers.
  Widget* widget_;
  QSize defaultSize_;
};

// Enter presses the focused button as Space does, as in a dialog.
class Button : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      click();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

}  // namespace framework::backend::qt
