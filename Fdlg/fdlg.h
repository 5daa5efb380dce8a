// The search progress dialog: names the drive being searched, animates a face once a
// second and offers Abort, which sets search::SearchAborted. Modeless; shown and hidden by
// the search command. Its timer runs from creation on, also while the dialog is hidden.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "platform/qt/tform.h"
#include "platform/qt/ttimer.h"

namespace Ui {
class TfrmDlg;
}  // namespace Ui

class TfrmDlg : public platform::TForm {
    Q_OBJECT
  public:
    explicit TfrmDlg(QWidget* parent = nullptr);
    ~TfrmDlg() override;

    // The controls of the stored layout, for the tests and benchmarks that drive the window.
    Ui::TfrmDlg& UiForTesting() { return *ui_; }

    platform::TTimer Timer1;
    // Which face the next tick shows: 1 the neutral face, 0 the smiling face.
    int16_t AnimPhase = 0;

    void Timer1Timer();
    void Image1DblClick();
    void BitBtn1Click();

    // The caption of BitBtn1 as the program holds it, with both access characters.
    QString BitBtn1Caption() const { return caption_; }

    // Sets Label1's caption; the label's width follows the text.
    void SetLabel1Caption(const QString& text);

  protected:
    void FormShow() override;
    bool FormCloseQuery() override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    std::unique_ptr<Ui::TfrmDlg> ui_;  // the stored layout
    QString caption_;
};

// A caption with two access characters for one control ("中止(&A&ﾁ)": an "&", a
// character, an "&", a half-width katakana) as drawn on this platform: both characters
// stay, the chosen one is the underlined access character -- the Latin one when `latin`,
// else the kana. Any other caption is returned unchanged.
QString DualAccessDisplay(const QString& caption, bool latin);

// Whether a key event is Alt with the key that carries the Latin letter `latin` ('A'..'Z'),
// judged by the key, not the character it types: Qt's key code, or the X11 key code of
// that key on a PC keyboard, so that a kana or non-Latin layout still matches.
bool IsAltAccessKey(const QKeyEvent& event, char latin);

extern TfrmDlg* frmDlg;
