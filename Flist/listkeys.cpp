// The result list as a list of every found file, though it holds one page: the movement
// keys, the wheel and Shift+click reach past the page shown by moving the scroll bar, whose
// change refills the page; the marks they set on the page go back to the nodes through the
// selection copy-back, and only a Shift range also marks files off the page.
#include <QCoreApplication>
#include <QItemSelection>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>

#include "Flist/flist.h"
#include "ui_flist.h"

bool TfrmFlist::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->ListBox1 && event->type() == QEvent::KeyPress)
        return ListKey(*static_cast<QKeyEvent*>(event));
    if (watched != ui_->ListBox1->viewport()) return platform::TForm::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::Wheel:
            return ListWheel(static_cast<QWheelEvent*>(event));
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
            return ListMouse(*static_cast<QMouseEvent*>(event));
        default:
            return false;
    }
}

// Up, Down, Page Up, Page Down, Home and End, alone, with Ctrl (the focus only), with Shift
// (a range from the anchor) or with both (a range added to the other marks).
bool TfrmFlist::ListKey(const QKeyEvent& key) {
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    if (modifiers & ~(Qt::ControlModifier | Qt::ShiftModifier)) return false;
    const int32_t target = KeyTarget(key.key());
    if (target == 0) return false;
    GoToFile(target, modifiers);
    return true;
}

// The file a movement key goes to, as in a list that held every file: Up and Down one file,
// Page Up and Page Down to the page's edge and from there a page on, Home and End the first
// and the last file. 0 for any other key, or when the page is empty.
int32_t TfrmFlist::KeyTarget(int key) const {
    const int row = ui_->ListBox1->currentRow();
    const int shown = ui_->ListBox1->count();
    const int64_t last = std::min<int64_t>(FileCount, static_cast<int64_t>(nodes_.size()));
    if (row < 0 || shown == 0 || last < 1) return 0;
    const int64_t first = ui_->ScrollBar1->value();
    const int64_t focus = first + row;
    const int64_t page = std::max<int16_t>(PageRows, 1);
    int64_t target = 0;
    switch (key) {
        case Qt::Key_Up:
            target = focus - 1;
            break;
        case Qt::Key_Down:
            target = focus + 1;
            break;
        case Qt::Key_PageUp:
            target = row > 0 ? first : focus - page;
            break;
        case Qt::Key_PageDown:
            target = row < shown - 1 ? first + shown - 1 : focus + page;
            break;
        case Qt::Key_Home:
            target = 1;
            break;
        case Qt::Key_End:
            target = last;
            break;
        default:
            return 0;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(target, 1, last));
}

int32_t TfrmFlist::FocusFile() const {
    return ui_->ScrollBar1->value() + std::max(ui_->ListBox1->currentRow(), 0);
}

// Puts the focus on a file, the page moved just far enough to show it; a plain move marks
// that file alone on the page, Ctrl leaves the marks, Shift marks the range from the anchor.
void TfrmFlist::GoToFile(int32_t file, Qt::KeyboardModifiers modifiers) {
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    if (shift && anchor_ == 0) anchor_ = FocusFile();
    ShowFileOnPage(file);
    const int row = file - ui_->ScrollBar1->value();
    if (row < 0 || row >= ui_->ListBox1->count()) return;
    ui_->ListBox1->setCurrentRow(row, QItemSelectionModel::NoUpdate);
    if (shift) {
        ExtendTo(file, ctrl);
        return;
    }
    anchor_ = file;
    rangeFirst_ = 0;
    rangeLast_ = -1;
    if (!ctrl) ui_->ListBox1->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

// A file before the page comes to its first row, a file after it to its last row.
void TfrmFlist::ShowFileOnPage(int32_t file) {
    const int32_t first = ui_->ScrollBar1->value();
    const int32_t rows = std::max<int16_t>(PageRows, 1);
    if (file < first) {
        ui_->ScrollBar1->setValue(file);
    } else if (file > first + rows - 1) {
        ui_->ScrollBar1->setValue(file - rows + 1);
    }
}

// Marks the files from the anchor to `file` on every page and unmarks those of the last
// Shift range that this one leaves out. The page's other lines are cleared, as a Shift+arrow
// clears them in a list, unless `keepOthers` (Ctrl+Shift).
void TfrmFlist::ExtendTo(int32_t file, bool keepOthers) {
    const int32_t lo = std::min(anchor_, file);
    const int32_t hi = std::max(anchor_, file);
    const int32_t first = ui_->ScrollBar1->value();
    const int32_t shown = ui_->ListBox1->count();
    const auto onPage = [first, shown](int32_t f) { return f >= first && f < first + shown; };
    const auto inRange = [lo, hi](int32_t f) { return f >= lo && f <= hi; };
    const auto inOld = [this](int32_t f) { return f >= rangeFirst_ && f <= rangeLast_; };
    for (int32_t f = rangeFirst_; f <= rangeLast_; ++f)
        if (!inRange(f) && !onPage(f)) SetMark(f, false);
    for (int32_t f = lo; f <= hi; ++f)
        if (!onPage(f)) SetMark(f, true);
    std::vector<bool> selected(static_cast<std::size_t>(shown));
    for (int32_t k = 0; k < shown; ++k) {
        const int32_t f = first + k;
        const bool kept = keepOthers && !inOld(f) && ui_->ListBox1->item(k)->isSelected();
        selected[static_cast<std::size_t>(k)] = inRange(f) || kept;
    }
    rangeFirst_ = lo;
    rangeLast_ = hi;
    SetPageSelection(selected);
}

// One selection change for the whole page, so that the copy-back runs once; the recount
// also shows the marks set off the page when the page's own selection stays as it was.
void TfrmFlist::SetPageSelection(const std::vector<bool>& selected) {
    QItemSelection selection;
    QAbstractItemModel* model = ui_->ListBox1->model();
    for (std::size_t k = 0; k < selected.size(); ++k) {
        if (!selected[k]) continue;
        const QModelIndex index = model->index(static_cast<int>(k), 0);
        selection.select(index, index);
    }
    ui_->ListBox1->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    CountSelect();
}

void TfrmFlist::SetMark(int32_t file, bool marked) {
    if (file < 1 || static_cast<std::size_t>(file) > nodes_.size()) return;
    search::TFileNode* node = nodes_[static_cast<std::size_t>(file) - 1];
    if ((node->Mark != 0) == marked) return;
    const double sign = marked ? 1.0 : -1.0;
    markedCount_ += sign;
    markedBytes_ += sign * static_cast<double>(node->Size);
    node->Mark = marked ? 1 : 0;
}

// The wheel over the list turns the scroll bar, by the desktop's lines per notch, a smooth
// touchpad's small steps added up; it changes no mark. A sideways turn stays the list's.
bool TfrmFlist::ListWheel(QWheelEvent* wheel) {
    if (ui_->ScrollBar1->isHidden()) return false;
    const QPoint delta = wheel->angleDelta();
    if (std::abs(delta.x()) > std::abs(delta.y())) return false;
    QCoreApplication::sendEvent(ui_->ScrollBar1, wheel);
    wheel->accept();
    return true;
}

// A click sets the anchor of the next Shift range; a Shift+click marks the range from it to
// the clicked file, on every page, and its drag and release are not the list's.
bool TfrmFlist::ListMouse(const QMouseEvent& mouse) {
    const bool press =
        mouse.type() == QEvent::MouseButtonPress || mouse.type() == QEvent::MouseButtonDblClick;
    if (press && mouse.button() == Qt::LeftButton) {
        const QModelIndex index = ui_->ListBox1->indexAt(mouse.position().toPoint());
        if (!index.isValid()) return false;
        const int32_t file = ui_->ScrollBar1->value() + index.row();
        if (!(mouse.modifiers() & Qt::ShiftModifier)) {
            anchor_ = file;
            rangeFirst_ = 0;
            rangeLast_ = -1;
            return false;
        }
        if (anchor_ == 0) anchor_ = FocusFile();
        ui_->ListBox1->setCurrentRow(index.row(), QItemSelectionModel::NoUpdate);
        ExtendTo(file, mouse.modifiers() & Qt::ControlModifier);
        shiftPressed_ = true;
        return true;
    }
    if (!shiftPressed_) return false;
    if (mouse.type() == QEvent::MouseButtonRelease) shiftPressed_ = false;
    return true;
}
