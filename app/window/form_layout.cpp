// The window as designed: a table of its controls (name, parent, place and
// size, caption, font, hint) that the constructor walks, the tab order, and
// the connection of the event handlers.
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <iterator>
#include <type_traits>

#include "app/window/application.h"
#include "app/window/main_form.h"
#include "programming/program_card.h"

namespace qvr {
namespace {

constexpr int SmallFont = 11;  // 8 point at 96 pixels per inch
constexpr int LargeFont = 13;  // 10 point

QFont DesignFont(int pixels, const char* family = FormFontFamily) {
  QFont font(QString::fromLatin1(family));
  font.setPixelSize(pixels);
  return font;
}

// A static text at its design place, at least at its design size. Where its
// text needs more room it grows (on the right or, when right-aligned, on the
// left) as far as its parent allows; past that its font is made smaller
// until the text fits, so that neither the text nor the label is cut off.
// Tab pages get their size only when the window is laid out, so the text is
// fitted again whenever its parent is resized.
class StaticText final : public QLabel {
 public:
  StaticText(const char* text, QWidget* parent, QRect design, int pixels, Qt::Alignment alignment)
      : QLabel(QString::fromLatin1(text), parent), design_(design), pixels_(pixels) {
    setAlignment(alignment | Qt::AlignVCenter);
    Fit();
    parent->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) Fit();
    return false;
  }

 private:
  static constexpr int SmallestPixels = 8;

  void Fit() {
    const int room = parentWidget()->width();
    QFont font = DesignFont(pixels_);
    QRect geometry = design_;
    const int needed = QFontMetrics(font).horizontalAdvance(text());
    if (alignment() & Qt::AlignRight) {
      geometry.setLeft(std::max(0, std::min(geometry.left(), geometry.right() + 1 - needed)));
    } else {
      geometry.setWidth(std::max(geometry.width(), needed));
    }
    geometry.setRight(std::min(geometry.right(), room - 1));
    while (font.pixelSize() > SmallestPixels && QFontMetrics(font).horizontalAdvance(text()) > geometry.width()) {
      font.setPixelSize(font.pixelSize() - 1);
    }
    setFont(font);
    setGeometry(geometry);
  }

  QRect design_;
  int pixels_;
};

// What a control of the design is.
enum class Kind {
  StaticText,  // a text that never changes (StaticText above)
  Label,       // a text that the behaviour changes, at its design place
  Panel,       // a lowered bevel with a left-aligned caption
  Button,
  Edit,
  ProgressBar,  // 0 to 100, no text, hidden at first
  Rule,         // a lowered line
  Pages,        // the tab control
  Page,         // one of its tab pages; the caption is the tab's
};

enum class Font { Window, Small, Large, LargeArial };

// Stores a control just made in the window's member `Member`.
template <auto Member>
void Keep(TTheForm& form, QWidget* control) {
  using Pointer = std::remove_reference_t<decltype(form.*Member)>;
  form.*Member = static_cast<Pointer>(control);
}

// One control of the design: its name and the member that holds it where the
// behaviour refers to it, its parent (by name; none: the window), place and
// size within the parent, caption, font and hint.
struct Control {
  const char* name;
  void (*keep)(TTheForm&, QWidget*);
  Kind kind;
  const char* parent;
  QRect place;
  const char* caption = "";
  Font font = Font::Window;
  const char* hint = "";
  Qt::Alignment alignment = Qt::AlignLeft;
};

constexpr const char* Window = nullptr;
#define NAMED(member) #member, &Keep < &TTheForm::member>
#define UNNAMED nullptr, nullptr

// The window as designed, in the order the controls are created (which is
// also the order in which they are stacked).
const Control Design[] = {
    // The card's firmware.
    {UNNAMED, Kind::StaticText, Window, {6, 4, 105, 16}, "Currently Loaded:", Font::Large},
    {UNNAMED, Kind::StaticText, Window, {123, 4, 49, 16}, "Version:", Font::Large, "", Qt::AlignRight},
    {NAMED(LoadedVersion),
     Kind::Panel,
     Window,
     {177, 3, 64, 21},
     "1.2.3.4",
     Font::Large,
     "The version of the firmware loaded onto the Oskel board"},
    {NAMED(TheLabel), Kind::StaticText, Window, {253, 4, 40, 16}, "Status:", Font::Large},
    {NAMED(LoadedStatus),
     Kind::Panel,
     Window,
     {298, 2, 97, 21},
     "Full Release",
     Font::Large,
     "The release status of the firmware loaded onto the Oskel board"},

    // The image that the program holds.
    {UNNAMED, Kind::StaticText, Window, {5, 27, 70, 16}, "This Image:", Font::Large},
    {UNNAMED, Kind::StaticText, Window, {123, 27, 49, 16}, "Version:", Font::Large, "", Qt::AlignRight},
    {NAMED(Version),
     Kind::Panel,
     Window,
     {178, 25, 64, 21},
     "1.2.3.4",
     Font::Large,
     "The version of the image loaded into this utility"},
    {UNNAMED, Kind::StaticText, Window, {253, 27, 40, 16}, "Status:", Font::Large},
    {NAMED(Status),
     Kind::Panel,
     Window,
     {298, 25, 97, 21},
     "Full Release",
     Font::Large,
     "The release status of the image loaded into this utility"},
    {UNNAMED, Kind::StaticText, Window, {111, 50, 61, 16}, "Compiled:", Font::Large, "", Qt::AlignRight},
    {NAMED(Compiled),
     Kind::Panel,
     Window,
     {178, 48, 217, 21},
     "No File Loaded",
     Font::Large,
     "The date and time at which the image file was compiled"},

    // The rule across the whole window: a lowered line without end edges, so
    // that it reaches from edge to edge while staying inside the window.
    {UNNAMED, Kind::Rule, Window, {0, 76, DesignClientWidth, 3}},

    // The comment line reaches up to the Configure button, so that every
    // text it shows fits.
    {NAMED(Comment), Kind::Label, Window, {11, 82, 307, 13}, "Comment", Font::Small},
    {NAMED(ProgressBar), Kind::ProgressBar, Window, {11, 97, 307, 12}},
    {NAMED(ConfigButton),
     Kind::Button,
     Window,
     {328, 84, 67, 25},
     "Configure",
     Font::Window,
     "Click this to access extra facilities"},

    {NAMED(PageControl), Kind::Pages, Window, {4, 119, 396, 116}},
    {NAMED(StartTab), Kind::Page, "PageControl", {}, "Startup Configuration"},
    {UNNAMED, Kind::StaticText, "StartTab", {10, 11, 86, 16}, "Startup Check:", Font::Large},
    {NAMED(StartCheckVersion),
     Kind::Panel,
     "StartTab",
     {98, 9, 285, 21},
     "Version 1.2.3.4",
     Font::LargeArial,
     "These are the details of the image in the current startup check"},
    {NAMED(StartSetButton),
     Kind::Button,
     "StartTab",
     {11, 39, 64, 20},
     "Set",
     Font::Window,
     "Click to check for (and load) this image during system startup"},
    {NAMED(StartClearButton),
     Kind::Button,
     "StartTab",
     {11, 64, 64, 20},
     "Clear",
     Font::Window,
     "Click to cancel the system startup check"},
    {UNNAMED,
     Kind::StaticText,
     "StartTab",
     {102, 39, 277, 13},
     "This facility allows you to set an automatic check at startup",
     Font::Small},
    {UNNAMED,
     Kind::StaticText,
     "StartTab",
     {149, 52, 230, 13},
     "to ensure that the QVR ZORVA card is running the",
     Font::Small},
    {UNNAMED, Kind::StaticText, "StartTab", {149, 66, 145, 13}, "correct version of the firmware.", Font::Small},

    {NAMED(TabSheet2), Kind::Page, "PageControl", {}, "Program Card"},
    {UNNAMED,
     Kind::StaticText,
     "TabSheet2",
     {141, 3, 241, 13},
     "These buttons allow you to unconditionally program",
     Font::Small},
    {UNNAMED,
     Kind::StaticText,
     "TabSheet2",
     {171, 16, 211, 13},
     "the card with the above image, and to load a",
     Font::Small},
    {UNNAMED,
     Kind::StaticText,
     "TabSheet2",
     {171, 30, 198, 13},
     "new firmware image from an S-Record file.",
     Font::Small},
    {NAMED(ProgramButton),
     Kind::Button,
     "TabSheet2",
     {3, 18, 136, 23},
     "Program card with image",
     Font::Window,
     "Click to unconditionally program the board with the above image"},
    {NAMED(LoadButton),
     Kind::Button,
     "TabSheet2",
     {4, 50, 120, 23},
     "Load image from File:",
     Font::Window,
     "Load the S-Record file"},
    {NAMED(FileName), Kind::Edit, "TabSheet2", {126, 51, 199, 21}, "", Font::Window, "The S-Record file to be loaded"},
    {NAMED(BrowseButton), Kind::Button, "TabSheet2", {326, 50, 56, 24}, "Browse...", Font::Window, "Choose the file"},

    {NAMED(ExitButton), Kind::Button, Window, {331, 242, 67, 25}, "Exit"},
};

#undef NAMED
#undef UNNAMED

// The order in which the Tab key moves between the controls.
const char* const TabOrder[] = {"ExitButton",    "ConfigButton", "PageControl", "StartClearButton", "StartSetButton",
                                "ProgramButton", "LoadButton",   "FileName",    "BrowseButton"};

QFont FontOf(Font font) {
  switch (font) {
    case Font::Small:
      return DesignFont(SmallFont);
    case Font::Large:
      return DesignFont(LargeFont);
    case Font::LargeArial:
      return DesignFont(LargeFont, "Arial");
    case Font::Window:
      break;
  }
  return {};
}

// Makes one control of the design inside `parent`.
QWidget* Create(const Control& c, QWidget* parent) {
  const QString caption = QString::fromLatin1(c.caption);
  QWidget* control = nullptr;
  switch (c.kind) {
    case Kind::StaticText:
      return new StaticText(c.caption, parent, c.place, FontOf(c.font).pixelSize(), c.alignment);
    case Kind::Label: {
      auto* label = new QLabel(caption, parent);
      label->setAlignment(c.alignment | Qt::AlignVCenter);
      control = label;
      break;
    }
    case Kind::Panel: {
      auto* panel = new TPanel(caption, parent);
      panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      panel->setLineWidth(1);
      panel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      panel->setContentsMargins(2, 2, 2, 0);
      control = panel;
      break;
    }
    case Kind::Button:
      control = new QPushButton(caption, parent);
      break;
    case Kind::Edit:
      control = new QLineEdit(caption, parent);
      break;
    case Kind::ProgressBar: {
      auto* bar = new QProgressBar(parent);
      bar->setRange(0, 100);
      bar->setTextVisible(false);
      bar->hide();
      control = bar;
      break;
    }
    case Kind::Rule: {
      auto* rule = new QFrame(parent);
      rule->setFrameStyle(QFrame::HLine | QFrame::Sunken);
      rule->setLineWidth(1);
      control = rule;
      break;
    }
    case Kind::Pages:
      control = new QTabWidget(parent);
      break;
    case Kind::Page: {
      auto* page = new QWidget;
      static_cast<QTabWidget*>(parent)->addTab(page, caption);
      return page;
    }
  }
  if (c.font != Font::Window) control->setFont(FontOf(c.font));
  control->setGeometry(c.place);
  if (*c.hint != '\0') control->setToolTip(QString::fromLatin1(c.hint));
  return control;
}

QTimer* AddTimer(QObject* parent, int interval) {
  auto* timer = new QTimer(parent);
  timer->setInterval(interval);
  return timer;
}

// Runs `handler` for a signal; what it raises goes to the exception display.
template <typename Handler>
auto Guarded(TTheForm* form, Handler handler) {
  return [form, handler] {
    try {
      (form->*handler)();
    } catch (...) {
      ShowException(std::current_exception());
    }
  };
}

}  // namespace

TTheForm::TTheForm() : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  UseDesignFontFaces();
  setWindowTitle(QStringLiteral("QVR Programming Utility"));
  setFixedSize(DesignClientWidth, DesignClientHeight);
  setFont(DesignFont(SmallFont));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  setPalette(colours);
  setAutoFillBackground(true);

  for (const Control& c : Design) {
    QWidget* parent = c.parent == Window ? this : findChild<QWidget*>(QString::fromLatin1(c.parent));
    QWidget* control = Create(c, parent);
    if (c.name != nullptr) {
      control->setObjectName(QString::fromLatin1(c.name));
      c.keep(*this, control);
    }
  }
  PageControl->setCurrentIndex(0);

  ExitTimer = AddTimer(this, 1000);
  ProgressTimer = AddTimer(this, 100);

  for (std::size_t i = 1; i < std::size(TabOrder); ++i) {
    setTabOrder(findChild<QWidget*>(QString::fromLatin1(TabOrder[i - 1])),
                findChild<QWidget*>(QString::fromLatin1(TabOrder[i])));
  }
  ExitButton->setFocus();

  connect(ExitButton, &QPushButton::clicked, this, Guarded(this, &TTheForm::ExitButtonClick));
  connect(ConfigButton, &QPushButton::clicked, this, Guarded(this, &TTheForm::ConfigButtonClick));
  connect(ExitTimer, &QTimer::timeout, this, Guarded(this, &TTheForm::ExitTimerTimer));
  connect(ProgramButton, &QPushButton::clicked, this, Guarded(this, &TTheForm::ProgramButtonClick));
  connect(ProgressTimer, &QTimer::timeout, this, Guarded(this, &TTheForm::ProgressTimerTimer));
  connect(BrowseButton, &QPushButton::clicked, this, Guarded(this, &TTheForm::BrowseButtonClick));
  connect(LoadButton, &QPushButton::clicked, this, Guarded(this, &TTheForm::LoadButtonClick));
  connect(StartSetButton, &QPushButton::clicked, this, Guarded(this, &TTheForm::StartSetButtonClick));
  connect(StartClearButton, &QPushButton::clicked, this, Guarded(this, &TTheForm::StartClearButtonClick));
}

TTheForm::~TTheForm() = default;

}  // namespace qvr
