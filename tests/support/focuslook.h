// How a list box draws one of its lines, for the window tests: whether it shows the
// keyboard focus, and whether anything in it is tinted as a selection is.
#pragma once

#include <QColor>
#include <QImage>
#include <QListWidget>
#include <algorithm>

struct LineLook {
    bool tinted = false;      // a pixel of a clearly coloured (not grey) shade
    bool focusFrame = false;  // dark pixels along the top edge, right of the text
};

inline LineLook LookOfLine(QListWidget* list, int row) {
    const QRect rect = list->visualItemRect(list->item(row));
    const QImage image = list->viewport()->grab(rect).toImage();
    LineLook look;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::max({c.red(), c.green(), c.blue()}) -
                    std::min({c.red(), c.green(), c.blue()}) >
                12)
                look.tinted = true;
        }
    }
    const int textEnd = list->fontMetrics().horizontalAdvance(list->item(row)->text()) + 8;
    for (int x = textEnd; x < image.width() - 2; ++x) {
        if (qGray(image.pixel(x, 0)) < 100) look.focusFrame = true;
    }
    return look;
}
