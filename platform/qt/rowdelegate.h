// Rows of one fixed height: an item delegate for list boxes and drop-down lists whose rows
// stand a given number of pixels apart, whatever line spacing the font would ask for.
#pragma once

#include <QStyledItemDelegate>

namespace platform {

class FixedRowDelegate : public QStyledItemDelegate {
  public:
    // `pitch`: the height of every row in pixels.
    FixedRowDelegate(int pitch, QObject* parent) : QStyledItemDelegate(parent), pitch_(pitch) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), pitch_};
    }

  private:
    int pitch_;
};

}  // namespace platform
