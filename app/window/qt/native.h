// The Qt widgets behind the window's controls (app/window/controls.h), for
// the Qt toolkit's own files and for tests that must press, paint or inspect
// what only the widget knows.
#pragma once

#include <QFileDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <string>

#include "app/window/controls.h"
#include "app/window/form_design.h"

namespace qvr::qt {

// Qt sizes the client area and the window manager adds the frame; outer
// heights count the frame as this fixed allowance, so the design's outer
// height is 271 + 29 = 300.
inline constexpr int FrameAllowance = 29;

// Every native control is attached as its QWidget.
inline QWidget* Widget(const TControl& control) { return static_cast<QWidget*>(control.Native()); }
inline QLabel* Widget(const TLabel& label) { return static_cast<QLabel*>(Widget(static_cast<const TControl&>(label))); }
// A panel: its caption in a lowered bevel, in the font the window asks for,
// made smaller where the caption would not fit inside (FitPanelCaption).
class Panel final : public QLabel {
 public:
  explicit Panel(QWidget* parent);
  void SetCaption(const QString& caption);
  // The font the window asks for; the one drawn may be smaller.
  const QFont& AskedFont() const { return asked_; }
  void SetAskedFont(const QFont& font);

 private:
  void Fit();
  QFont asked_;
};

inline Panel* Widget(const TPanel& panel) { return static_cast<Panel*>(Widget(static_cast<const TControl&>(panel))); }
inline QPushButton* Widget(const TButton& button) {
  return static_cast<QPushButton*>(Widget(static_cast<const TControl&>(button)));
}
inline QLineEdit* Widget(const TEdit& edit) {
  return static_cast<QLineEdit*>(Widget(static_cast<const TControl&>(edit)));
}
inline QProgressBar* Widget(const TProgressBar& bar) {
  return static_cast<QProgressBar*>(Widget(static_cast<const TControl&>(bar)));
}
inline QTabWidget* Widget(const TPageControl& pages) {
  return static_cast<QTabWidget*>(Widget(static_cast<const TControl&>(pages)));
}
inline QWidget* Widget(const TForm& form) { return static_cast<QWidget*>(form.Native()); }
inline QTimer* Timer(const TTimer& timer) { return static_cast<QTimer*>(timer.Native()); }

// Gives `widget` the plain text `hint` as its tool tip, shown as it is
// (never taken for rich text), and as its accessible description; HintOf
// gives it back.
void SetHint(QWidget* widget, const QString& hint);
QString HintOf(const QWidget* widget);

// The open dialog's Qt dialog, made when it is first asked for.
QFileDialog& Dialog(TOpenDialog& dialog);

// The font of the design `font`, and the width of `text` in it as Qt draws
// it (form_design.h's TextWidth).
QFont DesignFont(const FontDesign& font);
int TextWidth(const std::string& text, const FontDesign& font);

// The object name of the main window, by which its own texts are told from
// those of message boxes and dialogs.
inline constexpr const char* MainWindowName = "TheForm";

// Installs, once, what the accessibility bus gets of the window's controls
// (accessible.cpp); and tells it that a text (a QLabel: a panel or the
// comment line) now shows another text than `before`.
void UseAccessibleInterfaces();
void AnnounceTextChange(QWidget* text, const QString& before);

// Registers the faces that stand in for the design font where it is not
// installed: metric-compatible ones first.
void UseDesignFontFaces();

}  // namespace qvr::qt
