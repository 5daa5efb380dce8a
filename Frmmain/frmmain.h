// The search window: the program's main window. The user picks drives and conditions here
// and starts the search command; closing it ends the program.
#pragma once

#include <memory>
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

  protected:
    void FormCreate() override;
    bool FormCloseQuery() override;

  private:
    std::unique_ptr<Ui::TfrmStart> ui_;  // the stored layout

    search::ListingTotals RunSearch();
    void FillDriveComboBox();
    void CopyDrivesToList();
    void ConnectEvents();
    void ApplyFonts();
    void ResetExtensionText();
};

extern TfrmStart* frmStart;
