/*
 * Holds the window's design as constant data: a table of controls in creation order, the tab
 * order, and the fonts those entries point at. It also fits captions to the room they have.
 * FitStaticText calls FitLine, which widens a static text, keeps it within its parent's width
 * `room` and then lowers its font through Shrunk, using the caller's TextWidth measure. Lines that
 * share a paragraph number all end with the smallest font height any of them needs. DesignOf looks
 * up controls by name in the same table.
 */
#include "app/window/form_design.h"

#include <algorithm>
#include <iterator>

#include "app/window/main_form.h"

namespace qvr {
namespace {

// The fonts that entries of Controls point at. They live at namespace scope so those pointers stay
// valid for the whole program.
constexpr FontDesign Small = FormFont;
constexpr FontDesign Large{FormFontFamily, 13};
constexpr FontDesign LargeArial{"Arial", 13};

// The window's member `Member`.
template <auto Member>
TControl& Field(TTheForm& form) {
  // Instantiated once per member, this is a captureless function, so its address fits
  // ControlDesign's `control` pointer. The member's type must bind to TControl&.
  return form.*Member;
}

// The two paragraphs of the tab pages.
constexpr int StartupParagraph = 1;
// Paragraph 0 means "no paragraph", so numbering starts at 1. Each paragraph needs its own number,
// because FitStaticText joins every text carrying the same number.
constexpr int ProgramParagraph = 2;

// The designators of a control that the behaviour refers to: its name and
// the window's member of that name.
#define NAMED(member) .name = #member, .control = &Field<&TTheForm::member>

// The order is load-bearing: a parent comes before its children (PageControl, then StartTab, then
// its texts), because a parent is found by name among the controls already made. Entries without
// NAMED keep a null name, which DesignOf skips.
const ControlDesign Controls[] = {
    // The card's firmware.
    {.kind = ControlKind::StaticText, .place = {6, 4, 105, 16}, .caption = "Currently Loaded:", .font = &Large},
    {.kind = ControlKind::StaticText,
     .place = {123, 4, 49, 16},
     .caption = "Version:",
     .font = &Large,
     .alignment = TextAlignment::Right},
    {NAMED(LoadedVersion), .kind = ControlKind::Panel, .place = {177, 3, 64, 21}, .caption = "1.2.3.4", .font = &Large,
     .hint = "The version of the firmware loaded onto the Oskel board", .spoken = "Currently loaded version"},
    {NAMED(TheLabel), .kind = ControlKind::StaticText, .place = {253, 4, 40, 16}, .caption = "Status:", .font = &Large},
    {NAMED(LoadedStatus), .kind = ControlKind::Panel, .place = {298, 2, 97, 21}, .caption = "Full Release",
     .font = &Large, .hint = "The release status of the firmware loaded onto the Oskel board",
     .spoken = "Currently loaded status"},

    // The image that the program holds.
    {.kind = ControlKind::StaticText, .place = {5, 27, 70, 16}, .caption = "This Image:", .font = &Large},
    {.kind = ControlKind::StaticText,
     .place = {123, 27, 49, 16},
     .caption = "Version:",
     .font = &Large,
     .alignment = TextAlignment::Right},
    {NAMED(Version), .kind = ControlKind::Panel, .place = {178, 25, 64, 21}, .caption = "1.2.3.4", .font = &Large,
     .hint = "The version of the image loaded into this utility", .spoken = "This image's version"},
    {.kind = ControlKind::StaticText, .place = {253, 27, 40, 16}, .caption = "Status:", .font = &Large},
    {NAMED(Status), .kind = ControlKind::Panel, .place = {298, 25, 97, 21}, .caption = "Full Release", .font = &Large,
     .hint = "The release status of the image loaded into this utility", .spoken = "This image's status"},
    // The verdict on the image's signature, below "This Image:", as far as
    // "Compiled:" leaves room (its widest word is made smaller to fit).
    {NAMED(Signature), .kind = ControlKind::Panel, .place = {5, 48, 100, 21}, .caption = "None", .font = &Large,
     .hint = "The signature of the image loaded into this utility", .spoken = "This image's signature"},
    {.kind = ControlKind::StaticText,
     .place = {111, 50, 61, 16},
     .caption = "Compiled:",
     .font = &Large,
     .alignment = TextAlignment::Right},
    {NAMED(Compiled), .kind = ControlKind::Panel, .place = {178, 48, 217, 21}, .caption = "No File Loaded",
     .font = &Large, .hint = "The date and time at which the image file was compiled",
     .spoken = "This image's compile time"},

    // The rule across the whole window: a lowered line without end edges, so
    // that it reaches from edge to edge while staying inside the window.
    {.kind = ControlKind::Rule, .place = {0, 76, DesignClientWidth, 3}},

    // The comment line reaches up to the Configure button, so that every
    // text it shows fits.
    {NAMED(Comment), .kind = ControlKind::Label, .place = {11, 82, 307, 13}, .caption = "Comment", .font = &Small},
    {NAMED(ProgressBar), .kind = ControlKind::ProgressBar, .place = {11, 97, 307, 12},
     .spoken = "Programming progress"},
    {NAMED(ConfigButton), .kind = ControlKind::Button, .place = {328, 84, 67, 25}, .caption = "Configure",
     .hint = "Click this to access extra facilities", .onClick = &TTheForm::ConfigButtonClick},

    {NAMED(PageControl), .kind = ControlKind::Pages, .place = {4, 119, 396, 116}},
    {NAMED(StartTab), .kind = ControlKind::Page, .parent = "PageControl", .caption = "Startup Configuration"},
    {.kind = ControlKind::StaticText,
     .parent = "StartTab",
     .place = {10, 11, 86, 16},
     .caption = "Startup Check:",
     .font = &Large},
    {NAMED(StartCheckVersion), .kind = ControlKind::Panel, .parent = "StartTab", .place = {98, 9, 285, 21},
     .caption = "Version 1.2.3.4", .font = &LargeArial,
     .hint = "These are the details of the image in the current startup check", .spoken = "Startup check"},
    {NAMED(StartSetButton), .kind = ControlKind::Button, .parent = "StartTab", .place = {11, 39, 64, 20},
     .caption = "Set", .hint = "Click to check for (and load) this image during system startup",
     .onClick = &TTheForm::StartSetButtonClick},
    {NAMED(StartClearButton), .kind = ControlKind::Button, .parent = "StartTab", .place = {11, 64, 64, 20},
     .caption = "Clear", .hint = "Click to cancel the system startup check",
     .onClick = &TTheForm::StartClearButtonClick},
    {.kind = ControlKind::StaticText,
     .parent = "StartTab",
     .place = {102, 39, 277, 13},
     .caption = "This facility allows you to set an automatic check at startup",
     .font = &Small,
     .paragraph = StartupParagraph},
    {.kind = ControlKind::StaticText,
     .parent = "StartTab",
     .place = {149, 52, 230, 13},
     .caption = "to ensure that the QVR ZORVA card is running the",
     .font = &Small,
     .paragraph = StartupParagraph},
    {.kind = ControlKind::StaticText,
     .parent = "StartTab",
     .place = {149, 66, 145, 13},
     .caption = "correct version of the firmware.",
     .font = &Small,
     .paragraph = StartupParagraph},

    {NAMED(TabSheet2), .kind = ControlKind::Page, .parent = "PageControl", .caption = "Program Card"},
    {.kind = ControlKind::StaticText,
     .parent = "TabSheet2",
     .place = {141, 3, 241, 13},
     .caption = "These buttons allow you to unconditionally program",
     .font = &Small,
     .paragraph = ProgramParagraph},
    {.kind = ControlKind::StaticText,
     .parent = "TabSheet2",
     .place = {171, 16, 211, 13},
     .caption = "the card with the above image, and to load a",
     .font = &Small,
     .paragraph = ProgramParagraph},
    {.kind = ControlKind::StaticText,
     .parent = "TabSheet2",
     .place = {171, 30, 198, 13},
     .caption = "new firmware image from an S-Record file.",
     .font = &Small,
     .paragraph = ProgramParagraph},
    {NAMED(ProgramButton), .kind = ControlKind::Button, .parent = "TabSheet2", .place = {3, 18, 136, 23},
     .caption = "Program card with image", .hint = "Click to unconditionally program the board with the above image",
     .onClick = &TTheForm::ProgramButtonClick},
    {NAMED(LoadButton), .kind = ControlKind::Button, .parent = "TabSheet2", .place = {4, 50, 120, 23},
     .caption = "Load image from File:", .hint = "Load the S-Record file", .onClick = &TTheForm::LoadButtonClick},
    {NAMED(FileName), .kind = ControlKind::Edit, .parent = "TabSheet2", .place = {126, 51, 199, 21},
     .hint = "The S-Record file to be loaded", .spoken = "S-Record file name"},
    {NAMED(BrowseButton), .kind = ControlKind::Button, .parent = "TabSheet2", .place = {326, 50, 56, 24},
     .caption = "Browse...", .hint = "Choose the file", .onClick = &TTheForm::BrowseButtonClick},

    {NAMED(ExitButton), .kind = ControlKind::Button, .place = {331, 242, 67, 25}, .caption = "Exit",
     .onClick = &TTheForm::ExitButtonClick},
};

#undef NAMED

// Each name must be the name of a NAMED entry. The first, ExitButton, has the focus when the
// window opens.
const char* const Tabs[] = {"ExitButton",    "ConfigButton", "PageControl", "StartClearButton", "StartSetButton",
                            "ProgramButton", "LoadButton",   "FileName",    "BrowseButton"};

// This is the floor for shrinking. A text still too wide at this height stays at it.
constexpr int SmallestFontHeight = 8;

// `font`, made smaller down to SmallestFontHeight until the text fits.
FontDesign Shrunk(FontDesign font, const std::function<bool(const FontDesign&)>& fits) {
  while (font.height > SmallestFontHeight && !fits(font)) --font.height;
  // Steps down one pixel at a time and stops at the first height that fits, or at the floor. For
  // example, a 13-pixel font whose text fits only at 11 is tried at 13, 12 and 11, and comes back
  // as 11. A font already at or below 8 is returned untouched, without calling `fits`.
  return font;
}

// One line on its own.
FittedText FitLine(const ControlDesign& text, int room, const TextWidth& textWidth) {
  // TextWidth takes a std::string, so the caption is converted once here, and the lambda below
  // uses it by reference.
  const std::string caption = text.caption;
  // A text with no font of its own takes the window's 11-pixel font.
  const FontDesign font = text.font != nullptr ? *text.font : FormFont;
  int left = text.place.left;
  int right = text.place.left + text.place.width;  // the first pixel past it
  const int needed = textWidth(caption, font);
  // A right-aligned text keeps its right edge and grows leftwards, but never past 0. For
  // "Compiled:" at left 111 and width 61, right is 172; if it needs 70 pixels, left becomes
  // min(111, 102) = 102.
  if (text.alignment == TextAlignment::Right) {
    left = std::max(0, std::min(left, right - needed));
  } else {
    // A left-aligned text keeps its left edge and grows rightwards. It never gets narrower than
    // its design width.
    right = std::max(right, left + needed);
  }
  // Growth stops at the parent's width. Only when this clamp bites can the text still be wider
  // than its place.
  right = std::min(right, room);
  const RectDesign place{left, text.place.top, right - left, text.place.height};
  // The font is judged against the clamped width, not the design width. An unclamped text
  // therefore keeps its design font.
  return {place, Shrunk(font, [&](const FontDesign& f) { return textWidth(caption, f) <= place.width; })};
}

}  // namespace

// The spans cover the fixed arrays above, so their sizes are set when compiling.
const std::span<const ControlDesign> Design(Controls);
const std::span<const char* const> TabOrder(Tabs);

const ControlDesign& DesignOf(std::string_view name) {
  // A linear search over the table. Entries with a null name are passed over before any
  // comparison. Callers pass only names of NAMED entries, since an absent name leaves no entry to
  // return.
  const auto found = std::find_if(Design.begin(), Design.end(),
                                  [name](const ControlDesign& c) { return c.name != nullptr && c.name == name; });
  return *found;
}

FittedText FitStaticText(const ControlDesign& text, int room, const TextWidth& textWidth) {
  // The text keeps its own fitted place. A paragraph only changes its font height, and never its
  // family.
  FittedText fitted = FitLine(text, room, textWidth);
  if (text.paragraph == 0) return fitted;
  for (const ControlDesign& line : Design) {
    // The other lines of the paragraph are found by comparing addresses, so `text` must be an
    // element of Design. Each line is fitted against its own place with the same `room`.
    if (line.paragraph == text.paragraph && &line != &text) {
      // For example, if this line fits at 11 pixels and another line of its paragraph needs 10,
      // this line is also given 10, so the paragraph reads in one size.
      fitted.font.height = std::min(fitted.font.height, FitLine(line, room, textWidth).font.height);
    }
  }
  return fitted;
}

FontDesign FitPanelCaption(const std::string& caption, const FontDesign& font, int inside, const TextWidth& textWidth) {
  // A panel never grows. Only its font is lowered, by the same rule as a static text, until the
  // caption fits `inside`.
  return Shrunk(font, [&](const FontDesign& f) { return textWidth(caption, f) <= inside; });
}

}  // namespace qvr
