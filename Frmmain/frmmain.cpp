#include "Frmmain/frmmain.h"

#include <QLineEdit>
#include <QListWidgetItem>

#include "Frmabout/frmabout.h"
#include "platform/drives.h"
#include "platform/qt/application.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/fonts.h"
#include "platform/qt/groupbox.h"
#include "platform/qt/pictures.h"
#include "platform/qt/qtext.h"
#include "platform/qt/rowdelegate.h"

TfrmStart* frmStart = nullptr;

namespace {

constexpr int kHelpContext = 2000;
constexpr int kItemHeight = 13;           // pixels per row of the drive list and drop-down
constexpr std::size_t kExtensionMax = 3;  // bytes of Shift-JIS text

}  // namespace

TfrmStart::TfrmStart(QWidget* parent) : platform::TForm(parent) {
    setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(platform::pictures::ProgramIcon()));
    SetHelpContext(kHelpContext);
    ApplyFonts();
    SpeedButton1->setIcon(platform::pictures::ToolGlyph(platform::pictures::Glyph::Door));
    SpeedButton2->setIcon(platform::pictures::ToolGlyph(platform::pictures::Glyph::HandSquares));
    SpeedButton3->setIcon(platform::pictures::ToolGlyph(platform::pictures::Glyph::HelpDisc));
    FileF1->insertSeparator(EndE1)->setObjectName(QStringLiteral("N1"));
    HelpH1->insertSeparator(AboutA1)->setObjectName(QStringLiteral("N2"));
    ListBox1->setItemDelegate(new platform::FixedRowDelegate(kItemHeight, ListBox1));
    ComboBox1->setItemDelegate(new platform::FixedRowDelegate(kItemHeight, ComboBox1));
    // Inline completion would change the text behind the user's back.
    ComboBox1->setCompleter(nullptr);
    DriveComboBox1->hide();
    SpeedButton2->setEnabled(false);
    SerchS1->setEnabled(false);
    SetFixedClientSize(213, 209);
    FillDriveComboBox();
    ConnectEvents();
    Create();
}

TfrmStart::~TfrmStart() {
    if (frmStart == this) frmStart = nullptr;
}

void TfrmStart::ApplyFonts() {
    setFont(platform::SystemFont());
    for (QGroupBox* box : {GroupBox1, GroupBox3}) {
        box->setFont(platform::SystemFont(true));
        platform::UseCaptionOnFrameLine(box);
        for (QWidget* child : box->findChildren<QWidget*>()) child->setFont(platform::SystemFont());
    }
}

void TfrmStart::ConnectEvents() {
    connect(SpeedButton1, &QToolButton::clicked, this, &TfrmStart::SpeedButton1Click);
    connect(EndE1, &QAction::triggered, this, &TfrmStart::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TfrmStart::SpeedButton2Click);
    connect(SerchS1, &QAction::triggered, this, &TfrmStart::SpeedButton2Click);
    connect(SpeedButton3, &QToolButton::clicked, this, &TfrmStart::HelpOnFormClick);
    connect(Contents, &QAction::triggered, this, &TfrmStart::HelpContentsClick);
    connect(Keyword, &QAction::triggered, this, &TfrmStart::HelpKeywordClick);
    connect(Help, &QAction::triggered, this, &TfrmStart::HelpOnHelpClick);
    connect(AboutA1, &QAction::triggered, this, &TfrmStart::AboutA1Click);
    connect(CheckBox1, &QCheckBox::clicked, this, &TfrmStart::CheckBox2Click);
    connect(CheckBox2, &QCheckBox::clicked, this, &TfrmStart::CheckBox2Click);
    connect(ListBox1, &QListWidget::itemSelectionChanged, this, &TfrmStart::CheckBox2Click);
    // Only the user's changes: typing, pasting, deleting, picking from the drop-down.
    // Text the program sets (start-up, the reset) is not checked again, so a long history
    // entry cannot bring the message back over and over.
    connect(ComboBox1->lineEdit(), &QLineEdit::textEdited, this, &TfrmStart::ComboBox1Change);
    connect(ComboBox1, qOverload<int>(&QComboBox::activated), this, &TfrmStart::ComboBox1Change);
}

void TfrmStart::FormCreate() {
    platform::Application().SetHelpFile("RUMOXIT.HLP");
    LoadHistory();
    CopyDrivesToList();
}

bool TfrmStart::FormCloseQuery() {
    // A settings file that cannot be written is reported, and the close goes on: otherwise
    // the program could not be closed at all while the file stays unwritable.
    try {
        SaveHistory();
    } catch (const platform::PlatformError& e) {
        platform::ShowError(e.what());
    }
    platform::Application().HelpCommand(platform::HELP_QUIT, 0);
    return true;
}

void TfrmStart::FillDriveComboBox() {
    for (const platform::Drive& drive : platform::Drives().drives()) {
        DriveComboBox1->addItem(platform::SjisToQString(drive.entry));
    }
}

void TfrmStart::CopyDrivesToList() {
    for (int i = 0; i < DriveComboBox1->count(); ++i) {
        ListBox1->addItem(DriveComboBox1->itemText(i));
    }
}

void TfrmStart::CheckBox2Click() {
    ComboBox1->setEnabled(CheckBox2->isChecked());
    const bool anyDrive = !ListBox1->selectedItems().isEmpty();
    SpeedButton2->setEnabled(anyDrive && (CheckBox1->isChecked() || CheckBox2->isChecked()));
    SerchS1->setEnabled(SpeedButton2->isEnabled());
}

void TfrmStart::ComboBox1Change() {
    if (platform::QStringToSjis(ComboBox1->currentText()).size() <= kExtensionMax) return;
    platform::ShowMessage(platform::Sjis(u8"拡張子の指定が間違ってます。"));
    ResetExtensionText();
}

// The field falls back to the most recent history entry, or to nothing.
void TfrmStart::ResetExtensionText() {
    if (ComboBox1->count() > 0) {
        ComboBox1->setCurrentIndex(0);
        ComboBox1->setEditText(ComboBox1->itemText(0));
    } else {
        ComboBox1->setEditText(QString());
    }
}

void TfrmStart::SpeedButton1Click() {
    close();
}

void TfrmStart::AboutA1Click() {
    AboutBox->ShowModal();
}
