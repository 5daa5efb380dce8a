// A picture control: a label showing its pixmap unscaled at its top-left corner, that
// reports a double-click of the left button as DblClick.
#pragma once

#include <QLabel>

namespace platform {

class TImage : public QLabel {
    Q_OBJECT
  public:
    explicit TImage(QWidget* parent = nullptr);

  signals:
    void DblClick();

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

}  // namespace platform
