// The window's controls over Qt widgets.
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QTextDocument>

#include <algorithm>

#include "app/window/controls.h"
#include "app/window/form_design.h"
#include "app/window/qt/native.h"

namespace qvr {
namespace {

QString ToQString(const std::string& text) { return QString::fromStdString(text); }

// More than the window has controls that take the focus.
constexpr int MaxFocusSteps = 64;

// The window: every close request, the system's included, asks the form.
class FormWidget final : public QWidget {
 public:
  explicit FormWidget(TForm& form)
      : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), form_(form) {
    setObjectName(QLatin1String(qt::MainWindowName));
  }

  // The form's own close request. One that comes while an earlier request
  // is still being asked about (a run that ends under the box refusing the
  // close) is asked on its own: Qt would drop it.
  void Request() {
    if (!asking_) {
      close();
    } else if (form_.CanClose()) {
      hide();
      form_.Closed();
    }
  }

 protected:
  // Tab and Shift+Tab pass over the controls that lie below the compact
  // window's edge, where nobody sees them.
  bool focusNextPrevChild(bool next) override {
    for (int step = 0; step < MaxFocusSteps; ++step) {
      if (!QWidget::focusNextPrevChild(next)) return false;
      const QWidget* focus = focusWidget();
      if (focus == nullptr || rect().contains(QRect(focus->mapTo(this, QPoint(0, 0)), focus->size()))) return true;
    }
    return true;
  }

  void closeEvent(QCloseEvent* event) override {
    asking_ = true;
    const bool granted = form_.CanClose();
    asking_ = false;
    if (!granted) {
      event->ignore();
      return;
    }
    event->accept();
    form_.Closed();
  }

 private:
  TForm& form_;
  bool asking_ = false;
};

// The filter's descriptions as Qt's name filters, which carry their patterns
// in parentheses.
QStringList NameFilters(const char* filter) {
  const QStringList parts = QString::fromLatin1(filter).split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString pattern = QStringLiteral("(%1)").arg(parts[i + 1]);
    filters << (parts[i].endsWith(pattern) ? parts[i] : parts[i] + QLatin1Char(' ') + pattern);
  }
  return filters;
}

}  // namespace

// Qt takes a tool tip for rich text when something in its first line looks
// like a tag: such a hint (a signature's comment may be one) is escaped and
// marked as rich text, so that it shows exactly as it is.
void qt::SetHint(QWidget* widget, const QString& hint) {
  widget->setAccessibleDescription(hint);
  if (Qt::mightBeRichText(hint)) {
    widget->setToolTip(QStringLiteral("<qt><p style=\"white-space:pre-wrap\">%1</p></qt>").arg(hint.toHtmlEscaped()));
  } else {
    widget->setToolTip(hint);
  }
}

QString qt::HintOf(const QWidget* widget) { return widget->accessibleDescription(); }

bool TControl::Visible() const { return !qt::Widget(*this)->isHidden(); }
void TControl::SetVisible(bool visible) { qt::Widget(*this)->setVisible(visible); }
bool TControl::Enabled() const { return qt::Widget(*this)->isEnabled(); }
void TControl::SetEnabled(bool enabled) { qt::Widget(*this)->setEnabled(enabled); }
int TControl::Left() const { return qt::Widget(*this)->x(); }
int TControl::Top() const { return qt::Widget(*this)->y(); }
int TControl::Width() const { return qt::Widget(*this)->width(); }
int TControl::Height() const { return qt::Widget(*this)->height(); }
void TControl::SetTop(int top) { qt::Widget(*this)->move(Left(), top); }
void TControl::SetFocus() { qt::Widget(*this)->setFocus(); }
bool TControl::Focused() const {
  QWidget* widget = qt::Widget(*this);
  return widget->window()->focusWidget() == widget;
}
std::string TControl::Hint() const { return qt::HintOf(qt::Widget(*this)).toStdString(); }
void TControl::SetHint(const std::string& hint) { qt::SetHint(qt::Widget(*this), ToQString(hint)); }

std::string TLabel::Caption() const { return qt::Widget(*this)->text().toStdString(); }
void TLabel::SetCaption(const std::string& caption) {
  QLabel* label = qt::Widget(*this);
  const QString before = label->text();
  label->setText(ToQString(caption));
  qt::AnnounceTextChange(label, before);
}

std::string TPanel::Caption() const { return qt::Widget(*this)->text().toStdString(); }
void TPanel::SetCaption(const std::string& caption) { qt::Widget(*this)->SetCaption(ToQString(caption)); }
int TPanel::FontHeight() const { return qt::Widget(*this)->AskedFont().pixelSize(); }
void TPanel::SetFontHeight(int pixels) {
  qt::Panel* panel = qt::Widget(*this);
  QFont font = panel->AskedFont();
  font.setPixelSize(pixels);
  panel->SetAskedFont(font);
}

std::string TButton::Caption() const { return qt::Widget(*this)->text().toStdString(); }
void TButton::Click() { qt::Widget(*this)->click(); }

std::string TEdit::Text() const { return qt::Widget(*this)->text().toStdString(); }
void TEdit::SetText(const std::string& text) { qt::Widget(*this)->setText(ToQString(text)); }

int TProgressBar::Min() const { return qt::Widget(*this)->minimum(); }
int TProgressBar::Max() const { return qt::Widget(*this)->maximum(); }
int TProgressBar::Position() const { return qt::Widget(*this)->value(); }
void TProgressBar::SetMin(int min) { qt::Widget(*this)->setMinimum(min); }
void TProgressBar::SetMax(int max) { qt::Widget(*this)->setMaximum(max); }
void TProgressBar::SetPosition(int position) { qt::Widget(*this)->setValue(position); }

std::string TTabSheet::Caption() const {
  QWidget* page = qt::Widget(*this);
  for (QWidget* up = page->parentWidget(); up != nullptr; up = up->parentWidget()) {
    if (auto* pages = qobject_cast<QTabWidget*>(up)) return pages->tabText(pages->indexOf(page)).toStdString();
  }
  return {};
}

int TPageControl::PageCount() const { return qt::Widget(*this)->count(); }
int TPageControl::ActivePageIndex() const { return qt::Widget(*this)->currentIndex(); }
void TPageControl::SetActivePageIndex(int index) { qt::Widget(*this)->setCurrentIndex(index); }

TTimer::TTimer(TForm& owner, int interval) : owner_(owner), interval_(interval) {
  auto* timer = new QTimer(qt::Widget(owner_));
  timer->setInterval(interval_);
  QObject::connect(timer, &QTimer::timeout, timer, [this] {
    if (OnTimer) OnTimer();
  });
  native_ = timer;
}

TTimer::~TTimer() { delete qt::Timer(*this); }

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (enabled) {
    qt::Timer(*this)->start();
  } else {
    qt::Timer(*this)->stop();
  }
}

QFileDialog& qt::Dialog(TOpenDialog& open) {
  if (open.Native() != nullptr) return *static_cast<QFileDialog*>(open.Native());
  // Qt's own dialog, which can carry the read-only check box (shown, ticked
  // at first, and not read afterwards). No title of its own: the dialog shows
  // its default one.
  auto* dialog = new QFileDialog(qt::Widget(open.Owner()));
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setNameFilters(NameFilters(OpenDialogFilter));
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setOption(QFileDialog::ReadOnly, true);
  dialog->setSizeGripEnabled(true);
  auto* readOnly = new QCheckBox(QStringLiteral("Open as &read-only"), dialog);
  readOnly->setChecked(true);
  if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
    grid->addWidget(readOnly, grid->rowCount(), 0, 1, grid->columnCount());
  }
  open.Attach(dialog);
  return *dialog;
}

TOpenDialog::~TOpenDialog() { delete static_cast<QFileDialog*>(native_); }

bool TOpenDialog::Execute() {
  QFileDialog& dialog = qt::Dialog(*this);
  dialog.selectFile(ToQString(fileName_));
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return false;
  fileName_ = chosen.first().toStdString();
  return true;
}

TForm::TForm() {
  qt::UseAccessibleInterfaces();
  native_ = static_cast<QWidget*>(new FormWidget(*this));
}

TForm::~TForm() { delete qt::Widget(*this); }

std::string TForm::Caption() const { return qt::Widget(*this)->windowTitle().toStdString(); }
int TForm::Height() const { return qt::Widget(*this)->height() + qt::FrameAllowance; }
void TForm::SetHeight(int height) {
  QWidget* window = qt::Widget(*this);
  window->setFixedSize(window->width(), std::max(height - qt::FrameAllowance, 0));
}
int TForm::ClientWidth() const { return qt::Widget(*this)->width(); }
int TForm::ClientHeight() const { return qt::Widget(*this)->height(); }
bool TForm::Visible() const { return qt::Widget(*this)->isVisible(); }

void TForm::Show() {
  QWidget* window = qt::Widget(*this);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QPoint centre = screen->availableGeometry().center();
    window->move(centre.x() - window->width() / 2, centre.y() - Height() / 2);
  }
  window->show();
}

void TForm::Close() { static_cast<FormWidget*>(qt::Widget(*this))->Request(); }

}  // namespace qvr
