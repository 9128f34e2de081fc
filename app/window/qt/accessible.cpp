// What a screen reader gets of the window over the accessibility bus (AT-SPI
// on Linux): the window as a frame named by its caption; the panels, the
// static texts and the comment line with the text they show (the comment
// line as a status line, announced as it changes); the tabs of the page
// control, only the shown one selected, each chosen by its action; message
// boxes as alerts with their text.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTabBar>

#include <algorithm>
#include <string>
#include <vector>

#include "app/window/form_design.h"
#include "app/window/qt/native.h"

namespace qvr::qt {
namespace {

// Whether `widget` is a label of the design: a text that the behaviour
// changes, which a screen reader hears as a status line, announced as it
// changes (the comment line).
bool IsStatusLine(const QWidget* widget) {
  const std::string name = widget->objectName().toStdString();
  return std::any_of(Design.begin(), Design.end(), [&name](const ControlDesign& c) {
    return c.kind == ControlKind::Label && c.name != nullptr && c.name == name;
  });
}

// A text that a person reads: its Text interface gives what it shows. Its
// name is the design's spoken name, or else the text itself. A label is a
// status line. (The role is looked up when it is asked for: the interface
// may be made before the window has named its controls.)
class AccessibleText final : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit AccessibleText(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

  QAccessible::Role role() const override {
    return IsStatusLine(widget()) ? QAccessible::StatusBar : QAccessible::StaticText;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return Shown();
    if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) return Shown();
    return QAccessibleWidget::text(kind);
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    return state;
  }

  QString text(int start, int end) const override {
    const QString shown = Shown();
    if (end < 0 || end > shown.size()) end = static_cast<int>(shown.size());
    if (start < 0 || start >= end) return {};
    return shown.mid(start, end - start);
  }
  int characterCount() const override { return static_cast<int>(Shown().size()); }
  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* start, int* end) const override {
    *start = 0;
    *end = characterCount();
    return {};
  }

 private:
  QString Shown() const { return static_cast<const QLabel*>(widget())->text(); }
};

// One tab of the page control.
class AccessibleTab final : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  AccessibleTab(QTabBar* bar, int index) : bar_(bar), index_(index) {}

  bool isValid() const override { return !bar_.isNull() && index_ < bar_->count(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return bar_->window()->windowHandle(); }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(bar_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text kind) const override {
    if (kind != QAccessible::Name) return {};
    QString name = bar_->tabText(index_);
    return name.remove(QLatin1Char('&'));
  }
  void setText(QAccessible::Text, const QString&) override {}
  QAccessible::Role role() const override { return QAccessible::PageTab; }
  QAccessible::State state() const override {
    QAccessible::State state;
    state.invisible = !bar_->isVisible();
    state.disabled = !bar_->isEnabled() || !bar_->isTabEnabled(index_);
    state.selectable = true;
    state.focusable = true;
    state.selected = bar_->currentIndex() == index_;
    state.focused = state.selected && bar_->hasFocus();
    return state;
  }
  QRect rect() const override {
    const QRect place = bar_->tabRect(index_);
    return {bar_->mapToGlobal(place.topLeft()), place.size()};
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& action) override {
    if (action == pressAction() && isValid()) bar_->setCurrentIndex(index_);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<QTabBar> bar_;
  int index_;
};

// The page control's tabs: as many tabs as pages, and nothing else (its
// scroll buttons never show: both tabs fit).
class AccessibleTabBar final : public QAccessibleWidget {
 public:
  explicit AccessibleTabBar(QTabBar* bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}
  ~AccessibleTabBar() override {
    for (const QAccessible::Id id : tabs_) QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override { return Bar()->count(); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= Bar()->count()) return nullptr;
    while (static_cast<int>(tabs_.size()) <= index) {
      tabs_.push_back(
          QAccessible::registerAccessibleInterface(new AccessibleTab(Bar(), static_cast<int>(tabs_.size()))));
    }
    return QAccessible::accessibleInterface(tabs_[static_cast<std::size_t>(index)]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (int i = 0; i < static_cast<int>(tabs_.size()); ++i) {
      if (QAccessible::accessibleInterface(tabs_[static_cast<std::size_t>(i)]) == child) return i;
    }
    return -1;
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) return Bar()->tabText(Bar()->currentIndex()).remove(QLatin1Char('&'));
    return QAccessibleWidget::text(kind);
  }

 private:
  QTabBar* Bar() const { return static_cast<QTabBar*>(widget()); }
  mutable std::vector<QAccessible::Id> tabs_;
};

QAccessibleInterface* Interface(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  // The window itself: a frame, named by its caption.
  if (widget->isWindow() && widget->objectName() == QLatin1String(MainWindowName))
    return new QAccessibleWidget(widget, QAccessible::Window);
  // A message box: an alert, named by its caption, whose text is read from
  // its label.
  if (widget->isWindow() && qobject_cast<QMessageBox*>(widget) != nullptr)
    return new QAccessibleWidget(widget, QAccessible::AlertMessage);
  if (auto* bar = qobject_cast<QTabBar*>(widget)) return new AccessibleTabBar(bar);
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    // Texts alone: a label that names another control (in the open dialog)
    // or shows a picture keeps what Qt makes of it.
    if (label->buddy() != nullptr || !label->pixmap().isNull()) return nullptr;
    return new AccessibleText(label);
  }
  return nullptr;
}

}  // namespace

void UseAccessibleInterfaces() {
  static const bool installed = [] {
    QAccessible::installFactory(Interface);
    return true;
  }();
  (void)installed;
}

void AnnounceTextChange(QWidget* text, const QString& before) {
  if (!QAccessible::isActive()) return;
  auto* label = static_cast<QLabel*>(text);
  if (label->text() == before) return;
  // (QLabel itself says that its name changed where its text is its name.)
  QAccessibleTextUpdateEvent update(text, 0, before, label->text());
  QAccessible::updateAccessibility(&update);
}

}  // namespace qvr::qt
