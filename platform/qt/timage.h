// A picture control: a label showing a pixmap that reports double-clicks.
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
