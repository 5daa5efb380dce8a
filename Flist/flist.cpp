#include "Flist/flist.h"

#include <QEvent>
#include <QFontInfo>
#include <QHideEvent>
#include <QScreen>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <new>

#include "platform/qt/fonts.h"
#include "platform/qt/groupbox.h"
#include "platform/qt/pictures.h"
#include "platform/qt/qtext.h"
#include "platform/qt/rowdelegate.h"
#include "search/formats.h"

TfrmFlist* frmFlist = nullptr;
int16_t PageRows = 0;

namespace {

constexpr int kHelpContext = 3000;

}  // namespace

void SetAutoSizeCaption(QLabel* label, const std::string& sjis) {
    label->setText(platform::SjisToQString(sjis));
    label->adjustSize();
}

TfrmFlist::TfrmFlist(QWidget* parent) : platform::TForm(parent) {
    setupUi(this);
    // Fixed border; the title bar carries a minimise box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowMinimizeButtonHint);
    SetHelpContext(kHelpContext);
    SetCentreOnFirstShow(false);
    setFont(platform::SystemFont());
    Label6->setFont(platform::MinchoFont(16, true));
    QFont underlined = Label6->font();
    underlined.setUnderline(true);
    Label6->setFont(underlined);
    for (QGroupBox* g : {GroupBox1, GroupBox2}) {
        QFont f = platform::SystemFont(true);
        f.setPixelSize(16);
        g->setFont(f);
        platform::UseCaptionOnFrameLine(g);
    }
    for (QLabel* l : {Label1, Label2, Label3, Label4, Label5, Label7, Label8, Label9, Label10,
                      lblFNum, lblFSize, lblNum, lblSize})
        l->setFont(platform::TimesNewRomanFont(13, true));
    // The substitute serif runs a pixel or two wider than the designed widths; a caption
    // grows to its text rather than lose its last letter.
    for (QLabel* l : {Label1, Label2, Label3, Label4, Label5, Label7, Label8, Label9, Label10})
        l->resize(std::max(l->width(), l->sizeHint().width()), l->height());
    ListBox1->setFont(platform::FixedSysFont());
    // Rows exactly one character height apart, so that PageRows rows fill the list.
    ListBox1->setItemDelegate(new platform::FixedRowDelegate(RowHeight(), ListBox1));
    // A one-pixel frame: the list is PageRows rows of 13 pixels plus 2.
    ListBox1->setFrameStyle(QFrame::Box | QFrame::Plain);
    ListBox1->setLineWidth(1);
    ListBox1->setSpacing(0);
    // The stored caption "-" marks N1 as a separator line; Qt would draw it beside the line.
    N1->setSeparator(true);
    N1->setText(QString());
    SpeedButton1->setIcon(platform::pictures::ToolGlyph(platform::pictures::Glyph::WasteBin));
    SpeedButton2->setIcon(platform::pictures::ToolGlyph(platform::pictures::Glyph::Prohibit));
    SpeedButton3->setIcon(platform::pictures::ToolGlyph(platform::pictures::Glyph::HelpDisc));
    SpeedButton3->setToolTip(QString());  // designed with its hint switched off
    // Tool buttons never take the focus; the scroll bar is a tab stop after the list.
    for (QToolButton* b : {SpeedButton1, SpeedButton2, SpeedButton3})
        b->setFocusPolicy(Qt::NoFocus);
    ScrollBar1->setFocusPolicy(Qt::StrongFocus);
    connect(SpeedButton1, &QToolButton::clicked, this, &TfrmFlist::SpeedButton1Click);
    connect(DeleteD1, &QAction::triggered, this, &TfrmFlist::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TfrmFlist::SpeedButton2Click);
    connect(CanselC1, &QAction::triggered, this, &TfrmFlist::SpeedButton2Click);
    connect(SpeedButton3, &QToolButton::clicked, this, &TfrmFlist::HelpOnFormClick);
    connect(KC2, &QAction::triggered, this, &TfrmFlist::HelpContentsClick);
    connect(KS1, &QAction::triggered, this, &TfrmFlist::HelpKeywordClick);
    connect(KH2, &QAction::triggered, this, &TfrmFlist::HelpOnHelpClick);
    connect(ScrollBar1, &QScrollBar::valueChanged, this, &TfrmFlist::ScrollBar1Change);
    // Only the user's changes: not the refill's, and not the search command emptying the
    // list of the hidden window.
    connect(ListBox1, &QListWidget::itemSelectionChanged, this, [this] {
        if (!refilling_ && isVisible()) ListBox1Click();
    });
    setWindowState(Qt::WindowMaximized);
    Create();
}

int TfrmFlist::RowHeight() const {
    const QFont font = ListBox1->font();
    return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
}

// Restoring the minimised window is a resize on the original platform, though the size
// does not change here: it runs the layout step again.
void TfrmFlist::changeEvent(QEvent* event) {
    platform::TForm::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    if ((change->oldState() & Qt::WindowMinimized) && !isMinimized()) FormResize();
}

// The found-file list is freed once the window has closed: the index must not outlive it.
void TfrmFlist::hideEvent(QHideEvent* event) {
    platform::TForm::hideEvent(event);
    if (event->spontaneous()) return;
    nodes_.clear();
    nodes_.shrink_to_fit();
}

void TfrmFlist::FormShow() {
    requestedFrame_ = QRect();
    BuildIndex();
    // The layout step runs on every showing, also when the window comes back at the size
    // it already had and no resize event follows.
    FormResize();
}

bool TfrmFlist::ShowResults(const search::ListingTotals& totals) {
    ListBox1->clear();
    FileCount = static_cast<int32_t>(totals.fileCount);
    try {
        ReserveIndex();
    } catch (const std::bad_alloc&) {
        FileCount = 0;
        return false;
    }
    if (totals.count == 0.0) return true;
    SetAutoSizeCaption(lblFNum, search::CountText(totals.count));
    SetAutoSizeCaption(lblFSize, search::ByteTotalText(totals.total));
    SetAutoSizeCaption(lblNum, "0");
    SetAutoSizeCaption(lblSize, "0 byte");
    setWindowState(Qt::WindowMaximized);
    ShowModal();
    return true;
}

void TfrmFlist::ReserveIndex() {
    nodes_.reserve(static_cast<std::size_t>(std::max<int32_t>(FileCount, 0)));
}

void TfrmFlist::BuildIndex() {
    nodes_.clear();
    markedCount_ = 0.0;
    markedBytes_ = 0.0;
    if (!search::FileListHead) return;
    ReserveIndex();
    for (search::PFileNode n = search::FileListHead->Next; n && n->Next; n = n->Next) {
        nodes_.push_back(n);
        if (n->Mark) {
            markedCount_ += 1.0;
            markedBytes_ += static_cast<double>(n->Found.Size);
        }
    }
}

// Step 2 of the layout: the window's frame covers the whole screen. Asked for once per
// showing, so that a window manager that keeps a maximised window inside its work area
// does not start a resize ping-pong with us.
void TfrmFlist::FillToScreen() {
    const QScreen* s = screen();
    if (!s) return;
    const QRect target = s->geometry();
    const QRect frame = frameGeometry();
    if (frame == target || requestedFrame_ == target) return;
    requestedFrame_ = target;
    const QRect client = geometry();
    move(target.topLeft());
    resize(target.width() - (frame.width() - client.width()),
           target.height() - (frame.height() - client.height()));
}

void TfrmFlist::FormResize() {
    Panel1->resize(centralwidget->width(), Panel1->height());  // aligned to the top
    // Hidden, not yet shown, or minimised (no room for rows): nothing to lay out; the
    // restore runs the layout again.
    if (!isVisible() || isMinimized()) return;
    FillToScreen();
    const int row = RowHeight();
    const int listWidth = centralwidget->width() - 2 * ListBox1->x() - ScrollBar1->width();
    const int listHeight = centralwidget->height() - ListBox1->y() + Panel1->height() - Label6->y();
    const int16_t fit = static_cast<int16_t>(static_cast<int16_t>(listHeight) / row);
    const int pageHeight = fit * row + 2;
    ListBox1->setGeometry(ListBox1->x(), ListBox1->y(), std::max(listWidth, 0),
                          std::max(pageHeight, 0));
    ScrollBar1->move(ListBox1->x() + std::max(listWidth, 0), ListBox1->y());
    PageRows = fit > FileCount ? static_cast<int16_t>(FileCount) : fit;
    ScrollBar1->resize(ScrollBar1->width(), std::max(pageHeight, 0));
    ScrollBar1->setVisible(PageRows < FileCount);
    // 32-bit range: every file is reachable, however many there are.
    ScrollBar1->setMaximum(std::max(FileCount - 1, ScrollBar1->minimum()));
    ScrollBar1->setValue(1);
    ScrollBar1->setPageStep(PageRows > 0 ? PageRows : 1);
    ScrollBar1Change();
}

// The nodes of the page that starts at the scroll position: at most PageRows of them,
// fewer at the end of the list, none beyond it.
search::TFileNode* const* TfrmFlist::PageBegin(std::size_t* rows) const {
    const std::size_t first = static_cast<std::size_t>(std::max(ScrollBar1->value(), 1)) - 1;
    const std::size_t page = static_cast<std::size_t>(std::max<int16_t>(PageRows, 0));
    *rows = first < nodes_.size() ? std::min(page, nodes_.size() - first) : 0;
    return nodes_.data() + std::min(first, nodes_.size());
}

void TfrmFlist::ScrollBar1Change() {
    std::size_t rows = 0;
    search::TFileNode* const* page = PageBegin(&rows);
    refilling_ = true;
    ListBox1->clear();
    for (std::size_t k = 0; k < rows; ++k) {
        auto* item = new QListWidgetItem(platform::SjisToQString(page[k]->Line), ListBox1);
        item->setSelected(page[k]->Mark != 0);
    }
    refilling_ = false;
}

void TfrmFlist::ListBox1Click() {
    std::size_t rows = 0;
    search::TFileNode* const* page = PageBegin(&rows);
    rows = std::min(rows, static_cast<std::size_t>(ListBox1->count()));
    for (std::size_t k = 0; k < rows; ++k) {
        search::TFileNode* node = page[k];
        const bool selected = ListBox1->item(static_cast<int>(k))->isSelected();
        if (selected != (node->Mark != 0)) {
            const double sign = selected ? 1.0 : -1.0;
            markedCount_ += sign;
            markedBytes_ += sign * static_cast<double>(node->Found.Size);
        }
        node->Mark = selected ? 1 : 0;
    }
    CountSelect();
}

void TfrmFlist::CountSelect() {
    SetAutoSizeCaption(lblNum, search::CountText(markedCount_));
    SetAutoSizeCaption(lblSize, search::ByteTotalText(markedBytes_));
}

void TfrmFlist::SpeedButton2Click() {
    close();
}
