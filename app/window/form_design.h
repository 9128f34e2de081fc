// The window as designed, as plain data that every toolkit builds from: the
// window itself, its controls (kind, parent, place and size, caption, font,
// hint, alignment, spoken name, click handler) in the order they are created,
// the tab order, and the settings of the timers and of the open dialog.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace qvr {

class TControl;
class TTheForm;

// The window: caption, client area and font.
inline constexpr const char* FormCaption = "QVR Programming Utility";
inline constexpr int DesignClientWidth = 403;
inline constexpr int DesignClientHeight = 271;

// A font of the design: its family and its character height in pixels at 96
// pixels per inch (11: 8 point, 13: 10 point).
struct FontDesign {
  const char* family;
  int height;
  bool operator==(const FontDesign&) const = default;
};

inline constexpr const char* FormFontFamily = "MS Sans Serif";
inline constexpr FontDesign FormFont{FormFontFamily, 11};

// What a control of the design is.
enum class ControlKind {
  StaticText,  // a text that never changes; it may grow to fit its text
  Label,       // a text that the behaviour changes, at its design place; a
               // screen reader hears it as a status line
  Panel,       // a lowered bevel with a left-aligned caption
  Button,
  Edit,         // a single-line edit
  ProgressBar,  // 0 to 100, no text, hidden at first
  Rule,         // a lowered line
  Pages,        // the tab control
  Page,         // one of its tab pages; the caption is the tab's
};

enum class TextAlignment { Left, Right };

struct RectDesign {
  int left, top, width, height;
  bool operator==(const RectDesign&) const = default;
};

// One control of the design, written with designators; what a control
// leaves out takes the defaults below. `name` and `control` where the
// behaviour refers to it: `control` gives the window's member of that name,
// whose class is the one the kind makes (TLabel for static texts and labels,
// TPanel, TButton, TEdit, TProgressBar, TPageControl, TTabSheet). `parent`
// names the control that holds it (none: the window). A page has no place of
// its own: the tab control gives it one. `font` none: the window's.
struct ControlDesign {
  const char* name = nullptr;
  TControl& (*control)(TTheForm&) = nullptr;
  ControlKind kind;
  const char* parent = nullptr;
  RectDesign place{};
  const char* caption = "";
  const FontDesign* font = nullptr;
  const char* hint = "";
  TextAlignment alignment = TextAlignment::Left;
  // Static texts with the same number (above 0) are the lines of one
  // paragraph, which keeps one font.
  int paragraph = 0;
  // What a screen reader calls a control whose text is a value (a version,
  // a status, a file name) rather than what the control is, and the progress
  // bar, which shows no text; none: the control is called by its own text.
  const char* spoken = nullptr;
  // A button's handler of its click, which the window binds to it.
  void (TTheForm::*onClick)() = nullptr;
};

// Measures `text` in `font`, in pixels, as the toolkit draws it.
using TextWidth = std::function<int(const std::string& text, const FontDesign& font)>;

// Where a static text stands and in which font: at its design place, at
// least at its design size. Where its text needs more room it grows (on the
// right or, when right-aligned, on the left) as far as its parent's width
// `room` allows; past that its font is made smaller, down to 8 pixels, until
// the text fits, so that neither the text nor the label is cut off. The lines
// of a paragraph are made smaller together: each takes the smallest font
// that one of them needs. `text` is an entry of Design.
struct FittedText {
  RectDesign place;
  FontDesign font;
};
FittedText FitStaticText(const ControlDesign& text, int room, const TextWidth& textWidth);

// The font in which a panel shows `caption`: `font`, made smaller as a
// static text's is, until the caption fits the `inside` pixels within the
// panel's bevel. A panel keeps its place and size, whatever it shows.
FontDesign FitPanelCaption(const std::string& caption, const FontDesign& font, int inside, const TextWidth& textWidth);

// The controls, in the order they are created (which is also the order in
// which they are stacked): parents before their children.
extern const std::span<const ControlDesign> Design;

// The control of the design named `name`, which must be there.
const ControlDesign& DesignOf(std::string_view name);

// The order in which the Tab key moves between the controls, by name; the
// first has the focus when the window opens.
extern const std::span<const char* const> TabOrder;

// The non-visual components.
inline constexpr int ExitTimerInterval = 1000;
inline constexpr int ProgressTimerInterval = 100;
// Pairs of description and pattern, separated by '|'.
inline constexpr const char* OpenDialogFilter = "Firmware Image File (*.q37)|*.q37";

}  // namespace qvr
