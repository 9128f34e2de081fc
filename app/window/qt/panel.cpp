// The window's panels over QLabel: the caption fitted inside the bevel.
#include "app/window/form_design.h"
#include "app/window/qt/native.h"

namespace qvr::qt {

Panel::Panel(QWidget* parent) : QLabel(parent) {}

// The old text is kept so the change can be announced after the caption is set and its font
// refitted.
void Panel::SetCaption(const QString& caption) {
  const QString before = text();
  setText(caption);
  Fit();
  AnnounceTextChange(this, before);
}
void Panel::SetAskedFont(const QFont& font) {
  asked_ = font;
  Fit();
}

// Always starts from the asked font, so a shorter caption gets its full size back; only the pixel
// height comes from FitPanelCaption, measured against the width inside the bevel.
void Panel::Fit() {
  const std::string family = asked_.family().toStdString();
  const FontDesign fitted =
      FitPanelCaption(text().toStdString(), {family.c_str(), asked_.pixelSize()}, contentsRect().width(), TextWidth);
  QFont font = asked_;
  font.setPixelSize(fitted.height);
  setFont(font);
}

}  // namespace qvr::qt
