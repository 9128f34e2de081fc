// The main window offscreen: its layout, the presentations that creation
// chooses, the version panels, the countdown, Configure and the close guard.
#include <QAccessible>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "app/window/application.h"
#include "app/window/qt/native.h"
#include "card/card_interface.h"
#include "card/interface_header.h"
#include "image/firmware_image.h"
#include "image/signature.h"
#include "image/validate.h"
#include "programming/run_engine.h"
#include "tests/app/window/card_stub.h"
#include "tests/support/window_fixture.h"
#include "tools/image_maker.h"

namespace qvr {
namespace {

using test::Box;
using test::BoxRecorder;
using test::ExitCountdownAtStart;
using test::WindowTest;

// Gives the caption a Layout row compares: a label's or button's text, or a line edit's contents.
// Any other kind of widget yields an empty string, which is why the progress bar and page control
// rows leave their text unchecked.
QString TextOf(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  return {};
}

// One row of the Layout table. `name` names the test and its printout, and `control` finds the
// row's widget on a given form. `geometry` is compared with the widget's geometry(), so it lies in
// the parent's coordinates; the pages' controls sit near the page's own corner. The hint is always
// compared, so an empty hint requires an empty tool tip.
struct ControlCase {
  const char* name;
  std::function<QWidget*(TTheForm&)> control;
  QRect geometry;
  const char* text;  // nullptr: not checked
  int pixelSize;     // 0: not checked
  const char* hint;  // "" : none
};

// Lets googletest print a failing row by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const ControlCase& c) { return out << c.name; }

// Expands to the first two initializers of a row: the field's name as a string, then a lambda
// returning that field's widget. Name and accessor come from one token, so they cannot drift
// apart.
#define CONTROL(field) #field, [](TTheForm & f) -> QWidget* { return qt::Widget(f.field); }

// Positions are relative to each control's parent. The page controls (StartCheckVersion, the Start
// buttons, ProgramButton to BrowseButton) are placed inside their tab sheets, and the rest inside
// the window. Comment and button captions are 11 px, the panel texts 13 px.
const ControlCase Controls[] = {
    {CONTROL(LoadedVersion),
     {177, 3, 64, 21},
     "1.2.3.4",
     13,
     "The version of the firmware loaded onto the Oskel board"},
    {CONTROL(TheLabel), {253, 4, 40, 16}, "Status:", 13, ""},
    {CONTROL(LoadedStatus),
     {298, 2, 97, 21},
     "Full Release",
     13,
     "The release status of the firmware loaded onto the Oskel board"},
    {CONTROL(Version), {178, 25, 64, 21}, "1.2.3.4", 13, "The version of the image loaded into this utility"},
    {CONTROL(Status),
     {298, 25, 97, 21},
     "Full Release",
     13,
     "The release status of the image loaded into this utility"},
    {CONTROL(Compiled),
     {178, 48, 217, 21},
     "No File Loaded",
     13,
     "The date and time at which the image file was compiled"},
    {CONTROL(Signature), {5, 48, 100, 21}, "None", 13, "The signature of the image loaded into this utility"},
    {CONTROL(Comment), {11, 82, 307, 13}, "Comment", 11, ""},
    {CONTROL(ProgressBar), {11, 97, 307, 12}, nullptr, 0, ""},
    {CONTROL(ConfigButton), {328, 84, 67, 25}, "Configure", 11, "Click this to access extra facilities"},
    {CONTROL(PageControl), {4, 119, 396, 116}, nullptr, 0, ""},
    {CONTROL(StartCheckVersion),
     {98, 9, 285, 21},
     "Version 1.2.3.4",
     13,
     "These are the details of the image in the current startup check"},
    {CONTROL(StartSetButton),
     {11, 39, 64, 20},
     "Set",
     11,
     "Click to check for (and load) this image during system startup"},
    {CONTROL(StartClearButton), {11, 64, 64, 20}, "Clear", 11, "Click to cancel the system startup check"},
    {CONTROL(ProgramButton),
     {3, 18, 136, 23},
     "Program card with image",
     11,
     "Click to unconditionally program the board with the above image"},
    {CONTROL(LoadButton), {4, 50, 120, 23}, "Load image from File:", 11, "Load the S-Record file"},
    {CONTROL(FileName), {126, 51, 199, 21}, "", 11, "The S-Record file to be loaded"},
    {CONTROL(BrowseButton), {326, 50, 56, 24}, "Browse...", 11, "Choose the file"},
    {CONTROL(ExitButton), {331, 242, 67, 25}, "Exit", 11, ""},
};

// Gives the window fixture one ControlCase per instantiated test.
class Layout : public WindowTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(Layout, PositionSizeCaptionFontAndHint) {
  const ControlCase& c = GetParam();
  // Builds the form directly rather than through the fixture's Create, so only the design's
  // construction is checked.
  TTheForm form;
  QWidget* control = c.control(form);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->geometry(), c.geometry);
  if (c.text != nullptr) {
    EXPECT_EQ(TextOf(control), QString::fromLatin1(c.text));
  }
  if (c.pixelSize != 0) {
    EXPECT_EQ(control->font().pixelSize(), c.pixelSize);
  }
  EXPECT_EQ(control->toolTip(), QString::fromLatin1(c.hint));
}

// Each instance is named by its control, so a failure reads as, for example,
// Controls/Layout.PositionSizeCaptionFontAndHint/ExitButton.
INSTANTIATE_TEST_SUITE_P(Controls, Layout, ::testing::ValuesIn(Controls),
                         [](const auto& info) { return std::string(info.param.name); });

// A button that the design leaves without a handler would do nothing when
// pressed; a handler on anything else would be bound to a control that is
// no button.
TEST_F(WindowTest, EveryButtonAndOnlyAButtonHasAClickHandler) {
  TTheForm form;
  // Walks every row of the design table, whether or not it is a button.
  for (const ControlDesign& c : Design) {
    if (c.kind != ControlKind::Button) {
      // Rows without a name, such as static texts, are reported by their caption instead.
      EXPECT_EQ(c.onClick, nullptr) << (c.name != nullptr ? c.name : c.caption);
      continue;
    }
    // A button row must be able to reach its control, or the cast below would have nothing to
    // check.
    ASSERT_NE(c.control, nullptr) << c.caption;
    EXPECT_NE(c.onClick, nullptr) << c.name;
    // Checks the handler is actually wired on the constructed TButton, beyond merely being listed
    // in the design. The cast holds only because the row's kind is Button.
    EXPECT_TRUE(static_cast<TButton&>(c.control(form)).OnClick) << c.name;
  }
}

// `page` indexes the parents array after adding one, so -1 selects the window itself. For a
// right-aligned text the right edge is the fixed point, and for the others the left edge.
struct StaticText {
  const char* text;
  int page;  // -1 the window, 0 StartTab, 1 TabSheet2
  QRect design;
  int pixelSize;
  bool rightAligned;
};

// "Version:" appears twice, and only its y (4 or 27) tells the rows apart. The three 11 px lines
// on each page form one paragraph, which the wide-face test treats as a unit.
const StaticText StaticTexts[] = {
    {"Currently Loaded:", -1, {6, 4, 105, 16}, 13, false},
    {"Version:", -1, {123, 4, 49, 16}, 13, true},
    {"This Image:", -1, {5, 27, 70, 16}, 13, false},
    {"Version:", -1, {123, 27, 49, 16}, 13, true},
    {"Status:", -1, {253, 27, 40, 16}, 13, false},
    {"Compiled:", -1, {111, 50, 61, 16}, 13, true},
    {"Startup Check:", 0, {10, 11, 86, 16}, 13, false},
    {"This facility allows you to set an automatic check at startup", 0, {102, 39, 277, 13}, 11, false},
    {"to ensure that the QVR ZORVA card is running the", 0, {149, 52, 230, 13}, 11, false},
    {"correct version of the firmware.", 0, {149, 66, 145, 13}, 11, false},
    {"These buttons allow you to unconditionally program", 1, {141, 3, 241, 13}, 11, false},
    {"the card with the above image, and to load a", 1, {171, 16, 211, 13}, 11, false},
    {"new firmware image from an S-Record file.", 1, {171, 30, 198, 13}, 11, false},
};

// Static texts stand at their design place, at least at their design size,
// and wide enough for their text in the face that shows them.
TEST_F(WindowTest, StaticTextsAreInPlaceAndNotCutOff) {
  TTheForm form;
  QWidget* parents[] = {qt::Widget(form), qt::Widget(form.StartTab), qt::Widget(form.TabSheet2)};
  for (const StaticText& s : StaticTexts) {
    SCOPED_TRACE(s.text);
    QWidget* parent = parents[s.page + 1];
    QLabel* found = nullptr;
    // Matches on text and y together because of the repeated "Version:"; if several labels
    // matched, the last one found would be kept.
    for (QLabel* label : parent->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
      if (label->text() == QString::fromLatin1(s.text) && label->y() == s.design.y()) found = label;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->font().pixelSize(), s.pixelSize);
    // Height must match exactly, but width only needs to reach the design width, since a label may
    // be widened to fit its text.
    EXPECT_EQ(found->height(), s.design.height());
    EXPECT_GE(found->width(), s.design.width());
    // A widened right-aligned label grows leftward, so its right edge stays pinned at the design
    // place while its x moves.
    if (s.rightAligned) {
      EXPECT_EQ(found->geometry().right(), s.design.right());
      EXPECT_TRUE(found->alignment() & Qt::AlignRight);
    } else {
      EXPECT_EQ(found->x(), s.design.x());
    }
    // Measures the text in the label's actual font, not the design's, so a substituted face that
    // runs wider fails here.
    EXPECT_GE(found->width(), QFontMetrics(found->font()).horizontalAdvance(found->text()));
  }
}

// Where a wider face stands in for the design's (a desktop without the
// metric-compatible faces), the lines that would not fit are made smaller,
// each paragraph as a whole, and every text is still shown whole. The face
// is named by QVR_WIDE_FACE, in a process of its own: fonts once used are
// kept by Qt whatever their substitutes become.
TEST_F(WindowTest, ParagraphsShrinkTogetherInAWiderFace) {
  const char* face = std::getenv("QVR_WIDE_FACE");
  if (face == nullptr) GTEST_SKIP() << "runs with QVR_WIDE_FACE, as qvr_window_wide_face";
  // Clears any earlier substitution first, so the design family resolves only to the named face.
  QFont::removeSubstitutions(QString::fromLatin1(FormFontFamily));
  QFont::insertSubstitution(QString::fromLatin1(FormFontFamily), QString::fromLatin1(face));
  TTheForm form;
  form.Show();
  // Guards against the substitution silently failing, in which case the test would check the usual
  // face.
  ASSERT_EQ(QFontInfo(qt::Widget(form)->font()).family().toStdString(), face);
  QWidget* parents[] = {qt::Widget(form), qt::Widget(form.StartTab), qt::Widget(form.TabSheet2)};
  // Only paragraph lines are collected: on a page and 11 px in the design. "Startup Check:", at 13
  // px, is left out.
  std::map<int, std::set<int>> paragraphs;  // page: the pixel sizes of its paragraph's lines
  bool shrunk = false;
  for (const StaticText& s : StaticTexts) {
    SCOPED_TRACE(s.text);
    QLabel* found = nullptr;
    for (QLabel* label : parents[s.page + 1]->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
      if (label->text() == QString::fromLatin1(s.text) && label->y() == s.design.y()) found = label;
    ASSERT_NE(found, nullptr);
    // Every text, shrunk or not, must still fit its label's width.
    EXPECT_LE(QFontMetrics(found->font()).horizontalAdvance(found->text()), found->width());
    EXPECT_TRUE(found->parentWidget()->rect().contains(found->geometry()));
    if (s.page >= 0 && s.pixelSize == 11) paragraphs[s.page].insert(found->font().pixelSize());
    // At least one text must come out smaller than its design size; otherwise the chosen face was
    // not wider and nothing was tested.
    shrunk = shrunk || found->font().pixelSize() < s.pixelSize;
  }
  EXPECT_TRUE(shrunk) << face << " is not wider than the design's face";
  // Each page's paragraph must end up at a single pixel size, so its lines shrink together rather
  // than one by one.
  for (const auto& [page, sizes] : paragraphs) EXPECT_EQ(sizes.size(), 1u) << "page " << page;
  // Removes the substitution so later font lookups in this process see the design family again.
  QFont::removeSubstitutions(QString::fromLatin1(FormFontFamily));
}

TEST_F(WindowTest, WindowAsDesigned) {
  TTheForm form;
  const QWidget& window = *qt::Widget(form);
  EXPECT_EQ(form.Caption(), "QVR Programming Utility");
  EXPECT_EQ(window.windowTitle(), "QVR Programming Utility");
  // The widget's size is the client area, whereas Height() counts the frame: 300 outer against 271
  // client, a 29 px frame.
  EXPECT_EQ(window.size(), QSize(403, 271));
  EXPECT_EQ(form.ClientWidth(), 403);
  EXPECT_EQ(form.ClientHeight(), 271);
  // Equal minimum and maximum fix the size, so the user cannot resize the window.
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  EXPECT_EQ(form.Height(), 300);
  const Qt::WindowFlags flags = window.windowFlags();
  // A customised frame with only a title: no system menu, minimise, maximise or close button,
  // which leaves Exit and the close guard as the ways out.
  EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_FALSE(flags & (Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                        Qt::WindowCloseButtonHint));
  EXPECT_EQ(window.font().family(), "MS Sans Serif");
  EXPECT_EQ(window.font().pixelSize(), 11);
  EXPECT_EQ(qt::Widget(form.StartCheckVersion)->font().family(), "Arial");
  EXPECT_EQ(form.StartCheckVersion.FontHeight(), 13);

  // Every value display is a sunken, panel-framed, left-aligned label.
  for (const TPanel* panel : {&form.LoadedVersion, &form.LoadedStatus, &form.Version, &form.Status, &form.Compiled,
                              &form.Signature, &form.StartCheckVersion}) {
    const QLabel* label = qt::Widget(*panel);
    EXPECT_EQ(label->frameShape(), QFrame::Panel);
    EXPECT_EQ(label->frameShadow(), QFrame::Sunken);
    EXPECT_TRUE(label->alignment() & Qt::AlignLeft);
  }

  const QTabWidget* pages = qt::Widget(form.PageControl);
  EXPECT_EQ(form.PageControl.PageCount(), 2);
  EXPECT_EQ(pages->widget(0), qt::Widget(form.StartTab));
  EXPECT_EQ(pages->widget(1), qt::Widget(form.TabSheet2));
  EXPECT_EQ(form.StartTab.Caption(), "Startup Configuration");
  EXPECT_EQ(form.TabSheet2.Caption(), "Program Card");
  EXPECT_EQ(form.PageControl.ActivePageIndex(), 0);
  EXPECT_EQ(pages->currentIndex(), 0);

  // Each timer is compared through both the wrapper and the underlying Qt timer, so the wrapper's
  // interval and enabled state must match the real timer's.
  EXPECT_EQ(form.ExitTimer.Interval(), 1000);
  EXPECT_EQ(qt::Timer(form.ExitTimer)->interval(), 1000);
  EXPECT_FALSE(form.ExitTimer.Enabled());
  EXPECT_FALSE(qt::Timer(form.ExitTimer)->isActive());
  EXPECT_EQ(form.ProgressTimer.Interval(), 100);
  EXPECT_EQ(qt::Timer(form.ProgressTimer)->interval(), 100);
  EXPECT_FALSE(form.ProgressTimer.Enabled());
  EXPECT_FALSE(qt::Timer(form.ProgressTimer)->isActive());
  EXPECT_FALSE(form.ProgressBar.Visible());
  EXPECT_EQ(form.ProgressBar.Min(), 0);
  EXPECT_EQ(form.ProgressBar.Max(), 100);
  // The file dialog offers only the .q37 image files.
  EXPECT_EQ(qt::Dialog(form.OpenDialog).nameFilters(), QStringList{"Firmware Image File (*.q37)"});
}

TEST_F(WindowTest, DesignFontsResolveToMetricCompatibleFaces) {
  TTheForm form;
  // QFontInfo reports the face actually resolved, so both design families, MS Sans Serif and
  // Arial, must land on Liberation Sans at the same pixel size.
  EXPECT_EQ(QFontInfo(qt::Widget(form.StartCheckVersion)->font()).family(), "Liberation Sans");
  EXPECT_EQ(QFontInfo(qt::Widget(form)->font()).family(), "Liberation Sans");
  EXPECT_EQ(QFontInfo(qt::Widget(form)->font()).pixelSize(), 11);
}

TEST_F(WindowTest, TabOrderAndFirstFocus) {
  TTheForm form;
  form.Show();
  const std::vector<QWidget*> order{
      qt::Widget(form.ExitButton),       qt::Widget(form.ConfigButton),   qt::Widget(form.PageControl),
      qt::Widget(form.StartClearButton), qt::Widget(form.StartSetButton), qt::Widget(form.ProgramButton),
      qt::Widget(form.LoadButton),       qt::Widget(form.FileName),       qt::Widget(form.BrowseButton)};
  std::vector<QWidget*> chain;
  // Walks the whole focus ring starting from Exit until it comes back round, keeping only the
  // listed controls. Labels and the tab bar's internals may sit in between, but the listed ones
  // must appear in exactly this cyclic order.
  QWidget* w = order.front();
  do {
    if (std::find(order.begin(), order.end(), w) != order.end()) chain.push_back(w);
    w = w->nextInFocusChain();
  } while (w != order.front());
  EXPECT_EQ(chain, order);
  // After Show, with no focus set explicitly, the focus lands on the first control in the chain,
  // which is Exit.
  EXPECT_EQ(qt::Widget(form)->focusWidget(), order.front());
  EXPECT_TRUE(form.ExitButton.Focused());
}

// Configure hides itself: the focus goes on to Exit, not nowhere.
TEST_F(WindowTest, ConfigureGivesExitTheFocus) {
  // With AutoClose set, the countdown presentation shows Configure, so it can take the focus.
  AutoClose = true;
  TTheForm& form = Create();
  form.Show();
  qt::Widget(form)->activateWindow();
  form.ConfigButton.SetFocus();
  ASSERT_TRUE(form.ConfigButton.Focused());
  form.ConfigButton.Click();
  EXPECT_FALSE(form.ConfigButton.Visible());
  EXPECT_TRUE(form.ExitButton.Focused());
}

// What a screen reader gets: the value controls are named by what they
// show, and their value is their text; buttons are named by their texts.
TEST_F(WindowTest, AccessibleNamesAndValues) {
  struct Row {
    const char* control;
    std::function<QWidget*(TTheForm&)> widget;
    const char* name;
    const char* value;  // nullptr: not asked
  };
  // A record with status 3 and version 1.2.3, read back as "Beta Test" and "1.2.3". The card word
  // packs status, major, minor and patch one byte each, from the top: 0x04020B05 is Full Release
  // 2.11.5.
  PutRecord(ApplicationRecordOffset, 3, 1, 2, 3);
  SetCardWord(InterfaceHeader::FirmwareVersion, 0x04020B05);
  TTheForm& form = Create();
  form.FileName.SetText("/tmp/new.q37");
  const Row rows[] = {
      {"LoadedVersion", [](TTheForm& f) { return qt::Widget(f.LoadedVersion); }, "Currently loaded version", "2.11.5"},
      {"LoadedStatus", [](TTheForm& f) { return qt::Widget(f.LoadedStatus); }, "Currently loaded status",
       "Full Release"},
      {"Version", [](TTheForm& f) { return qt::Widget(f.Version); }, "This image's version", "1.2.3"},
      {"Status", [](TTheForm& f) { return qt::Widget(f.Status); }, "This image's status", "Beta Test"},
      {"Compiled", [](TTheForm& f) { return qt::Widget(f.Compiled); }, "This image's compile time",
       "on  Feb 14 2011  at  08:05:09\n"},
      {"Signature", [](TTheForm& f) { return qt::Widget(f.Signature); }, "This image's signature", "unsigned"},
      {"StartCheckVersion", [](TTheForm& f) { return qt::Widget(f.StartCheckVersion); }, "Startup check", "None"},
      {"FileName", [](TTheForm& f) { return qt::Widget(f.FileName); }, "S-Record file name", "/tmp/new.q37"},
      {"ConfigButton", [](TTheForm& f) { return qt::Widget(f.ConfigButton); }, "Configure", nullptr},
      {"ExitButton", [](TTheForm& f) { return qt::Widget(f.ExitButton); }, "Exit", nullptr},
      {"StartSetButton", [](TTheForm& f) { return qt::Widget(f.StartSetButton); }, "Set", nullptr},
      {"StartClearButton", [](TTheForm& f) { return qt::Widget(f.StartClearButton); }, "Clear", nullptr},
      {"ProgramButton", [](TTheForm& f) { return qt::Widget(f.ProgramButton); }, "Program card with image", nullptr},
      {"LoadButton", [](TTheForm& f) { return qt::Widget(f.LoadButton); }, "Load image from File:", nullptr},
      {"BrowseButton", [](TTheForm& f) { return qt::Widget(f.BrowseButton); }, "Browse...", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.control);
    // Asks Qt's accessibility layer directly, which is what a screen reader reads.
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(row.widget(form));
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->text(QAccessible::Name).toStdString(), row.name);
    // The buttons' values are not asked; only their names are.
    if (row.value != nullptr) {
      EXPECT_EQ(spoken->text(QAccessible::Value).toStdString(), row.value);
    }
  }
}

// Inputs are the two run-mode flags and whether a valid image is held. Outputs are everything
// creation chooses from them: the outer height (139 compact or 300 full), the countdown,
// Configure's visibility, the comment, whether AutoClose survives, whether a run started, and any
// message box.
struct PresentationCase {
  const char* name;
  bool programNow;
  bool autoClose;
  bool image;  // a valid image is held
  // Expected.
  int outerHeight;
  bool exitTimer;
  bool configVisible;
  const char* comment;
  bool autoCloseAfter;
  bool programming;  // a run has started
  std::optional<Box> box;
};

std::ostream& operator<<(std::ostream& out, const PresentationCase& c) { return out << c.name; }

// AutoClose alone decides the compact height. The countdown runs only when no programming was
// asked for. ProgramNow without an image gives the "No Code is loaded!" box, starts no run, and
// leaves the comment at its design text. In the full presentation Configure is hidden and the
// comment is empty.
const PresentationCase Presentations[] = {
    {"Countdown", false, true, true, 139, true, true, "Automatic exit in 10 seconds", true, false, std::nullopt},
    {"FullControls", false, false, true, 300, false, false, "", false, false, std::nullopt},
    {"FullControlsWithoutImage", false, false, false, 300, false, false, "", false, false, std::nullopt},
    {"Programming", true, true, true, 139, false, true, "Programming", true, true, std::nullopt},
    {"ProgrammingRefusedWithoutImage", true, true, false, 139, false, true, "Comment", true, false,
     Box{"No Code is loaded!", "Image Error", 0x00200000}},
};

class Presentation : public WindowTest, public ::testing::WithParamInterface<PresentationCase> {};

TEST_P(Presentation, HeightTimerConfigureAndComment) {
  const PresentationCase& c = GetParam();
  ProgramNow = c.programNow;
  AutoClose = c.autoClose;
  // Copies a made image into the held buffer and sets its length and record offset, so the window
  // sees a loaded image.
  if (c.image) {
    const auto image = tool::MakeImage({});
    std::copy(image.begin(), image.end(), TheImage.Data.begin());
    TheImage.LoadedLength = static_cast<std::uint32_t>(image.size());
    TheImage.CurrentRecord = ApplicationRecordOffset;
  }
  BoxRecorder boxes;
  TTheForm& form = Create(test::RunsOnAcceptingCard());

  EXPECT_EQ(FullHeight, 300);
  EXPECT_EQ(form.Height(), c.outerHeight);
  EXPECT_EQ(form.ExitTimer.Enabled(), c.exitTimer);
  EXPECT_EQ(qt::Timer(form.ExitTimer)->isActive(), c.exitTimer);
  EXPECT_EQ(form.ConfigButton.Visible(), c.configVisible);
  EXPECT_EQ(form.Comment.Caption(), c.comment);
  EXPECT_EQ(AutoClose, c.autoCloseAfter);
  // A run counts as started when it has a worker, and the progress timer must be running exactly
  // when it does.
  EXPECT_EQ(TheRun.worker != nullptr, c.programming);
  EXPECT_EQ(form.ProgressTimer.Enabled(), c.programming);
  EXPECT_EQ(qt::Timer(form.ProgressTimer)->isActive(), c.programming);
  if (c.box) {
    EXPECT_EQ(boxes.Boxes(), std::vector<Box>{*c.box});
  } else
    EXPECT_TRUE(boxes.Boxes().empty());
  EXPECT_EQ(HintPause(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, Presentation, ::testing::ValuesIn(Presentations),
                         [](const auto& info) { return std::string(info.param.name); });

// What the compact presentation shows: everything down to the Configure
// button, and nothing of the tab pages or the Exit button.
TEST_F(WindowTest, CompactHeightShowsTheRowsAndHidesThePages) {
  AutoClose = true;
  TTheForm& form = Create();
  const int client = form.ClientHeight();
  EXPECT_EQ(client, 139 - qt::FrameAllowance);
  EXPECT_EQ(qt::Widget(form)->height(), client);
  // The bottom edge of each top-area control must fit inside the compact client height.
  // ConfigButton ends at 84 + 25 = 109, as does ProgressBar at 97 + 12.
  for (const TControl* inside : std::initializer_list<const TControl*>{
           &form.LoadedVersion, &form.LoadedStatus, &form.Version, &form.Status, &form.Compiled, &form.Signature,
           &form.Comment, &form.ProgressBar, &form.ConfigButton})
    EXPECT_LE(inside->Top() + inside->Height(), client) << qt::Widget(*inside)->objectName().toStdString();
  // The pages and Exit start at or below the client edge, so none of them shows in the compact
  // window.
  EXPECT_GE(form.PageControl.Top(), client);
  EXPECT_GE(form.ExitButton.Top(), client);
}

// `record` is where PutRecord writes the image's status and version bytes; `card` is the firmware
// word in the card's header. The five texts are the captions expected on the panels.
struct VersionsCase {
  const char* name;
  std::optional<std::uint32_t> record;  // record offset, none: no image
  std::uint8_t status, major, minor, patch;
  std::uint32_t card;
  const char* statusText;
  const char* versionText;
  const char* compiledText;
  const char* loadedStatus;
  const char* loadedVersion;
};

std::ostream& operator<<(std::ostream& out, const VersionsCase& c) { return out << c.name; }

// Status bytes map to names: 0 Special, 1 Development, 2 Alpha Test, 3 Beta Test, 4 Full Release,
// and 7 or 255 Unknown. The card word 0xFFFF80C8 gives status 255 and version 255.128.200, so
// bytes are read unsigned. In the first row the card is still read even though no image is held.
const VersionsCase Versions[] = {
    {"NoImage", std::nullopt, 0, 0, 0, 0, 0x04020B05, "None", "None", "No File Loaded", "Full Release", "2.11.5"},
    {"FullRelease", 0x8000, 4, 1, 2, 3, 0x07000000, "Full Release", "1.2.3", "on  Feb 14 2011  at  08:05:09\n",
     "Unknown", "0.0.0"},
    {"StatusSevenIsUnknown", 0x8000, 7, 2, 11, 5, 0x00020B05, "Unknown", "2.11.5", "on  Feb 14 2011  at  08:05:09\n",
     "Special", "2.11.5"},
    {"BytesAreUnsigned", 0x8000, 255, 255, 128, 200, 0xFFFF80C8, "Unknown", "255.128.200",
     "on  Feb 14 2011  at  08:05:09\n", "Unknown", "255.128.200"},
    {"EachStatusName", 0x8000, 1, 0, 0, 1, 0x03000000, "Development", "0.0.1", "on  Feb 14 2011  at  08:05:09\n",
     "Beta Test", "0.0.0"},
    {"AlphaTest", 0x8000, 2, 9, 9, 9, 0x01010101, "Alpha Test", "9.9.9", "on  Feb 14 2011  at  08:05:09\n",
     "Development", "1.1.1"},
    {"RecordElsewhere", 0x9000, 0, 3, 4, 5, 0x02030405, "Special", "3.4.5", "on  Feb 14 2011  at  08:05:09\n",
     "Alpha Test", "3.4.5"},
};

class ShowVersionsCase : public WindowTest, public ::testing::WithParamInterface<VersionsCase> {};

TEST_P(ShowVersionsCase, PanelTexts) {
  const VersionsCase& c = GetParam();
  // Leaving `record` empty means nothing is written, so the image panels show their no-image
  // texts.
  if (c.record) PutRecord(*c.record, c.status, c.major, c.minor, c.patch);
  SetCardWord(InterfaceHeader::FirmwareVersion, c.card);
  TTheForm form;
  ShowVersions(form);
  EXPECT_EQ(form.Status.Caption(), c.statusText);
  EXPECT_EQ(form.Version.Caption(), c.versionText);
  EXPECT_EQ(form.Compiled.Caption(), c.compiledText);
  EXPECT_EQ(form.LoadedStatus.Caption(), c.loadedStatus);
  EXPECT_EQ(form.LoadedVersion.Caption(), c.loadedVersion);
  // Also reads the Qt label's own text, so the wrapper's caption and what is drawn cannot
  // disagree.
  EXPECT_EQ(qt::Widget(form.Compiled)->text().toStdString(), c.compiledText);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShowVersionsCase, ::testing::ValuesIn(Versions),
                         [](const auto& info) { return std::string(info.param.name); });

// What a tool tip shows of `tip`: rich text as its plain text.
std::string ShownTip(const QString& tip) {
  // A tool tip that Qt takes for rich text is shown rendered, so the comparison uses its plain
  // text. A hint escaped into HTML therefore reads back as typed.
  return (Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip).toStdString();
}

// The verdict on the held image's signature beside its version: the
// verdict's word, and as its hint (tool tip and accessible description) the
// signing key's comment and the trusted comment, or the verdict's text.
// Comments are shown as they are, on lines of their own, however they look.
TEST_F(WindowTest, SignatureWordAndHint) {
  struct Row {
    const char* name;
    bool image;
    SignatureVerdict verdict;
    std::string keyComment, trustedComment;
    const char* word;
    std::string hint;
  };
  // Past the limit inside the first é, which goes whole.
  const std::string longComment = std::string(199, 'x') + "\u00e9\u00e9";
  // Tabs in the trusted comment show as spaces. A newline and the escape byte are shown as \x0A
  // and \x1B, so a comment cannot add lines of its own. Markup in the key comment stays literal.
  const Row rows[] = {
      {"no image", false, SignatureVerdict::Signed, "Firmware team", "", "None",
       "The signature of the image loaded into this utility"},
      {"signed", true, SignatureVerdict::Signed, "Firmware team", "timestamp:1765000000\tfile:fw.q37\thashed", "signed",
       "signed by a trusted key\nkey: Firmware team\ntrusted comment: timestamp:1765000000 file:fw.q37 hashed"},
      {"signed, comments that look like markup or break lines", true, SignatureVerdict::Signed, "<b>Release</b> & co",
       "line\nforged\x1b[2J", "signed",
       "signed by a trusted key\nkey: <b>Release</b> & co\ntrusted comment: line\\x0Aforged\\x1B[2J"},
      {"signed, a long comment", true, SignatureVerdict::Signed, longComment, "", "signed",
       "signed by a trusted key\nkey: " + longComment.substr(0, 199) + "...\ntrusted comment: "},
      {"unsigned", true, SignatureVerdict::Unsigned, "", "", "unsigned", "no signature"},
      {"unknown key", true, SignatureVerdict::UnknownKey, "", "", "unknown_key",
       "signed by a key that this machine does not trust"},
      {"bad", true, SignatureVerdict::Bad, "Firmware team", "changed", "bad_signature", "bad signature"},
      {"unreadable", true, SignatureVerdict::Unreadable, "", "", "unreadable_signature", "unreadable signature"},
  };
  TTheForm form;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row starts from an empty image and a default signature, so nothing from the previous
    // row carries over.
    ResetImage();
    if (row.image) PutRecord(ApplicationRecordOffset, 4, 1, 2, 3);
    TheImageSignature = {};
    TheImageSignature.verdict = row.verdict;
    TheImageSignature.keyComment = row.keyComment;
    TheImageSignature.trustedComment = row.trustedComment;
    ShowVersions(form);
    EXPECT_EQ(form.Signature.Caption(), row.word);
    EXPECT_EQ(form.Signature.Hint(), row.hint);
    QLabel* label = qt::Widget(form.Signature);
    EXPECT_EQ(ShownTip(label->toolTip()), row.hint);
    // The accessible description carries the same text as the tool tip.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Description).toStdString(), row.hint);
  }
}

// A hint is plain text, shown as it is: never taken for markup.
TEST_F(WindowTest, HintsShowAsTheyAre) {
  TTheForm form;
  QLabel* label = qt::Widget(form.Signature);
  // The cases include markup, runs of spaces, bare angle brackets, a newline and the empty hint;
  // each must read back and show unchanged.
  for (const std::string hint :
       {"<b>bold</b> & more", "<i>first</i>\n  second,  spaced", "a < b and c > d", "plain\nlines", ""}) {
    SCOPED_TRACE(hint);
    form.Signature.SetHint(hint);
    EXPECT_EQ(form.Signature.Hint(), hint);
    EXPECT_EQ(ShownTip(label->toolTip()), hint);
  }
}

TEST_F(WindowTest, ShowVersionsReadsTheCardAtEachCall) {
  TTheForm form;
  // 0x03010203 is Beta Test 1.2.3. The second word changes only the status and patch, so the
  // caption would stay stale if the card were read once and cached.
  SetCardWord(InterfaceHeader::FirmwareVersion, 0x03010203);
  ShowVersions(form);
  EXPECT_EQ(form.LoadedVersion.Caption(), "1.2.3");
  SetCardWord(InterfaceHeader::FirmwareVersion, 0x04010204);
  ShowVersions(form);
  EXPECT_EQ(form.LoadedVersion.Caption(), "1.2.4");
  EXPECT_EQ(form.LoadedStatus.Caption(), "Full Release");
}

// The countdown driven tick by tick: 10 at creation and at the first tick,
// then 9 down to 1, and the close with the eleventh tick.
TEST_F(WindowTest, CountdownTickByTick) {
  AutoClose = true;
  TTheForm& form = Create();
  form.Show();
  EXPECT_EQ(form.Comment.Caption(), "Automatic exit in 10 seconds");
  // Creation shows 10 and the first tick still shows 10, so tick k shows 11 − k from the second
  // tick on.
  const int shown[] = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  for (int tick = 1; tick <= 10; ++tick) {
    form.ExitTimerTimer();
    EXPECT_EQ(form.Comment.Caption(), "Automatic exit in " + std::to_string(shown[tick - 1]) + " seconds")
        << "tick " << tick;
    EXPECT_TRUE(form.Visible()) << "tick " << tick;
  }
  // The eleventh tick reaches zero and closes the window, leaving ExitCountdown at -1.
  form.ExitTimerTimer();
  EXPECT_FALSE(form.Visible());
  EXPECT_EQ(ExitCountdown, -1);
}

// The same from the value the program starts the countdown with (the
// fixture's own reset to 10 put aside): the window stays through ten ticks
// and closes with the eleventh, about 11 s after it appeared.
TEST_F(WindowTest, CountdownFromTheProgramsStartClosesAtTheEleventhTick) {
  // Replaces the fixture's reset to 10 with the program's own starting value, so a change to that
  // value shows here.
  ExitCountdown = ExitCountdownAtStart;
  AutoClose = true;
  TTheForm& form = Create();
  form.Show();
  for (int tick = 1; tick <= 10; ++tick) {
    form.ExitTimerTimer();
    // ASSERT stops at the first early close, since the remaining ticks would act on a closed
    // window.
    ASSERT_TRUE(form.Visible()) << "closed at tick " << tick << "; the countdown started at " << ExitCountdownAtStart;
  }
  form.ExitTimerTimer();
  EXPECT_FALSE(form.Visible()) << "still open after the eleventh tick; the countdown started at "
                               << ExitCountdownAtStart;
}

// A refused close at the count of 0 is not asked again.
TEST_F(WindowTest, CountdownAsksToCloseOnlyAtZero) {
  AutoClose = true;
  TTheForm& form = Create();
  form.Show();
  form.ExitButton.Hide();
  BoxRecorder boxes;
  // With Exit hidden, tick 11 reaches zero and its close is refused with one box. Ticks 12 to 14
  // carry the count on to -3 without asking again.
  for (int tick = 1; tick <= 14; ++tick) form.ExitTimerTimer();
  EXPECT_EQ(boxes.Boxes(), (std::vector<Box>{{"Can't exit while programming in progress", "Close Error", 0}}));
  EXPECT_TRUE(form.Visible());
  EXPECT_EQ(form.Comment.Caption(), "Automatic exit in -3 seconds");
}

TEST_F(WindowTest, ConfigureDuringTheCountdown) {
  AutoClose = true;
  TTheForm& form = Create();
  form.Show();
  for (int tick = 1; tick <= 3; ++tick) form.ExitTimerTimer();
  // Configure is pressed after three ticks, while the comment reads 8.
  form.ConfigButton.Click();
  EXPECT_EQ(form.Height(), 300);
  EXPECT_EQ(form.Comment.Caption(), "");
  EXPECT_FALSE(form.ExitTimer.Enabled());
  EXPECT_FALSE(qt::Timer(form.ExitTimer)->isActive());
  EXPECT_FALSE(form.ConfigButton.Visible());
  EXPECT_FALSE(AutoClose);
  // The count stays where Configure stopped it: 10 minus the three ticks.
  EXPECT_EQ(ExitCountdown, 7);
}

TEST_F(WindowTest, ExitTimerIsConnected) {
  AutoClose = true;
  TTheForm& form = Create();
  // A 1 ms interval and a 100 ms event loop let the real timer fire. A count below 10 shows the
  // timer's signal is connected to the tick handler.
  qt::Timer(form.ExitTimer)->setInterval(1);
  QEventLoop loop;
  QTimer::singleShot(100, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_LT(ExitCountdown, 10);
}

// `request` is how the close is asked for. The compact rows call ExitButtonClick directly, since
// Exit lies below the window's lower edge there. Calling close() goes through the window's close
// event.
struct CloseCase {
  const char* name;
  bool autoClose;  // compact (Exit below the lower edge) or full
  bool exitHidden;
  std::function<void(TTheForm&)> request;
  bool closes;
};

std::ostream& operator<<(std::ostream& out, const CloseCase& c) { return out << c.name; }

const CloseCase Closes[] = {
    {"ExitButtonInFullWindow", false, false, [](TTheForm& f) { f.ExitButton.Click(); }, true},
    {"ExitButtonBelowCompactEdge", true, false, [](TTheForm& f) { f.ExitButtonClick(); }, true},
    {"AnyCloseRequest", false, false, [](TTheForm& f) { qt::Widget(f)->close(); }, true},
    {"ExitHiddenRefusesExitButton", false, true, [](TTheForm& f) { f.ExitButtonClick(); }, false},
    {"ExitHiddenRefusesAnyClose", true, true, [](TTheForm& f) { qt::Widget(f)->close(); }, false},
};

class CloseGuard : public WindowTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseGuard, ClosesExactlyWhileExitIsNotHidden) {
  const CloseCase& c = GetParam();
  AutoClose = c.autoClose;
  TTheForm& form = Create();
  form.Show();
  // A hidden Exit stands for a run in progress, which the guard refuses to close during.
  if (c.exitHidden) form.ExitButton.Hide();
  BoxRecorder boxes;
  c.request(form);
  EXPECT_EQ(form.Visible(), !c.closes);
  const Box refusal{"Can't exit while programming in progress", "Close Error", 0};
  if (c.closes) {
    EXPECT_TRUE(boxes.Boxes().empty());
  } else {
    EXPECT_EQ(boxes.Boxes(), std::vector<Box>{refusal});
    // A second request is refused again, with a second box each time, unlike the countdown, which
    // asks only once.
    c.request(form);
    EXPECT_EQ(boxes.Boxes(), (std::vector<Box>{refusal, refusal}));
    EXPECT_TRUE(form.Visible());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseGuard, ::testing::ValuesIn(Closes),
                         [](const auto& info) { return std::string(info.param.name); });

// Configure before creation recorded the full height (an error stopped
// creation): the window keeps its design height.
TEST_F(WindowTest, ConfigureWithoutRecordedHeightKeepsTheDesignHeight) {
  // Constructed without Create, so no height was recorded before Configure is pressed.
  TTheForm form;
  form.ConfigButtonClick();
  EXPECT_EQ(form.Height(), 300);
  EXPECT_FALSE(form.ConfigButton.Visible());
}

// A remembered file name that is not a string: the error reaches the
// exception display and creation stops, leaving the design height and captions.
// A remembered name that is not a string: the error is shown, and creation
// goes on to the presentation the run mode asks for.
TEST_F(WindowTest, CreationErrorIsShownAndCreationGoesOn) {
  const std::string folder = sandbox.ConfigHome() + "/Marrowfield";
  std::filesystem::create_directories(folder);
  // The temporary stream is flushed and closed at the end of the statement, before Create reads
  // the file. The File value is stored as a byte array, not a string.
  std::ofstream(folder + "/Tallyburn.conf") << "[General]\nFile=@ByteArray(abc)\n";
  AutoClose = true;
  BoxRecorder boxes;
  TTheForm& form = Create();
  // Exactly one box, under the caption "QVR Firmware", reports the error.
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, "QVR Firmware");
  EXPECT_EQ(form.Version.Caption(), "None");
  // Creation still reaches the compact countdown asked for by AutoClose: the timer is running and
  // the height is below the full 300.
  EXPECT_TRUE(form.ExitTimer.Enabled());
  EXPECT_EQ(form.Comment.Caption(), "Automatic exit in 10 seconds");
  EXPECT_LT(form.Height(), 300);
}

}  // namespace
}  // namespace qvr
