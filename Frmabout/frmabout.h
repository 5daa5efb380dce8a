// The About box: the program's icon, name, version and a credit line, shown modally from
// the search window's Help menu.
#pragma once

#include <memory>

#include "platform/qt/tform.h"

namespace Ui {
class TAboutBox;
}  // namespace Ui

class TAboutBox : public platform::TForm {
    Q_OBJECT
  public:
    explicit TAboutBox(QWidget* parent = nullptr);
    ~TAboutBox() override;

    // The controls of the stored layout, for the tests and benchmarks that drive the window.
    Ui::TAboutBox& UiForTesting() { return *ui_; }

    void OKButtonClick();
    void ProgramIconDblClick();

  protected:
    void FormShow() override;

  private:
    std::unique_ptr<Ui::TAboutBox> ui_;  // the stored layout
    void ApplyFonts();
};

extern TAboutBox* AboutBox;
