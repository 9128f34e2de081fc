// The window's controls stay inside their parents: nothing that a page, the
// window or a composite control holds is cut off by that parent's edge, on
// every tab page of the window at its full design height.
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "app/window/qt/native.h"
#include "image/firmware_image.h"
#include "image/signature.h"
#include "tests/support/window_fixture.h"

namespace qvr {
namespace {

using test::WindowTest;

// A readable name for a control in a failure: its class and its text.
std::string Describe(const QWidget* widget) {
  std::string name = widget->metaObject()->className();
  if (const auto* label = qobject_cast<const QLabel*>(widget)) name += " \"" + label->text().toStdString() + "\"";
  if (!widget->objectName().isEmpty()) name += " " + widget->objectName().toStdString();
  return name;
}

TEST_F(WindowTest, EveryControlLiesInsideItsParent) {
  TTheForm form;  // as designed: every control shown but the progress bar
  form.ProgressBar.Show();
  form.Show();
  const QWidget* window = qt::Widget(form);
  std::set<const QWidget*> checked;
  for (int page = 0; page < form.PageControl.PageCount(); ++page) {
    SCOPED_TRACE(qt::Widget(form.PageControl)->tabText(page).toStdString());
    form.PageControl.SetActivePageIndex(page);
    QCoreApplication::processEvents();
    for (QWidget* control : window->findChildren<QWidget*>()) {
      // The open dialog is a window of its own; parts that a composite
      // control keeps hidden (a tab bar's scroll buttons) are never seen.
      if (control->window() != window || !control->isVisibleTo(window)) continue;
      const QWidget* parent = control->parentWidget();
      EXPECT_TRUE(parent->rect().contains(control->geometry()))
          << Describe(control) << " at " << control->x() << "," << control->y() << " " << control->width() << "x"
          << control->height() << " in " << Describe(parent) << " of " << parent->width() << "x" << parent->height();
      if (const auto* label = qobject_cast<const QLabel*>(control);
          label && label->frameShape() == QFrame::NoFrame && !label->wordWrap()) {
        // A one-line text is not cut off by its own edge either.
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->contentsRect().width())
            << Describe(control);
      }
      checked.insert(control);
    }
  }
  for (const TControl* control : std::initializer_list<const TControl*>{
           &form.Status,       &form.TheLabel,         &form.Version,        &form.LoadedVersion,
           &form.ExitButton,   &form.LoadedStatus,     &form.Compiled,       &form.Comment,
           &form.ConfigButton, &form.PageControl,      &form.StartTab,       &form.TabSheet2,
           &form.ProgressBar,  &form.ProgramButton,    &form.LoadButton,     &form.FileName,
           &form.BrowseButton, &form.StartClearButton, &form.StartSetButton, &form.StartCheckVersion,
           &form.Signature}) {
    EXPECT_TRUE(checked.count(qt::Widget(*control))) << Describe(qt::Widget(*control));
  }
}

// The widest line of a text as `label` draws it.
int WidestLine(const QLabel* label) {
  int widest = 0;
  for (const QString& line : label->text().split(QLatin1Char('\n')))
    widest = std::max(widest, QFontMetrics(label->font()).horizontalAdvance(line));
  return widest;
}

// Every panel shows each value it can be given whole, within its bevel, in
// its own place and size.
TEST_F(WindowTest, PanelsShowTheirLongestValuesWhole) {
  struct Row {
    const char* name;
    TPanel& (*panel)(TTheForm&);
    std::vector<std::string> values;
    int fontHeight;  // the one asked for
  };
  std::vector<std::string> statuses{"None"};  // and every name, 5 being "Unknown"
  for (int status = 0; status <= 5; ++status) statuses.push_back(StatusName(static_cast<std::uint8_t>(status)));
  std::vector<std::string> checks{"None"};
  for (const std::string& status : statuses) checks.push_back(status + " - version 255.255.255");
  const std::vector<std::string> versions{"None", VersionText(255, 255, 255), VersionText(188, 188, 188)};
  std::vector<std::string> verdicts{"None"};
  for (const VerdictRow& row : VerdictTable()) verdicts.push_back(row.word);
  const Row rows[] = {
      {"LoadedVersion", [](TTheForm& f) -> TPanel& { return f.LoadedVersion; }, versions, 13},
      {"Version", [](TTheForm& f) -> TPanel& { return f.Version; }, versions, 13},
      {"LoadedStatus", [](TTheForm& f) -> TPanel& { return f.LoadedStatus; }, statuses, 13},
      {"Status", [](TTheForm& f) -> TPanel& { return f.Status; }, statuses, 13},
      {"Compiled",
       [](TTheForm& f) -> TPanel& { return f.Compiled; },
       {"No File Loaded", "No Image Information", BuildText("Feb 14 2011", "08:05:09"),
        BuildText("Sep 28 2011", "23:59:59")},
       13},
      {"StartCheckVersion", [](TTheForm& f) -> TPanel& { return f.StartCheckVersion; }, checks, 13},
      {"Signature", [](TTheForm& f) -> TPanel& { return f.Signature; }, verdicts, 13},
  };
  TTheForm form;
  for (const Row& row : rows) {
    TPanel& panel = row.panel(form);
    const QLabel* label = qt::Widget(panel);
    const QRect place = label->geometry();
    for (const std::string& value : row.values) {
      SCOPED_TRACE(std::string(row.name) + " \"" + value + "\"");
      panel.SetCaption(value);
      EXPECT_EQ(panel.Caption(), value);
      EXPECT_LE(WidestLine(label), label->contentsRect().width()) << "in " << label->font().pixelSize() << " px";
      EXPECT_EQ(label->geometry(), place);
      EXPECT_EQ(panel.FontHeight(), row.fontHeight);
    }
  }
}

}  // namespace
}  // namespace qvr
