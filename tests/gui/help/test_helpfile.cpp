// The built help file: RUMOXIT.HLP and its rumoxit.qch, copied away from the build as an
// install would move them, open in Qt's help engine with the identifiers the program asks
// for, the topics, their contents entries and the keyword index.
//
// Once set up, Qt's help engine collects its contents and its keyword index in two threads
// of its own, which the first event loop to run starts. Qt 6.4 frees the engine's collection
// handler before it joins those threads, and the index thread reads the handler's file name
// when it begins: on a loaded machine an index thread that begins after the test is done
// reads freed memory and corrupts the heap. So an engine is deleted only once neither
// thread runs (CollectedEngine).
#include <gtest/gtest.h>

#include <QFile>
#include <QHelpContentModel>
#include <QHelpEngine>
#include <QHelpEngineCore>
#include <QHelpIndexModel>
#include <QHelpLink>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <functional>
#include <memory>

#include "tests/support/tempdir.h"

namespace {

constexpr char kNamespace[] = "jp.rumoxit.help";

QUrl Topic(const QString& file) {
    return QUrl(QStringLiteral("qthelp://jp.rumoxit.help/doc/") + file);
}

// Deletes a help engine once it has stopped collecting its contents and keyword index.
struct DeleteWhenCollected {
    void operator()(QHelpEngine* engine) const {
        const bool idle = QTest::qWaitFor(
            [engine] {
                return !engine->contentModel()->isCreatingContents() &&
                       !engine->indexModel()->isCreatingIndex();
            },
            30000);
        EXPECT_TRUE(idle) << "the help engine was still collecting";
        delete engine;
    }
};
using CollectedEngine = std::unique_ptr<QHelpEngine, DeleteWhenCollected>;

class HelpFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        for (const char* name : {"RUMOXIT.HLP", "rumoxit.qch"}) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(RUMOXIT_HELP_DIR "/") + name,
                                    QString::fromStdString(dir_ / name)))
                << name;
        }
        engine_.reset(new QHelpEngine(QString::fromStdString(dir_ / "RUMOXIT.HLP")));
        ASSERT_TRUE(engine_->setupData()) << engine_->error().toStdString();
    }

    QString Text(const QUrl& url) const { return QString::fromUtf8(engine_->fileData(url)); }

    QStringList Files(const QList<QHelpLink>& links) const {
        QStringList files;
        for (const QHelpLink& link : links) files << link.url.fileName();
        return files;
    }

    test_support::TempDir dir_;
    CollectedEngine engine_;
};

// The collection names its documentation by a path relative to itself.
TEST_F(HelpFileTest, DocumentationMovesWithTheCollection) {
    EXPECT_EQ(engine_->registeredDocumentations(), QStringList{kNamespace});
    EXPECT_EQ(engine_->documentationFileName(kNamespace),
              QString::fromStdString(dir_ / "rumoxit.qch"));
}

// The identifiers of the context numbers and of the topic on using help, and the pages the
// engine opens by URL.
TEST_F(HelpFileTest, IdentifiersAndUrlsLeadToTheirTopics) {
    const struct {
        const char* id;
        const char* file;
    } cases[] = {
        {"2000", "search.html"}, {"3000", "result.html"}, {"helponhelp", "helponhelp.html"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Files(engine_->documentsForIdentifier(c.id)), QStringList{c.file}) << c.id;
    }
    for (const char* file : {"index.html", "helponhelp.html"}) {
        EXPECT_TRUE(Text(Topic(file)).contains("</html>")) << file;
    }
}

// Each topic is there, in Japanese, and explains what it is about.
TEST_F(HelpFileTest, TopicsExplainTheProgram) {
    const struct {
        const char* file;
        QStringList phrases;
    } cases[] = {
        {"index.html", {"<title>Rumoxit ヘルプ 目次</title>", "同一ファイル名", "拡張子を指定"}},
        {"search.html",
         {"<title>検索ウィンドウ</title>", "検索するドライブ", ": [-ﾎﾞﾘｭｰﾑ ﾗﾍﾞﾙ なし-]", "検索条件",
          "検索を中止しました。", "検索条件にあったファイルは見つかりませんでした。"}},
        {"pattern.html",
         {"<title>拡張子のパターン</title>", "<b>*</b>", "<b>?</b>", "3 バイト",
          "拡張子の指定が間違ってます。"}},
        {"result.html",
         {"<title>結果ウィンドウ</title>", "Select Delete Files", "ページをまたいで"}},
        {"delete.html",
         {"<title>ファイルの削除</title>", "選択したファイルを削除してよろしいですか？", "ｷｬﾝｾﾙ",
          "個のファイルを削除し", "バイトの空き領域が得られました。", "削除を行いませんでした。"}},
        {"history.html", {"RUMOXIT.ini", "[Extensions]", "に書き込めません。"}},
        {"helponhelp.html", {"<title>ヘルプの使い方</title>", "F1", "目次", "索引"}},
    };
    for (const auto& c : cases) {
        const QString text = Text(Topic(c.file));
        EXPECT_TRUE(text.contains(R"(<meta charset="utf-8">)")) << c.file;
        for (const QString& phrase : c.phrases) {
            EXPECT_TRUE(text.contains(phrase)) << c.file << ": " << phrase.toStdString();
        }
    }
}

// Every topic has its place in the table of contents, under one root.
TEST_F(HelpFileTest, ContentsListEveryTopic) {
    QHelpContentModel* model = engine_->contentModel();
    QSignalSpy created(model, &QHelpContentModel::contentsCreated);
    model->createContents(QString());
    ASSERT_TRUE(created.wait(10000) || created.count() > 0);
    ASSERT_EQ(model->rowCount(), 1);

    QSet<QString> files;
    const std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            files.insert(model->contentItemAt(index)->url().fileName());
            walk(index);
        }
    };
    walk({});
    for (const char* file : {"index.html", "search.html", "pattern.html", "result.html",
                             "delete.html", "history.html", "helponhelp.html"}) {
        EXPECT_TRUE(files.contains(file)) << file;
    }
}

// The keyword index leads from the words a user looks for to the topics.
TEST_F(HelpFileTest, KeywordIndexLeadsToTheTopics) {
    const struct {
        const char* keyword;
        const char* file;
    } cases[] = {
        {"検索ウィンドウ", "search.html"},
        {"ドライブ", "search.html"},
        {"同一ファイル名", "search.html"},
        {"ワイルドカード", "pattern.html"},
        {"3 バイトの制限", "pattern.html"},
        {"結果ウィンドウ", "result.html"},
        {"選択", "result.html"},
        {"削除", "delete.html"},
        {"RUMOXIT.ini", "history.html"},
        {"ヘルプの使い方", "helponhelp.html"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Files(engine_->documentsForKeyword(QString::fromUtf8(c.keyword))),
                  QStringList{c.file})
            << c.keyword;
    }
}

}  // namespace
