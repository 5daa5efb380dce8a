// The About box: the program's icon, name, version and a credit line, shown modally from
// the search window's Help menu.
#pragma once

#include "platform/qt/tform.h"
#include "ui_frmabout.h"

class TAboutBox : public platform::TForm, public Ui::TAboutBox {
    Q_OBJECT
  public:
    explicit TAboutBox(QWidget* parent = nullptr);
    ~TAboutBox() override;

    void OKButtonClick();
    void ProgramIconDblClick();

  protected:
    void FormShow() override;

  private:
    void ApplyFonts();
};

extern TAboutBox* AboutBox;
