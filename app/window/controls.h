// The form library's controls as the window's behaviour uses them: a text
// (caption or edit text), a hint, visibility, enabling, place, focus, the
// progress bar's range and position, timers with their tick event, the open
// dialog, and the window itself. Each toolkit defines these member functions in its
// own folder (app/window/qt/, app/window/win32/) over its native controls;
// which one is built is chosen at build time. Texts are narrow strings as the
// platform's file functions take them (UTF-8 under Qt, the ANSI code page
// under Windows).
//
// A control stands for one native control, which its toolkit creates and
// attaches; the native control belongs to the window that holds it.
#pragma once

#include <functional>
#include <string>

namespace qvr {

class TForm;

class TControl {
 public:
  TControl() = default;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  // The visibility setting, whether or not the control lies inside the
  // window's present height or its parent is shown.
  bool Visible() const;
  void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }

  bool Enabled() const;
  void SetEnabled(bool enabled);

  // Place and size within the parent.
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetTop(int top);

  // Gives the control the focus within its window; Focused: it has it.
  void SetFocus();
  bool Focused() const;

  // The hint: the text shown while the mouse rests on the control, plain
  // text of one line or more; none when empty.
  std::string Hint() const;
  void SetHint(const std::string& hint);

  // The toolkit's control; set once by the toolkit that creates it.
  void* Native() const { return native_; }
  void Attach(void* native) { native_ = native; }

 private:
  void* native_ = nullptr;
};

// A text; static texts are labels too.
class TLabel : public TControl {
 public:
  std::string Caption() const;
  void SetCaption(const std::string& caption);
};

// A lowered bevel with a caption.
class TPanel : public TControl {
 public:
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  // The character height of the caption's font, in pixels.
  int FontHeight() const;
  void SetFontHeight(int pixels);
};

class TButton : public TControl {
 public:
  std::string Caption() const;
  // Presses the button as a click does: OnClick runs when it is enabled.
  void Click();
  std::function<void()> OnClick;
};

// A single-line edit.
class TEdit : public TControl {
 public:
  std::string Text() const;
  void SetText(const std::string& text);
};

class TProgressBar : public TControl {
 public:
  int Min() const;
  int Max() const;
  int Position() const;
  void SetMin(int min);
  void SetMax(int max);
  void SetPosition(int position);
};

// A page of a page control; its caption is the tab's.
class TTabSheet : public TControl {
 public:
  std::string Caption() const;
};

class TPageControl : public TControl {
 public:
  int PageCount() const;
  int ActivePageIndex() const;
  void SetActivePageIndex(int index);
};

// Ticks every Interval milliseconds while enabled, as messages on the window's
// thread; each tick runs OnTimer.
class TTimer {
 public:
  TTimer(TForm& owner, int interval);
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  int Interval() const { return interval_; }
  std::function<void()> OnTimer;

  void* Native() const { return native_; }

 private:
  TForm& owner_;
  int interval_;
  bool enabled_ = false;
  void* native_ = nullptr;
};

// The file open dialog, with the design's filter; the read-only box is shown
// and ticked at first, and the dialog can be resized.
class TOpenDialog {
 public:
  explicit TOpenDialog(TForm& owner) : owner_(owner) {}
  ~TOpenDialog();
  TOpenDialog(const TOpenDialog&) = delete;
  TOpenDialog& operator=(const TOpenDialog&) = delete;

  // The file the dialog starts with, and after Execute the one chosen.
  std::string FileName() const { return fileName_; }
  void SetFileName(const std::string& fileName) { fileName_ = fileName; }
  // Shows the dialog and waits for it; true when a file was chosen.
  bool Execute();

  // The toolkit's dialog, where it keeps one: made when it is first needed,
  // none before.
  void* Native() const { return native_; }
  void Attach(void* native) { native_ = native; }
  TForm& Owner() const { return owner_; }

 private:
  TForm& owner_;
  std::string fileName_;
  void* native_ = nullptr;
};

// A top-level window with a fixed single border and no border icons,
// centred on the screen when shown.
class TForm {
 public:
  TForm();
  ~TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  std::string Caption() const;
  // The window's outer height, title bar and borders included, and setting
  // it; the width stays as it is.
  int Height() const;
  void SetHeight(int height);
  int ClientWidth() const;
  int ClientHeight() const;

  bool Visible() const;
  // Shows the window centred on the screen.
  void Show();

  // Requests the window to close: OnCloseQuery decides. A granted close hides
  // the window and, for the main form (TheForm), ends the message loop.
  // Every other close request (the system's) takes the same course.
  void Close();
  std::function<bool()> OnCloseQuery;

  // For the toolkit, at every close request: whether the window may close,
  // and once it has closed (hidden), the end of the message loop for the
  // main form.
  bool CanClose() { return !OnCloseQuery || OnCloseQuery(); }
  void Closed();

  void* Native() const { return native_; }

 private:
  void* native_ = nullptr;
};

}  // namespace qvr
