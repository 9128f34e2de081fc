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

#include <initializer_list>
#include <set>
#include <string>

#include "app/window/qt/native.h"
#include "tests/app/window_fixture.h"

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
           &form.BrowseButton, &form.StartClearButton, &form.StartSetButton, &form.StartCheckVersion}) {
    EXPECT_TRUE(checked.count(qt::Widget(*control))) << Describe(qt::Widget(*control));
  }
}

}  // namespace
}  // namespace qvr
