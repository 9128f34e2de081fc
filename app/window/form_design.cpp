#include "app/window/form_design.h"

#include <algorithm>
#include <iterator>

#include "app/window/main_form.h"

namespace qvr {
namespace {

constexpr FontDesign Small = FormFont;
constexpr FontDesign Large{FormFontFamily, 13};
constexpr FontDesign LargeArial{"Arial", 13};

// The window's member `Member`.
template <auto Member>
TControl& Field(TTheForm& form) {
  return form.*Member;
}

constexpr const char* Window = nullptr;
// The two paragraphs of the tab pages.
constexpr int StartupParagraph = 1;
constexpr int ProgramParagraph = 2;

#define NAMED(member) #member, &Field < &TTheForm::member>
#define UNNAMED nullptr, nullptr

const ControlDesign Controls[] = {
    // The card's firmware.
    {UNNAMED, ControlKind::StaticText, Window, {6, 4, 105, 16}, "Currently Loaded:", &Large},
    {UNNAMED, ControlKind::StaticText, Window, {123, 4, 49, 16}, "Version:", &Large, "", TextAlignment::Right},
    {NAMED(LoadedVersion),
     ControlKind::Panel,
     Window,
     {177, 3, 64, 21},
     "1.2.3.4",
     &Large,
     "The version of the firmware loaded onto the Oskel board"},
    {NAMED(TheLabel), ControlKind::StaticText, Window, {253, 4, 40, 16}, "Status:", &Large},
    {NAMED(LoadedStatus),
     ControlKind::Panel,
     Window,
     {298, 2, 97, 21},
     "Full Release",
     &Large,
     "The release status of the firmware loaded onto the Oskel board"},

    // The image that the program holds.
    {UNNAMED, ControlKind::StaticText, Window, {5, 27, 70, 16}, "This Image:", &Large},
    {UNNAMED, ControlKind::StaticText, Window, {123, 27, 49, 16}, "Version:", &Large, "", TextAlignment::Right},
    {NAMED(Version),
     ControlKind::Panel,
     Window,
     {178, 25, 64, 21},
     "1.2.3.4",
     &Large,
     "The version of the image loaded into this utility"},
    {UNNAMED, ControlKind::StaticText, Window, {253, 27, 40, 16}, "Status:", &Large},
    {NAMED(Status),
     ControlKind::Panel,
     Window,
     {298, 25, 97, 21},
     "Full Release",
     &Large,
     "The release status of the image loaded into this utility"},
    // The verdict on the image's signature, below "This Image:", as far as
    // "Compiled:" leaves room (its widest word is made smaller to fit).
    {NAMED(Signature),
     ControlKind::Panel,
     Window,
     {5, 48, 100, 21},
     "None",
     &Large,
     "The signature of the image loaded into this utility"},
    {UNNAMED, ControlKind::StaticText, Window, {111, 50, 61, 16}, "Compiled:", &Large, "", TextAlignment::Right},
    {NAMED(Compiled),
     ControlKind::Panel,
     Window,
     {178, 48, 217, 21},
     "No File Loaded",
     &Large,
     "The date and time at which the image file was compiled"},

    // The rule across the whole window: a lowered line without end edges, so
    // that it reaches from edge to edge while staying inside the window.
    {UNNAMED, ControlKind::Rule, Window, {0, 76, DesignClientWidth, 3}},

    // The comment line reaches up to the Configure button, so that every
    // text it shows fits.
    {NAMED(Comment), ControlKind::Label, Window, {11, 82, 307, 13}, "Comment", &Small},
    {NAMED(ProgressBar), ControlKind::ProgressBar, Window, {11, 97, 307, 12}},
    {NAMED(ConfigButton),
     ControlKind::Button,
     Window,
     {328, 84, 67, 25},
     "Configure",
     nullptr,
     "Click this to access extra facilities"},

    {NAMED(PageControl), ControlKind::Pages, Window, {4, 119, 396, 116}},
    {NAMED(StartTab), ControlKind::Page, "PageControl", {}, "Startup Configuration"},
    {UNNAMED, ControlKind::StaticText, "StartTab", {10, 11, 86, 16}, "Startup Check:", &Large},
    {NAMED(StartCheckVersion),
     ControlKind::Panel,
     "StartTab",
     {98, 9, 285, 21},
     "Version 1.2.3.4",
     &LargeArial,
     "These are the details of the image in the current startup check"},
    {NAMED(StartSetButton),
     ControlKind::Button,
     "StartTab",
     {11, 39, 64, 20},
     "Set",
     nullptr,
     "Click to check for (and load) this image during system startup"},
    {NAMED(StartClearButton),
     ControlKind::Button,
     "StartTab",
     {11, 64, 64, 20},
     "Clear",
     nullptr,
     "Click to cancel the system startup check"},
    {UNNAMED,
     ControlKind::StaticText,
     "StartTab",
     {102, 39, 277, 13},
     "This facility allows you to set an automatic check at startup",
     &Small,
     "",
     TextAlignment::Left,
     StartupParagraph},
    {UNNAMED,
     ControlKind::StaticText,
     "StartTab",
     {149, 52, 230, 13},
     "to ensure that the QVR ZORVA card is running the",
     &Small,
     "",
     TextAlignment::Left,
     StartupParagraph},
    {UNNAMED,
     ControlKind::StaticText,
     "StartTab",
     {149, 66, 145, 13},
     "correct version of the firmware.",
     &Small,
     "",
     TextAlignment::Left,
     StartupParagraph},

    {NAMED(TabSheet2), ControlKind::Page, "PageControl", {}, "Program Card"},
    {UNNAMED,
     ControlKind::StaticText,
     "TabSheet2",
     {141, 3, 241, 13},
     "These buttons allow you to unconditionally program",
     &Small,
     "",
     TextAlignment::Left,
     ProgramParagraph},
    {UNNAMED,
     ControlKind::StaticText,
     "TabSheet2",
     {171, 16, 211, 13},
     "the card with the above image, and to load a",
     &Small,
     "",
     TextAlignment::Left,
     ProgramParagraph},
    {UNNAMED,
     ControlKind::StaticText,
     "TabSheet2",
     {171, 30, 198, 13},
     "new firmware image from an S-Record file.",
     &Small,
     "",
     TextAlignment::Left,
     ProgramParagraph},
    {NAMED(ProgramButton),
     ControlKind::Button,
     "TabSheet2",
     {3, 18, 136, 23},
     "Program card with image",
     nullptr,
     "Click to unconditionally program the board with the above image"},
    {NAMED(LoadButton),
     ControlKind::Button,
     "TabSheet2",
     {4, 50, 120, 23},
     "Load image from File:",
     nullptr,
     "Load the S-Record file"},
    {NAMED(FileName),
     ControlKind::Edit,
     "TabSheet2",
     {126, 51, 199, 21},
     "",
     nullptr,
     "The S-Record file to be loaded"},
    {NAMED(BrowseButton), ControlKind::Button, "TabSheet2", {326, 50, 56, 24}, "Browse...", nullptr, "Choose the file"},

    {NAMED(ExitButton), ControlKind::Button, Window, {331, 242, 67, 25}, "Exit"},
};

#undef NAMED
#undef UNNAMED

const char* const Tabs[] = {"ExitButton",    "ConfigButton", "PageControl", "StartClearButton", "StartSetButton",
                            "ProgramButton", "LoadButton",   "FileName",    "BrowseButton"};

const SpokenName Spoken[] = {
    {"LoadedVersion", "Currently loaded version"}, {"LoadedStatus", "Currently loaded status"},
    {"Version", "This image's version"},           {"Status", "This image's status"},
    {"Compiled", "This image's compile time"},     {"Signature", "This image's signature"},
    {"StartCheckVersion", "Startup check"},        {"FileName", "S-Record file name"},
    {"ProgressBar", "Programming progress"},
};

constexpr int SmallestFontHeight = 8;

// `font`, made smaller down to SmallestFontHeight until the text fits.
FontDesign Shrunk(FontDesign font, const std::function<bool(const FontDesign&)>& fits) {
  while (font.height > SmallestFontHeight && !fits(font)) --font.height;
  return font;
}

// One line on its own.
FittedText FitLine(const ControlDesign& text, int room, const TextWidth& textWidth) {
  const std::string caption = text.caption;
  const FontDesign font = text.font != nullptr ? *text.font : FormFont;
  int left = text.place.left;
  int right = text.place.left + text.place.width;  // the first pixel past it
  const int needed = textWidth(caption, font);
  if (text.alignment == TextAlignment::Right) {
    left = std::max(0, std::min(left, right - needed));
  } else {
    right = std::max(right, left + needed);
  }
  right = std::min(right, room);
  const RectDesign place{left, text.place.top, right - left, text.place.height};
  return {place, Shrunk(font, [&](const FontDesign& f) { return textWidth(caption, f) <= place.width; })};
}

}  // namespace

const std::span<const ControlDesign> Design(Controls);
const std::span<const char* const> TabOrder(Tabs);
const std::span<const SpokenName> SpokenNames(Spoken);

const ControlDesign& DesignOf(std::string_view name) {
  const auto found = std::find_if(Design.begin(), Design.end(),
                                  [name](const ControlDesign& c) { return c.name != nullptr && c.name == name; });
  return *found;
}

FittedText FitStaticText(const ControlDesign& text, int room, const TextWidth& textWidth) {
  FittedText fitted = FitLine(text, room, textWidth);
  if (text.paragraph == 0) return fitted;
  for (const ControlDesign& line : Design) {
    if (line.paragraph == text.paragraph && &line != &text) {
      fitted.font.height = std::min(fitted.font.height, FitLine(line, room, textWidth).font.height);
    }
  }
  return fitted;
}

FontDesign FitPanelCaption(const std::string& caption, const FontDesign& font, int inside, const TextWidth& textWidth) {
  return Shrunk(font, [&](const FontDesign& f) { return textWidth(caption, f) <= inside; });
}

}  // namespace qvr
