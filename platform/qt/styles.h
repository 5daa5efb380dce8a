// Styles of our own on top of the desktop's: each wraps a fresh instance of the
// application's style, so that it draws like the rest of the desktop but for what it
// changes, and is shared by every control that uses it.
#pragma once

#include <QDialogButtonBox>
#include <QProxyStyle>

namespace platform {

// A new instance of the application's style (Fusion before the application has one). The
// proxy style it is given to owns it.
QStyle* NewApplicationStyle();

// The one instance of the proxy style `Style`, made on first use over NewApplicationStyle()
// and kept for the program's life (controls hold it without owning it).
template <class Style>
Style* SharedStyle() {
    static Style* const style = new Style(NewApplicationStyle());
    return style;
}

// A style whose dialog buttons stand in the given order, whatever the desktop's layout.
class ButtonLayoutStyle : public QProxyStyle {
  public:
    ButtonLayoutStyle(QDialogButtonBox::ButtonLayout layout, QStyle* base)
        : QProxyStyle(base), layout_(layout) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override;

  private:
    QDialogButtonBox::ButtonLayout layout_;
};

}  // namespace platform
