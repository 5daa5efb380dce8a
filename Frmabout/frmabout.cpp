#include "Frmabout/frmabout.h"

#include <QShortcut>

#include "platform/qt/bitbtn.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/fonts.h"
#include "platform/qt/pictures.h"
#include "ui_frmabout.h"

TAboutBox* AboutBox = nullptr;

namespace {

// A label whose width follows its text, keeping its place and height.
void FitWidthToText(QLabel* label) {
    label->resize(label->sizeHint().width(), label->height());
}

}  // namespace

TAboutBox::TAboutBox(QWidget* parent)
    : platform::TForm(parent), ui_(std::make_unique<Ui::TAboutBox>()) {
    ui_->setupUi(this);
    // A dialog frame: a system menu with Move and Close, no minimise or maximise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    ApplyFonts();
    ui_->ProgramIcon->setPixmap(platform::pictures::ProgramIcon());
    ui_->OKButton->setIcon(platform::pictures::OkGlyph());
    platform::UseBitBtnLayout(ui_->OKButton);
    for (QLabel* label : {ui_->ProductName, ui_->Version, ui_->Copyright}) FitWidthToText(label);
    SetFixedClientSize(184, 138);
    // OKButton is the default button: Enter presses it from anywhere in the box. There is
    // no cancel button, so Esc does nothing.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        connect(enter, &QShortcut::activated, ui_->OKButton, &QPushButton::click);
    }
    connect(ui_->OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);
    connect(ui_->ProgramIcon, &platform::TImage::DblClick, this, &TAboutBox::ProgramIconDblClick);
    Create();
}

TAboutBox::~TAboutBox() {
    if (AboutBox == this) AboutBox = nullptr;
}

void TAboutBox::ApplyFonts() {
    setFont(platform::TimesNewRomanFont(13));
    ui_->ProductName->setFont(platform::TimesNewRomanFont(19, true));
    ui_->Version->setFont(platform::TimesNewRomanFont(13));
    ui_->Copyright->setFont(platform::TimesNewRomanFont(13, true));
}

void TAboutBox::FormShow() {
    ui_->OKButton->setFocus();
}

void TAboutBox::OKButtonClick() {
    SetModalResult(platform::mrOk);
}

void TAboutBox::ProgramIconDblClick() {
    platform::ShowMessage("Thank you for using this program.");
}
