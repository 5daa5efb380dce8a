// The result window: the files of one search, a page at a time, with the user's marks and
// the delete command. Shown modally by the search command while the found-file list
// exists; it reads the nodes in place and writes only their Mark.
#pragma once

#include <QRect>
#include <Qt>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/tform.h"
#include "search/filelist.h"
#include "search/formats.h"

// Number of list lines shown at once; computed by the layout step.
extern int16_t PageRows;

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

namespace Ui {
class TfrmFlist;
}  // namespace Ui

class TfrmFlist : public platform::TForm {
    Q_OBJECT
  public:
    explicit TfrmFlist(QWidget* parent = nullptr);
    ~TfrmFlist() override;

    // The controls of the stored layout, for the tests and benchmarks that drive the window.
    Ui::TfrmFlist& UiForTesting() { return *ui_; }

    // Number of data nodes of the found-file list; set by ShowResults.
    int32_t FileCount = 0;

    // The one entry of the search command, with the totals of its listing (all zero when
    // it was aborted): empties the list, sets FileCount and takes the memory of the node
    // index now, so that running out of it happens here rather than inside the window's
    // show. When there are files, then writes the totals into lblFNum and lblFSize, zero
    // into lblNum and lblSize, and shows the window maximised and modally until it closes.
    // False, with FileCount 0 and the window hidden, when the memory could not be had.
    bool ShowResults(const search::ListingTotals& totals);

    void ScrollBar1Change();   // page refill
    void ListBox1Click();      // selection copy-back, then CountSelect
    void CountSelect();        // the marked files' count and bytes into lblNum and lblSize
    void SpeedButton1Click();  // delete the marked files (deletion.cpp)
    void SpeedButton2Click();  // cancel: close

    // The list font's character height in pixels: the row pitch of ListBox1.
    int RowHeight() const;

    // The marked files' count and byte total as CountSelect shows them.
    double MarkedCount() const { return markedCount_; }
    double MarkedBytes() const { return markedBytes_; }

  protected:
    void FormShow() override;
    void FormResize() override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // The list's movement keys, its wheel and Shift+click, which reach past the page shown
    // through the scroll bar (listkeys.cpp).
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::unique_ptr<Ui::TfrmFlist> ui_;  // the stored layout
    void ReserveIndex();
    void BuildIndex();
    bool IndexInStretches();
    void FillToScreen();
    QRect WantedClient();
    void WorkAreaChanged();
    search::TFileNode* const* PageBegin(std::size_t* rows) const;
    bool ListKey(const QKeyEvent& key);
    bool ListWheel(QWheelEvent* wheel);
    bool ListMouse(const QMouseEvent& mouse);
    int32_t FocusFile() const;
    int32_t KeyTarget(int key) const;
    void GoToFile(int32_t file, Qt::KeyboardModifiers modifiers);
    void ShowFileOnPage(int32_t file);
    void ExtendTo(int32_t file, bool keepOthers);
    void SetPageSelection(const std::vector<bool>& selected);
    void SetMark(int32_t file, bool marked);

    // The data nodes in list order, taken when the window is shown: the page refill and
    // the copy-back reach file number p at nodes_[p - 1] instead of walking from the head.
    std::vector<search::TFileNode*> nodes_;
    // Running count and byte total of the marked nodes, kept by the copy-back from each
    // node's old and new Mark; always equal to a full recount of the list.
    double markedCount_ = 0.0;
    double markedBytes_ = 0.0;
    bool refilling_ = false;
    // The file a Shift range starts at (0: the focus file), and the files the last Shift
    // range covered: the next one replaces it, on every page.
    int32_t anchor_ = 0;
    int32_t rangeFirst_ = 0;
    int32_t rangeLast_ = -1;
    bool shiftPressed_ = false;         // a Shift+click is down: its drag and release are ours
    QRect requestedClient_;             // the client area last asked for by the layout step
    bool maximisedToWorkArea_ = false;  // shown maximised: the work area is not known
};

extern TfrmFlist* frmFlist;

// Finishes or undoes the deletions that a delete command cut short left behind (a crash, a
// kill, a file system gone read-only), and tells the user of any file that could not go back
// under its own name. Run once the search window is shown.
void FinishInterruptedDeletions();
