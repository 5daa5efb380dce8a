// A picture control: a label showing a pixmap unscaled at its top-left corner, with a
// double-click handler.
#pragma once

#include <QLabel>
#include <QMouseEvent>
#include <functional>

class TImage : public QLabel {
  public:
    explicit TImage(QWidget* parent = nullptr) : QLabel(parent) {
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }

    std::function<void()> OnDblClick;

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (OnDblClick && event->button() == Qt::LeftButton) {
            OnDblClick();
            event->accept();
            return;
        }
        QLabel::mouseDoubleClickEvent(event);
    }
};
