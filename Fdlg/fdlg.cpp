#include "Fdlg/fdlg.h"

#include <QKeyEvent>

#include "platform/qt/desktop.h"
#include "platform/qt/fonts.h"
#include "platform/qt/pictures.h"
#include "search/pump.h"
#include "ui_fdlg.h"

TfrmDlg* frmDlg = nullptr;

namespace {

bool IsHalfWidthKatakana(QChar c) {
    return c.unicode() >= 0xFF61 && c.unicode() <= 0xFF9F;
}

// There is no Japanese menu setting ("kanjimenu") on this platform; a missing setting
// chooses the Latin access character.
constexpr bool kLatinAccessCharacter = true;

// X11 key codes (evdev code + 8) of the letter keys on a PC keyboard, A to Z.
constexpr quint32 kX11LetterKeys[26] = {38, 56, 54, 40, 26, 41, 42, 43, 31, 44, 45, 46, 58,
                                        57, 32, 33, 24, 27, 39, 28, 30, 55, 25, 53, 29, 52};

}  // namespace

QString DualAccessDisplay(const QString& caption, bool latin) {
    for (qsizetype i = 0; i + 3 < caption.size(); ++i) {
        if (caption[i] != u'&' || caption[i + 2] != u'&' || !IsHalfWidthKatakana(caption[i + 3]))
            continue;
        const QString pair = latin ? QString(u'&') + caption[i + 1] + caption[i + 3]
                                   : QString(caption[i + 1]) + u'&' + caption[i + 3];
        return caption.left(i) + pair + caption.mid(i + 4);
    }
    return caption;
}

bool IsAltAccessKey(const QKeyEvent& event, char latin) {
    if (!(event.modifiers() & Qt::AltModifier) || latin < 'A' || latin > 'Z') return false;
    if (event.key() == Qt::Key_A + (latin - 'A')) return true;
    return event.nativeScanCode() == kX11LetterKeys[latin - 'A'];
}

TfrmDlg::TfrmDlg(QWidget* parent) : platform::TForm(parent), ui_(std::make_unique<Ui::TfrmDlg>()) {
    ui_->setupUi(this);
    // A caption bar and nothing else: no system menu, no minimise, maximise or close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(106, 105);
    setFont(platform::SystemFont());
    ui_->centralwidget->setCursor(Qt::WaitCursor);
    ui_->Label1->setCursor(Qt::WaitCursor);
    ui_->BitBtn1->setCursor(Qt::ArrowCursor);
    ui_->Panel1->setCursor(Qt::ArrowCursor);
    ui_->Image2->setPixmap(platform::pictures::FaceNeutral());
    ui_->Image3->setPixmap(platform::pictures::FaceSmile());
    ui_->Image4->setPixmap(platform::pictures::FaceCry());
    ui_->Image1->setPixmap(ui_->Image3->pixmap());
    caption_ = QStringLiteral(u"中止(&A&ﾁ)");
    ui_->BitBtn1->setText(DualAccessDisplay(caption_, kLatinAccessCharacter));
    // The access key is matched by keyPressEvent, by the key rather than the character;
    // the button's own mnemonic would also press it only after a 100 ms click animation.
    ui_->BitBtn1->setShortcut(QKeySequence());
    ui_->BitBtn1->setIcon(platform::pictures::AbortGlyph());
    ui_->BitBtn1->setIconSize(QSize(16, 16));
    ui_->BitBtn1->setFocus();
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &TfrmDlg::BitBtn1Click);
    connect(ui_->Image1, &platform::TImage::DblClick, this, &TfrmDlg::Image1DblClick);
    Timer1.OnTimer = [this] { Timer1Timer(); };
    Create();
}

TfrmDlg::~TfrmDlg() = default;

void TfrmDlg::SetLabel1Caption(const QString& text) {
    ui_->Label1->setText(text);
    ui_->Label1->adjustSize();
}

void TfrmDlg::FormShow() {
    // The caption takes the room the frame leaves beside the buttons a window manager keeps.
    platform::UseCaptionOnlyFrame(this);
    Timer1.SetInterval(1000);
    AnimPhase = 1;
}

void TfrmDlg::Timer1Timer() {
    ui_->Image1->setPixmap(AnimPhase != 0 ? ui_->Image2->pixmap() : ui_->Image3->pixmap());
    AnimPhase = AnimPhase == 0 ? 1 : 0;
}

void TfrmDlg::Image1DblClick() {
    ui_->Image1->setPixmap(ui_->Image4->pixmap());
}

void TfrmDlg::BitBtn1Click() {
    search::SearchAborted = 1;
}

// The dialog is on screen only while a search runs, and a close request then (the close
// button that some window managers draw whatever the hints say) is the user's wish to stop:
// it acts as Abort, and the dialog stays until the search command hides it, so that a window
// of the program is always on screen. A hidden dialog closes and its animation stops.
bool TfrmDlg::FormCloseQuery() {
    if (isVisible()) {
        BitBtn1Click();
        return false;
    }
    Timer1.SetInterval(0);
    return true;
}

// Alt with the A key presses Abort whatever the keyboard layout or input mode.
void TfrmDlg::keyPressEvent(QKeyEvent* event) {
    if (IsAltAccessKey(*event, 'A')) {
        ui_->BitBtn1->click();
        event->accept();
        return;
    }
    platform::TForm::keyPressEvent(event);
}
