#include "Frmabout/frmabout.h"

#include <QShortcut>

#include "platform/qt/bitbtn.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/fonts.h"
#include "platform/qt/pictures.h"

TAboutBox* AboutBox = nullptr;

namespace {

// A label whose width follows its text, keeping its place and height.
void FitWidthToText(QLabel* label) {
    label->resize(label->sizeHint().width(), label->height());
}

}  // namespace

TAboutBox::TAboutBox(QWidget* parent) : platform::TForm(parent) {
    setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    ApplyFonts();
    ProgramIcon->setPixmap(platform::pictures::ProgramIcon());
    OKButton->setIcon(platform::pictures::OkGlyph());
    platform::UseBitBtnLayout(OKButton);
    for (QLabel* label : {ProductName, Version, Copyright}) FitWidthToText(label);
    SetFixedClientSize(184, 138);
    // OKButton is the default button: Enter presses it from anywhere in the box. There is
    // no cancel button, so Esc does nothing.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        connect(enter, &QShortcut::activated, OKButton, &QPushButton::click);
    }
    connect(OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);
    connect(ProgramIcon, &platform::TImage::DblClick, this, &TAboutBox::ProgramIconDblClick);
    Create();
}

TAboutBox::~TAboutBox() {
    if (AboutBox == this) AboutBox = nullptr;
}

void TAboutBox::ApplyFonts() {
    setFont(platform::TimesNewRomanFont(13));
    ProductName->setFont(platform::TimesNewRomanFont(19, true));
    Version->setFont(platform::TimesNewRomanFont(13));
    Copyright->setFont(platform::TimesNewRomanFont(13, true));
}

void TAboutBox::FormShow() {
    OKButton->setFocus();
}

void TAboutBox::OKButtonClick() {
    SetModalResult(platform::mrOk);
}

void TAboutBox::ProgramIconDblClick() {
    platform::ShowMessage("Thank you for using this program.");
}
