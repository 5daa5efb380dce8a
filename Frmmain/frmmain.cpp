#include "Frmmain/frmmain.h"

#include <QLineEdit>
#include <QListWidgetItem>

#include "Frmabout/frmabout.h"
#include "platform/drives.h"
#include "platform/qt/application.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/fonts.h"
#include "platform/qt/groupbox.h"
#include "platform/qt/listbox.h"
#include "platform/qt/pictures.h"
#include "platform/qt/qtext.h"
#include "platform/qt/rowdelegate.h"
#include "ui_frmmain.h"

TfrmStart* frmStart = nullptr;

namespace {

constexpr int kHelpContext = 2000;
constexpr int kItemHeight = 13;           // pixels per row of the drive list and drop-down
constexpr std::size_t kExtensionMax = 3;  // bytes of Shift-JIS text

}  // namespace

TfrmStart::TfrmStart(QWidget* parent)
    : platform::TForm(parent), ui_(std::make_unique<Ui::TfrmStart>()) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(platform::pictures::ProgramIcon()));
    SetHelpContext(kHelpContext);
    ApplyFonts();
    ui_->SpeedButton1->setIcon(platform::pictures::ToolGlyph(platform::pictures::Glyph::Door));
    ui_->SpeedButton2->setIcon(
        platform::pictures::ToolGlyph(platform::pictures::Glyph::HandSquares));
    ui_->SpeedButton3->setIcon(platform::pictures::ToolGlyph(platform::pictures::Glyph::HelpDisc));
    ui_->FileF1->insertSeparator(ui_->EndE1)->setObjectName(QStringLiteral("N1"));
    ui_->HelpH1->insertSeparator(ui_->AboutA1)->setObjectName(QStringLiteral("N2"));
    ui_->ListBox1->setItemDelegate(new platform::FixedRowDelegate(kItemHeight, ui_->ListBox1));
    // No drive is selected at start-up: the focus on the first entry must not look like it.
    platform::UseListBoxKeys(ui_->ListBox1);
    platform::UseDottedFocus(ui_->ListBox1);
    ui_->ComboBox1->setItemDelegate(new platform::FixedRowDelegate(kItemHeight, ui_->ComboBox1));
    // Inline completion would change the text behind the user's back.
    ui_->ComboBox1->setCompleter(nullptr);
    ui_->DriveComboBox1->hide();
    ui_->SpeedButton2->setEnabled(false);
    ui_->SerchS1->setEnabled(false);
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
    for (QGroupBox* box : {ui_->GroupBox1, ui_->GroupBox3}) {
        box->setFont(platform::SystemFont(true));
        platform::UseCaptionOnFrameLine(box);
        for (QWidget* child : box->findChildren<QWidget*>()) child->setFont(platform::SystemFont());
    }
}

void TfrmStart::ConnectEvents() {
    connect(ui_->SpeedButton1, &QToolButton::clicked, this, &TfrmStart::SpeedButton1Click);
    connect(ui_->EndE1, &QAction::triggered, this, &TfrmStart::SpeedButton1Click);
    connect(ui_->SpeedButton2, &QToolButton::clicked, this, &TfrmStart::SpeedButton2Click);
    connect(ui_->SerchS1, &QAction::triggered, this, &TfrmStart::SpeedButton2Click);
    connect(ui_->SpeedButton3, &QToolButton::clicked, this, &TfrmStart::HelpOnFormClick);
    connect(ui_->Contents, &QAction::triggered, this, &TfrmStart::HelpContentsClick);
    connect(ui_->Keyword, &QAction::triggered, this, &TfrmStart::HelpKeywordClick);
    connect(ui_->Help, &QAction::triggered, this, &TfrmStart::HelpOnHelpClick);
    connect(ui_->AboutA1, &QAction::triggered, this, &TfrmStart::AboutA1Click);
    connect(ui_->CheckBox1, &QCheckBox::clicked, this, &TfrmStart::CheckBox2Click);
    connect(ui_->CheckBox2, &QCheckBox::clicked, this, &TfrmStart::CheckBox2Click);
    connect(ui_->ListBox1, &QListWidget::itemSelectionChanged, this, &TfrmStart::CheckBox2Click);
    // Only the user's changes: typing, pasting, deleting, picking from the drop-down.
    // Text the program sets (start-up, the reset) is not checked again, so a long history
    // entry cannot bring the message back over and over.
    connect(ui_->ComboBox1->lineEdit(), &QLineEdit::textEdited, this, [this] {
        fieldEntry_.reset();
        ComboBox1Change();
    });
    connect(ui_->ComboBox1, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        fieldEntry_ = FieldEntry{ui_->ComboBox1->itemText(index), HistoryItem(index)};
        ComboBox1Change();
    });
}

void TfrmStart::FormCreate() {
    platform::Application().SetHelpFile("RUMOXIT.HLP");
    LoadHistory();
    CopyDrivesToList();
}

bool TfrmStart::FormCloseQuery() {
    if (!runEnded_) EndOfRun();
    return true;
}

// A settings file that cannot be written is reported, and the close goes on: otherwise the
// program could not be closed at all while the file stays unwritable.
void TfrmStart::EndOfRun() {
    runEnded_ = true;
    SaveHistoryReportingFailure();
    platform::Application().HelpCommand(platform::HELP_QUIT, 0);
}

void TfrmStart::SaveHistoryReportingFailure() {
    try {
        SaveHistory();
    } catch (const platform::PlatformError& e) {
        platform::ShowError(e.what());
    }
}

void TfrmStart::FillDriveComboBox() {
    for (const platform::Drive& drive : platform::Drives().drives()) {
        ui_->DriveComboBox1->addItem(platform::SjisToQString(drive.entry));
    }
}

void TfrmStart::CopyDrivesToList() {
    for (int i = 0; i < ui_->DriveComboBox1->count(); ++i) {
        ui_->ListBox1->addItem(ui_->DriveComboBox1->itemText(i));
    }
}

void TfrmStart::CheckBox2Click() {
    ui_->ComboBox1->setEnabled(ui_->CheckBox2->isChecked());
    const bool anyDrive = !ui_->ListBox1->selectedItems().isEmpty();
    ui_->SpeedButton2->setEnabled(anyDrive &&
                                  (ui_->CheckBox1->isChecked() || ui_->CheckBox2->isChecked()));
    ui_->SerchS1->setEnabled(ui_->SpeedButton2->isEnabled());
}

// A pattern is at most three bytes of Shift-JIS; a character without a Shift-JIS form
// would become a '?', which matches anything, so it is refused the same way.
void TfrmStart::ComboBox1Change() {
    std::string text;
    if (ExtensionText(text) && text.size() <= kExtensionMax) return;
    platform::ShowMessage(platform::Sjis(u8"拡張子の指定が間違ってます。"));
    ResetExtensionText();
}

// The field falls back to the most recent history entry, or to nothing.
void TfrmStart::ResetExtensionText() {
    if (ui_->ComboBox1->count() > 0) {
        ui_->ComboBox1->setCurrentIndex(0);
        ShowHistoryItem(0);
    } else {
        ui_->ComboBox1->setEditText(QString());
        fieldEntry_.reset();
    }
}

void TfrmStart::ShowHistoryItem(int index) {
    ui_->ComboBox1->setEditText(ui_->ComboBox1->itemText(index));
    fieldEntry_ = FieldEntry{ui_->ComboBox1->itemText(index), HistoryItem(index)};
}

bool TfrmStart::ExtensionText(std::string& sjis) const {
    const QString shown = ui_->ComboBox1->currentText();
    if (fieldEntry_ && fieldEntry_->shown == shown) {
        sjis = fieldEntry_->sjis;
        return true;
    }
    return platform::QStringToSjis(shown, sjis);
}

void TfrmStart::SpeedButton1Click() {
    close();
}

void TfrmStart::AboutA1Click() {
    AboutBox->ShowModal();
}
