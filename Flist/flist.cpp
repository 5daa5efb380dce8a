#include "Flist/flist.h"

#include <QEvent>
#include <QFontInfo>
#include <QHideEvent>
#include <QLabel>
#include <QScreen>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <new>

#include "platform/qt/desktop.h"
#include "platform/qt/fonts.h"
#include "platform/qt/groupbox.h"
#include "platform/qt/listbox.h"
#include "platform/qt/pictures.h"
#include "platform/qt/qtext.h"
#include "platform/qt/rowdelegate.h"
#include "search/formats.h"
#include "search/listorder.h"
#include "ui_flist.h"

TfrmFlist* frmFlist = nullptr;
int16_t PageRows = 0;

namespace {

constexpr int kHelpContext = 3000;

// Sets a total's caption from Shift-JIS text; the label's width follows the text, within
// its group box.
void SetAutoSizeCaption(QLabel* label, const std::string& sjis) {
    platform::SetCaptionWithinBox(label, platform::SjisToQString(sjis));
}

}  // namespace

TfrmFlist::TfrmFlist(QWidget* parent)
    : platform::TForm(parent), ui_(std::make_unique<Ui::TfrmFlist>()) {
    ui_->setupUi(this);
    // Fixed border; the title bar carries a minimise box only. A dialog window, so that it
    // can be a transient of the search window.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowMinimizeButtonHint);
    SetHelpContext(kHelpContext);
    SetCentreOnFirstShow(false);
    // Never resized by the user: fixed from the start, so that the window manager's
    // estimate of the frame is that of a fixed window (the layout step fixes the size).
    setFixedSize(size());
    setFont(platform::SystemFont());
    ui_->Label6->setFont(platform::MinchoFont(16, true));
    QFont underlined = ui_->Label6->font();
    underlined.setUnderline(true);
    ui_->Label6->setFont(underlined);
    for (QGroupBox* g : {ui_->GroupBox1, ui_->GroupBox2}) {
        QFont f = platform::SystemFont(true);
        f.setPixelSize(16);
        g->setFont(f);
        platform::UseCaptionOnFrameLine(g);
    }
    for (QLabel* l :
         {ui_->Label1, ui_->Label2, ui_->Label3, ui_->Label4, ui_->Label5, ui_->Label7, ui_->Label8,
          ui_->Label9, ui_->Label10, ui_->lblFNum, ui_->lblFSize, ui_->lblNum, ui_->lblSize})
        l->setFont(platform::TimesNewRomanFont(13, true));
    // The substitute serif runs a pixel or two wider than the designed widths; a caption
    // grows to its text rather than lose its last letter.
    for (QLabel* l : {ui_->Label1, ui_->Label2, ui_->Label3, ui_->Label4, ui_->Label5, ui_->Label7,
                      ui_->Label8, ui_->Label9, ui_->Label10})
        l->resize(std::max(l->width(), l->sizeHint().width()), l->height());
    ui_->ListBox1->setFont(platform::FixedSysFont());
    // Rows exactly one character height apart, so that PageRows rows fill the list.
    ui_->ListBox1->setItemDelegate(new platform::FixedRowDelegate(RowHeight(), ui_->ListBox1));
    // A one-pixel frame: the list is PageRows rows of 13 pixels plus 2.
    ui_->ListBox1->setFrameStyle(QFrame::Box | QFrame::Plain);
    ui_->ListBox1->setLineWidth(1);
    ui_->ListBox1->setSpacing(0);
    // The stored caption "-" marks N1 as a separator line; Qt would draw it beside the line.
    ui_->N1->setSeparator(true);
    ui_->N1->setText(QString());
    ui_->SpeedButton1->setIcon(platform::pictures::ToolGlyph(platform::pictures::Glyph::WasteBin));
    ui_->SpeedButton2->setIcon(platform::pictures::ToolGlyph(platform::pictures::Glyph::Prohibit));
    ui_->SpeedButton3->setIcon(platform::pictures::ToolGlyph(platform::pictures::Glyph::HelpDisc));
    ui_->SpeedButton3->setToolTip(QString());  // designed with its hint switched off
    // Tool buttons never take the focus; the scroll bar is a tab stop after the list, and
    // shows when it has the focus.
    for (QToolButton* b : {ui_->SpeedButton1, ui_->SpeedButton2, ui_->SpeedButton3})
        b->setFocusPolicy(Qt::NoFocus);
    ui_->ScrollBar1->setFocusPolicy(Qt::StrongFocus);
    // The movement keys, the wheel and Shift+click over the whole list, not the page alone.
    ui_->ListBox1->installEventFilter(this);
    ui_->ListBox1->viewport()->installEventFilter(this);
    platform::UseDottedFocus(ui_->ListBox1);
    platform::UseDottedFocus(ui_->ScrollBar1);
    new platform::WorkAreaWatch(this, [this] { WorkAreaChanged(); });
    connect(ui_->SpeedButton1, &QToolButton::clicked, this, &TfrmFlist::SpeedButton1Click);
    connect(ui_->DeleteD1, &QAction::triggered, this, &TfrmFlist::SpeedButton1Click);
    connect(ui_->SpeedButton2, &QToolButton::clicked, this, &TfrmFlist::SpeedButton2Click);
    connect(ui_->CanselC1, &QAction::triggered, this, &TfrmFlist::SpeedButton2Click);
    connect(ui_->SpeedButton3, &QToolButton::clicked, this, &TfrmFlist::HelpOnFormClick);
    connect(ui_->KC2, &QAction::triggered, this, &TfrmFlist::HelpContentsClick);
    connect(ui_->KS1, &QAction::triggered, this, &TfrmFlist::HelpKeywordClick);
    connect(ui_->KH2, &QAction::triggered, this, &TfrmFlist::HelpOnHelpClick);
    connect(ui_->ScrollBar1, &QScrollBar::valueChanged, this, &TfrmFlist::ScrollBar1Change);
    // Only the user's changes: not the refill's, and not the search command emptying the
    // list of the hidden window.
    connect(ui_->ListBox1, &QListWidget::itemSelectionChanged, this, [this] {
        if (!refilling_ && isVisible()) ListBox1Click();
    });
    Create();
}

TfrmFlist::~TfrmFlist() = default;

int TfrmFlist::RowHeight() const {
    const QFont font = ui_->ListBox1->font();
    return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
}

// Restoring the minimised window counts as a resize: it runs the layout step again, though
// the window comes back at the size it had.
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
    requestedClient_ = QRect();
    anchor_ = 0;
    rangeFirst_ = 0;
    rangeLast_ = -1;
    shiftPressed_ = false;
    BuildIndex();
    // The layout step runs on every showing, also when the window comes back at the size
    // it already had and no resize event follows.
    FormResize();
    // Every showing starts in the list, as the first does; else the control that had the
    // focus when the window closed would have it again.
    ui_->ListBox1->setFocus();
}

bool TfrmFlist::ShowResults(const search::ListingTotals& totals) {
    ui_->ListBox1->clear();
    FileCount = static_cast<int32_t>(totals.fileCount);
    try {
        ReserveIndex();
    } catch (const std::bad_alloc&) {
        FileCount = 0;
        return false;
    }
    if (totals.count == 0.0) return true;
    SetAutoSizeCaption(ui_->lblFNum, search::CountText(totals.count));
    SetAutoSizeCaption(ui_->lblFSize, search::ByteTotalText(totals.total));
    SetAutoSizeCaption(ui_->lblNum, "0");
    SetAutoSizeCaption(ui_->lblSize, "0 byte");
    // Shown full-screen by its layout step, at a fixed size: a window manager's maximised
    // state would make it resizable and take its border away. Never shown minimised, even
    // when it was closed so. Where the desktop keeps no work area for the program to read,
    // the maximised size is the one way to learn the room its panels leave.
    maximisedToWorkArea_ = !platform::WorkAreaKnown();
    if (maximisedToWorkArea_) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        setWindowState(Qt::WindowMaximized);
    } else {
        setWindowState(Qt::WindowNoState);
    }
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
    if (IndexInStretches()) return;
    ReserveIndex();
    for (search::PFileNode n = search::FileListHead->Next; n && n->Next; n = n->Next) {
        nodes_.push_back(n);
        if (n->Mark) {
            markedCount_ += 1.0;
            markedBytes_ += static_cast<double>(n->Size);
        }
    }
}

// A long list is indexed in stretches on a few threads: walked on this thread alone, a
// million nodes took 160 ms between the click and the window, with no event served. False
// when the list is short or does not run as its order hint says; the index is then empty.
bool TfrmFlist::IndexInStretches() {
    const search::FileList* list = search::CurrentFileList();
    if (!list || list->Head() != search::FileListHead) return false;
    const std::size_t n = list->Hint().size();
    if (n < search::kStretchesFrom) return false;
    struct alignas(64) Marked {  // a part's to a cache line: added to at every marked node
        int64_t files = 0;
        int64_t bytes = 0;
    };
    const unsigned parts = search::StretchParts();
    std::vector<Marked> marked(parts);
    nodes_.resize(n);
    const bool whole = search::VisitInStretches(
        *list, parts, search::kStretchesFrom,
        [this, &marked](unsigned part, std::size_t i, search::PFileNode node) {
            nodes_[i] = node;
            if (node->Mark) {
                ++marked[part].files;
                marked[part].bytes += node->Size;
            }
        });
    if (!whole) {
        nodes_.clear();
        return false;
    }
    int64_t files = 0, bytes = 0;
    for (const Marked& m : marked) {
        files += m.files;
        bytes += m.bytes;
    }
    markedCount_ = static_cast<double>(files);
    markedBytes_ = static_cast<double>(bytes);  // as adding each as a double, to 2^53 bytes
    return true;
}

// The first thing the layout step sees to: the window's frame covers the work area (the
// screen less the panels), at a size fixed for the window manager too (a single border: the
// user does not resize the window), before the page is sized to the room that leaves. The
// frame is the window manager's estimate until the window is first framed, so the client
// area is asked for again when the real frame differs; never twice the same, so that a window
// manager that keeps a window inside its work area does not start a resize ping-pong with us.
// Where the compositor or window manager alone knows the work area (Wayland; weston's window
// manager for Xwayland) the window is maximised, and the page follows the size it gets.
void TfrmFlist::FillToScreen() {
    if (maximisedToWorkArea_) return;
    const QRect client = WantedClient();
    if (!client.isValid() || geometry() == client || requestedClient_ == client) return;
    requestedClient_ = client;
    setFixedSize(client.size());
    setGeometry(client);
}

QRect TfrmFlist::WantedClient() {
    return platform::WorkArea(this).marginsRemoved(platform::FrameMargins(this));
}

// A panel shown or gone, a new screen size, the real frame in place of the estimate: the
// layout step again, when the window no longer fills the work area.
void TfrmFlist::WorkAreaChanged() {
    if (!isVisible() || isMinimized() || maximisedToWorkArea_) return;
    if (WantedClient() != geometry()) FormResize();
}

void TfrmFlist::FormResize() {
    ui_->Panel1->resize(ui_->centralwidget->width(), ui_->Panel1->height());  // aligned to the top
    // Hidden, not yet shown, or minimised (no room for rows): nothing to lay out; the
    // restore runs the layout again.
    if (!isVisible() || isMinimized()) return;
    FillToScreen();
    const int row = RowHeight();
    const int listWidth =
        ui_->centralwidget->width() - 2 * ui_->ListBox1->x() - ui_->ScrollBar1->width();
    const int listHeight = ui_->centralwidget->height() - ui_->ListBox1->y() +
                           ui_->Panel1->height() - ui_->Label6->y();
    const int16_t fit = static_cast<int16_t>(static_cast<int16_t>(listHeight) / row);
    const int pageHeight = fit * row + 2;
    ui_->ListBox1->setGeometry(ui_->ListBox1->x(), ui_->ListBox1->y(), std::max(listWidth, 0),
                               std::max(pageHeight, 0));
    ui_->ScrollBar1->move(ui_->ListBox1->x() + std::max(listWidth, 0), ui_->ListBox1->y());
    PageRows = fit > FileCount ? static_cast<int16_t>(FileCount) : fit;
    ui_->ScrollBar1->resize(ui_->ScrollBar1->width(), std::max(pageHeight, 0));
    ui_->ScrollBar1->setVisible(PageRows < FileCount);
    // 32-bit range: every file is reachable, however many there are.
    ui_->ScrollBar1->setMaximum(std::max(FileCount - 1, ui_->ScrollBar1->minimum()));
    ui_->ScrollBar1->setValue(1);
    ui_->ScrollBar1->setPageStep(PageRows > 0 ? PageRows : 1);
    ScrollBar1Change();
}

// The nodes of the page that starts at the scroll position: at most PageRows of them,
// fewer at the end of the list, none beyond it.
search::TFileNode* const* TfrmFlist::PageBegin(std::size_t* rows) const {
    const std::size_t first = static_cast<std::size_t>(std::max(ui_->ScrollBar1->value(), 1)) - 1;
    const std::size_t page = static_cast<std::size_t>(std::max<int16_t>(PageRows, 0));
    *rows = first < nodes_.size() ? std::min(page, nodes_.size() - first) : 0;
    return nodes_.data() + std::min(first, nodes_.size());
}

void TfrmFlist::ScrollBar1Change() {
    std::size_t rows = 0;
    search::TFileNode* const* page = PageBegin(&rows);
    refilling_ = true;
    ui_->ListBox1->clear();
    search::Utf8Lines lines;  // as the scanner writes them: inexact names shown as they are
    std::string line;
    for (std::size_t k = 0; k < rows; ++k) {
        // The lines of one page are made as they are shown; none is stored.
        line.clear();
        lines.Append(line, *page[k]);
        auto* item = new QListWidgetItem(QString::fromStdString(line), ui_->ListBox1);
        item->setSelected(page[k]->Mark != 0);
    }
    // The list's cursor is on the first line of the new page, and that line its current
    // one, so that the keys start from it as on the first page.
    if (rows > 0) ui_->ListBox1->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    refilling_ = false;
}

void TfrmFlist::ListBox1Click() {
    std::size_t rows = 0;
    search::TFileNode* const* page = PageBegin(&rows);
    rows = std::min(rows, static_cast<std::size_t>(ui_->ListBox1->count()));
    for (std::size_t k = 0; k < rows; ++k) {
        search::TFileNode* node = page[k];
        const bool selected = ui_->ListBox1->item(static_cast<int>(k))->isSelected();
        if (selected != (node->Mark != 0)) {
            const double sign = selected ? 1.0 : -1.0;
            markedCount_ += sign;
            markedBytes_ += sign * static_cast<double>(node->Size);
        }
        node->Mark = selected ? 1 : 0;
    }
    CountSelect();
}

void TfrmFlist::CountSelect() {
    SetAutoSizeCaption(ui_->lblNum, search::CountText(markedCount_));
    SetAutoSizeCaption(ui_->lblSize, search::ByteTotalText(markedBytes_));
}

void TfrmFlist::SpeedButton2Click() {
    close();
}
