// The window's panels over QLabel: the caption fitted inside the bevel, and
// what a screen reader gets of a panel (its name, and the value it shows).
#include <QAccessible>
#include <QAccessibleWidget>

#include "app/window/form_design.h"
#include "app/window/qt/native.h"

namespace qvr::qt {
namespace {

// A panel as a static text whose name says what it shows (SpokenNames) and
// whose value is the text it shows.
class AccessiblePanel final : public QAccessibleWidget {
 public:
  explicit AccessiblePanel(Panel* panel) : QAccessibleWidget(panel, QAccessible::StaticText) {}
  QString text(QAccessible::Text kind) const override {
    const auto* panel = static_cast<const Panel*>(widget());
    if (kind == QAccessible::Value) return panel->text();
    if (kind == QAccessible::Name && panel->accessibleName().isEmpty()) return panel->text();
    return QAccessibleWidget::text(kind);
  }
};

QAccessibleInterface* PanelInterface(const QString&, QObject* object) {
  if (auto* panel = dynamic_cast<Panel*>(object)) return new AccessiblePanel(panel);
  return nullptr;
}

}  // namespace

Panel::Panel(QWidget* parent) : QLabel(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(PanelInterface);
    return true;
  }();
  (void)installed;
}

void Panel::SetCaption(const QString& caption) {
  setText(caption);
  Fit();
}

void Panel::SetAskedFont(const QFont& font) {
  asked_ = font;
  Fit();
}

void Panel::Fit() {
  const std::string family = asked_.family().toStdString();
  const FontDesign fitted =
      FitPanelCaption(text().toStdString(), {family.c_str(), asked_.pixelSize()}, contentsRect().width(), TextWidth);
  QFont font = asked_;
  font.setPixelSize(fitted.height);
  setFont(font);
}

}  // namespace qvr::qt
