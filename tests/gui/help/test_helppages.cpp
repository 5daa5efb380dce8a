// The help pages as the viewer lays them out (a QTextBrowser, as in Qt Assistant, with the
// pages' style sheet), at the width of the page beside the viewer's contents pane when the
// viewer opens at its size: nothing wider than the page, no word broken, no text wrapping a
// few characters a line, and the names, keys and menu items of the tables' first columns
// (every column but the description) on one line.
#include <gtest/gtest.h>

#include <QDir>
#include <QRect>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QUrl>
#include <functional>

#include "platform/qt/helpengine.h"

namespace {

// Logical pixels of the viewer's window that are not the page: its contents pane (about 330
// pixels with its Japanese tab names), the page's frame and its scroll bar.
constexpr int kBesideThePage = 360;

// A line of more than one that holds fewer characters than this is text wrapping a few
// characters at a time.
constexpr int kFewest = 4;

bool Latin(QChar c) {
    return c.unicode() < 0x100 && c.isLetterOrNumber();
}

// Every block of the document, with whether it stands in a table cell that is not the last
// of its row (a name, a key, a menu item: text that must stay on one line).
void ForEachBlock(QTextDocument& doc, const std::function<void(const QTextBlock&, bool)>& f) {
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        bool nameCell = false;
        QTextCursor at(b);
        if (QTextTable* table = at.currentTable()) {
            const QTextTableCell cell = table->cellAt(at);
            nameCell = cell.column() + cell.columnSpan() < table->columns();
        }
        f(b, nameCell);
    }
}

class HelpPageTest : public testing::TestWithParam<const char*> {};

TEST_P(HelpPageTest, FitsTheViewersPageWithoutBreakingWords) {
    const int width = platform::HelpViewerRect(QRect(0, 0, 1024, 768)).width() - kBesideThePage;
    QTextBrowser browser;
    browser.setSearchPaths({QStringLiteral(RUMOXIT_HELP_SOURCE)});
    browser.setSource(QUrl::fromLocalFile(QDir(RUMOXIT_HELP_SOURCE).filePath(GetParam())));
    QTextDocument& doc = *browser.document();
    doc.setTextWidth(width);
    doc.adjustSize();
    doc.setTextWidth(width);
    ASSERT_GT(doc.characterCount(), 100) << "the page was not read";
    EXPECT_LE(doc.size().width(), width + 0.5) << "wider than the page";
    ForEachBlock(doc, [&](const QTextBlock& b, bool nameCell) {
        const QTextLayout* layout = b.layout();
        const QString text = b.text();
        // Kept on one line in any viewer's layout, not only in this one's.
        if (nameCell && !text.trimmed().isEmpty()) {
            EXPECT_TRUE(b.blockFormat().nonBreakableLines())
                << "a name cell may wrap: " << text.toStdString();
            EXPECT_EQ(layout->lineCount(), 1) << "a name cell wraps: " << text.toStdString();
        }
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int start = line.textStart();
            if (i > 0 && start > 0 && start < text.size()) {
                EXPECT_FALSE(Latin(text[start - 1]) && Latin(text[start]))
                    << "a word broken: " << text.toStdString();
            }
            if (i + 1 < layout->lineCount()) {
                EXPECT_GE(line.textLength(), kFewest)
                    << "a few characters a line: " << text.toStdString();
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Pages, HelpPageTest,
                         testing::Values("delete.html", "helponhelp.html", "history.html",
                                         "index.html", "pattern.html", "result.html",
                                         "search.html"),
                         [](const auto& info) {
                             QString name = QString::fromLatin1(info.param);
                             return name.left(name.indexOf('.')).toStdString();
                         });

}  // namespace
