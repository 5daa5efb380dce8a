// The controls of the program's four windows, for the window tests: each window's stored
// layout, reached through the window's global instance (which must exist).
#pragma once

#include "Fdlg/fdlg.h"
#include "Flist/flist.h"
#include "Frmabout/frmabout.h"
#include "Frmmain/frmmain.h"
#include "ui_fdlg.h"
#include "ui_flist.h"
#include "ui_frmabout.h"
#include "ui_frmmain.h"

namespace test_support {

inline Ui::TfrmStart& StartUi() {
    return frmStart->UiForTesting();
}
inline Ui::TfrmFlist& ResultUi() {
    return frmFlist->UiForTesting();
}
inline Ui::TfrmDlg& DialogUi() {
    return frmDlg->UiForTesting();
}
inline Ui::TAboutBox& AboutUi() {
    return AboutBox->UiForTesting();
}

}  // namespace test_support
