// The search window: the program's main window. The user picks drives and conditions here
// and starts the search command; closing it ends the program.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/qt/tform.h"
#include "search/formats.h"

namespace Ui {
class TfrmStart;
}  // namespace Ui

class TfrmStart : public platform::TForm {
    Q_OBJECT
  public:
    explicit TfrmStart(QWidget* parent = nullptr);
    ~TfrmStart() override;

    // The controls of the stored layout, for the tests and benchmarks that drive the window.
    Ui::TfrmStart& UiForTesting() { return *ui_; }

    // Tool buttons, menu items and control events.
    void SpeedButton1Click();  // exit: closes the window, which ends the program
    void SpeedButton2Click();  // the search command
    void CheckBox2Click();     // the enabling rule
    void ComboBox1Change();    // the three-byte limit on the extension text
    void AboutA1Click();

    // The search logic, run by the search command.
    void AllFileSearch(const std::string& path);  // "c:\" style root path, Shift-JIS
    bool ExtCheck(std::string_view ext);
    void SameFileSearch();

    // The extension history in the settings file beside the executable.
    void LoadHistory();
    void SaveHistory();  // throws platform::PlatformError when the file cannot be written
    // The same, a failure shown in the error box.
    void SaveHistoryReportingFailure();

    // The work of the close: the history saved, the help engine told to quit. Done once,
    // by the first close request, or by the program's end when the window is gone.
    void EndOfRun();
    bool RunEnded() const { return runEnded_; }

    // The history's items keep their exact Shift-JIS bytes as item data: a key loaded from
    // the file that has no exact Unicode form (a lone lead byte, 0x80, a duplicate code) is
    // shown as best it can be and still matched, searched and written back as itself.
    void AddHistoryItem(const std::string& sjis);
    std::string HistoryItem(int index) const;
    // The search command's step: the entry that equals `sjis` (whatever the case of its
    // ASCII letters) goes to the top keeping its own spelling, or `sjis` is added there.
    void PutFirstInHistory(const std::string& sjis);

    // The extension field's text as Shift-JIS: the bytes of the history entry the field
    // was set from while it still shows that entry, else the text converted. False when the
    // text holds a character that has no Shift-JIS form.
    bool ExtensionText(std::string& sjis) const;

  protected:
    void FormCreate() override;
    bool FormCloseQuery() override;

  private:
    // Shows the window again after a search, the focus on the control that had it when the
    // search started.
    void ComeBack(QWidget* focused);
    std::unique_ptr<Ui::TfrmStart> ui_;  // the stored layout

    search::ListingTotals RunSearch();
    void FillDriveComboBox();
    void CopyDrivesToList();
    void ConnectEvents();
    void ApplyFonts();
    void ResetExtensionText();
    void ShowHistoryItem(int index);

    // The entry the field was last set from: its text as shown and its bytes.
    struct FieldEntry {
        QString shown;
        std::string sjis;
    };
    std::optional<FieldEntry> fieldEntry_;
    bool runEnded_ = false;
};

extern TfrmStart* frmStart;
