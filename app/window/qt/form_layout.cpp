// The window as designed (app/window/form_design.h) made of Qt widgets.
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>
#include <map>
#include <string_view>

#include "app/window/form_design.h"
#include "app/window/main_form.h"
#include "app/window/qt/native.h"

namespace qvr {

QFont qt::DesignFont(const FontDesign& design) {
  QFont font(QString::fromLatin1(design.family));
  font.setPixelSize(design.height);
  return font;
}

int qt::TextWidth(const std::string& text, const FontDesign& font) {
  const QFontMetrics metrics(DesignFont(font));
  const QString shown = QString::fromStdString(text);
  // The ink may reach past the advances (the last character's right
  // bearing): a label just as wide as the advances would cut it off.
  return std::max(metrics.horizontalAdvance(shown), metrics.boundingRect(shown).right() + 1);
}

namespace {

QRect Place(const RectDesign& r) { return {r.left, r.top, r.width, r.height}; }

Qt::Alignment AlignmentOf(TextAlignment alignment) {
  return alignment == TextAlignment::Right ? Qt::AlignRight : Qt::AlignLeft;
}

// A static text, placed and sized by FitStaticText as Qt draws it. Tab pages
// get their size only when the window is laid out, so the text is fitted
// again whenever its parent is resized.
class StaticText final : public QLabel {
 public:
  StaticText(const ControlDesign& design, QWidget* parent)
      : QLabel(QString::fromLatin1(design.caption), parent), design_(design) {
    setAlignment(AlignmentOf(design.alignment) | Qt::AlignVCenter);
    Fit();
    parent->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) Fit();
    return false;
  }

 private:
  void Fit() {
    const FittedText fitted = FitStaticText(design_, parentWidget()->width(), qt::TextWidth);
    setFont(qt::DesignFont(fitted.font));
    setGeometry(Place(fitted.place));
  }

  const ControlDesign& design_;  // an entry of Design, which lives as long as the program
};

// Makes one control of the design inside `parent`.
QWidget* Create(const ControlDesign& c, QWidget* parent) {
  const QString caption = QString::fromLatin1(c.caption);
  QWidget* control = nullptr;
  switch (c.kind) {
    case ControlKind::StaticText:
      return new StaticText(c, parent);
    case ControlKind::Label: {
      auto* label = new QLabel(caption, parent);
      label->setAlignment(AlignmentOf(c.alignment) | Qt::AlignVCenter);
      control = label;
      break;
    }
    case ControlKind::Panel: {
      auto* panel = new qt::Panel(parent);
      panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      panel->setLineWidth(1);
      panel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      panel->setContentsMargins(2, 2, 2, 0);
      panel->setGeometry(Place(c.place));
      panel->SetAskedFont(qt::DesignFont(c.font != nullptr ? *c.font : FormFont));
      panel->SetCaption(caption);
      control = panel;
      break;
    }
    case ControlKind::Button:
      control = new QPushButton(caption, parent);
      break;
    case ControlKind::Edit:
      control = new QLineEdit(caption, parent);
      break;
    case ControlKind::ProgressBar: {
      auto* bar = new QProgressBar(parent);
      bar->setRange(0, 100);
      bar->setTextVisible(false);
      bar->hide();
      control = bar;
      break;
    }
    case ControlKind::Rule: {
      auto* rule = new QFrame(parent);
      rule->setFrameStyle(QFrame::HLine | QFrame::Sunken);
      rule->setLineWidth(1);
      control = rule;
      break;
    }
    case ControlKind::Pages:
      control = new QTabWidget(parent);
      break;
    case ControlKind::Page: {
      auto* page = new QWidget;
      static_cast<QTabWidget*>(parent)->addTab(page, caption);
      return page;
    }
  }
  // A panel has its font already, fitted to its caption.
  if (c.font != nullptr && c.kind != ControlKind::Panel) control->setFont(qt::DesignFont(*c.font));
  control->setGeometry(Place(c.place));
  qt::SetHint(control, QString::fromLatin1(c.hint));
  return control;
}

}  // namespace

void TTheForm::CreateControls() {
  QWidget* window = qt::Widget(*this);
  qt::UseDesignFontFaces();
  window->setWindowTitle(QString::fromLatin1(FormCaption));
  window->setFixedSize(DesignClientWidth, DesignClientHeight);
  window->setFont(qt::DesignFont(FormFont));
  QPalette colours = window->palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  window->setPalette(colours);
  window->setAutoFillBackground(true);

  std::map<std::string_view, QWidget*> named;
  for (const ControlDesign& c : Design) {
    QWidget* control = Create(c, c.parent == nullptr ? window : named.at(c.parent));
    if (c.name == nullptr) continue;
    control->setObjectName(QString::fromLatin1(c.name));
    named[c.name] = control;
    if (c.spoken != nullptr) control->setAccessibleName(QString::fromUtf8(c.spoken));
    TControl& field = c.control(*this);
    field.Attach(control);
    if (c.kind == ControlKind::Button) {
      // A button's member is a TButton (form_design.h).
      auto& button = static_cast<TButton&>(field);
      QObject::connect(static_cast<QPushButton*>(control), &QPushButton::clicked, control, [&button] {
        if (button.OnClick) button.OnClick();
      });
    }
  }
  PageControl.SetActivePageIndex(0);

  for (std::size_t i = 1; i < TabOrder.size(); ++i) {
    QWidget::setTabOrder(named.at(TabOrder[i - 1]), named.at(TabOrder[i]));
  }
  named.at(TabOrder.front())->setFocus();
}

}  // namespace qvr
