// File lists through the main dialog: Save as writes the selected paths'
// exact bytes, one a line; Open replaces the results list by a list file's
// lines. The file dialogs and boxes are answered from a script.
#include "desktop/querydialog.h"

#include "desktop/filecommands/filelists.h"
#include "desktop/resources/ids.h"
#include "desktop/support/currentdir.h"
#include "desktop/support/files.h"
#include "desktop/support/listed.h"
#include "desktop/support/scriptedboxes.h"
#include "support/filesizelimit.h"
#include "support/syscall_trace.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>

using namespace sifterly;

using sifterly::test::fileBytes;
using sifterly::test::putFile;

namespace {

constexpr auto kNoLimit = std::numeric_limits<std::size_t>::max();
const QString kNoneSelected = QStringLiteral("           0.000 Kbytes in 0 selected file(s)");

std::vector<int> selectedRows(const TQueryDialog& dialog) { return dialog.pane().selectionSnapshot(kNoLimit); }

QString labelText(const TQueryDialog& dialog, int id) { return dialog.control<QLabel>(id)->text(); }

// Entries with sizes 1, 2, 3, ... so that a loaded list (sizes 0) is told
// apart from the one that was saved.
void fillList(TQueryDialog& dialog, const QByteArrayList& paths) {
    std::vector<FoundFile> files;
    for (const QByteArray& path : paths)
        files.push_back({path, static_cast<std::int64_t>(files.size()) + 1});
    dialog.pane().results().append(std::move(files));
}

void selectRows(TQueryDialog& dialog, const std::vector<int>& rows) {
    dialog.pane().selectEntries(rows);
}

QByteArrayList numberedPaths(int count) {
    QByteArrayList paths;
    for (int i = 0; i < count; ++i)
        paths << "/data/file" + QByteArray::number(i) + ".txt";
    return paths;
}

QByteArray asLines(const QByteArrayList& paths) {
    QByteArray bytes;
    for (const QByteArray& path : paths)
        bytes += path + '\n';
    return bytes;
}

} // namespace

using sifterly::test::listedPaths;
using sifterly::test::listedSizes;

class FileListsTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        dir_ = std::make_unique<sifterly::test::TemporaryCurrentDir>(); // no saved queries
        QVERIFY(dir_->isValid());
        qputenv("SIFTERLY_DRIVES", "C=" + QFile::encodeName(dir_->path()));
        dialog_ = std::make_unique<TQueryDialog>();
        dialog_->setupWindow();
        dialog_->show();
        boxes_ = std::make_unique<test::ScriptedBoxes>();
    }
    void cleanup() {
        boxes_.reset();
        dialog_.reset();
        dir_.reset();
    }

    // Rows selected out of order, and a longer old file that must not show
    // through.
    void saveAsWritesTheSelectedEntriesInListOrder() {
        const QByteArrayList paths = numberedPaths(10);
        fillList(*dialog_, paths);
        selectRows(*dialog_, {7, 2, 4});
        putFile(path("out.lst"), QByteArray(2000, 'x'));
        boxes_->choose(path("out.lst"));

        QVERIFY(dialog_->dispatch(ids::kSaveListAs));

        QCOMPARE(fileBytes(path("out.lst")), asLines({paths[2], paths[4], paths[7]}));
        QCOMPARE(boxes_->fileDialogs.size(), std::size_t{1});
        const ui::FileDialogRequest& request = boxes_->fileDialogs[0];
        QCOMPARE(request.mode, ui::FileDialogRequest::Mode::Save);
        QCOMPARE(request.owner, static_cast<QWidget*>(dialog_.get()));
        QCOMPARE(request.filter, QStringLiteral("File list(*.lst)|*.lst|All files (*)|*|"));
        QCOMPARE(request.defaultExtension, QStringLiteral("lst"));
        QCOMPARE(request.fileName, QString());
        QVERIFY(boxes_->shown.empty());
        QCOMPARE(selectedRows(*dialog_), (std::vector<int>{2, 4, 7}));
    }

    // The writer behind actions' list files too: no cap on the count, and
    // an empty file without a selection.
    void writeListTakesEverySelectedEntry() {
        const QByteArrayList paths = numberedPaths(40000);
        fillList(*dialog_, paths);
        dialog_->dispatch(ids::kSelectAll);

        QVERIFY(filecommands::writeList(dialog_->pane(), path("all.lst")));
        QCOMPARE(fileBytes(path("all.lst")), asLines(paths));

        dialog_->dispatch(ids::kSelectAll); // unselects all
        QVERIFY(filecommands::writeList(dialog_->pane(), path("all.lst")));
        QCOMPARE(fileBytes(path("all.lst")), QByteArray());
    }

    // A file written safely is on the disk under its name only once its
    // directory is synced after the rename (or link) that named it. The
    // write runs in a traced child process, over an old file and anew.
    void writeListSyncsTheDirectoryAfterNamingTheFile() {
        fillList(*dialog_, numberedPaths(3));
        dialog_->dispatch(ids::kSelectAll);
        const std::string directory = std::filesystem::canonical(QFile::encodeName(dir_->path()).toStdString());
        for (const char* what : {"anew", "over the old file"}) {
            const QString name = path("out.lst");
            const SyscallTrace trace = traceSyscalls([&] { return filecommands::writeList(dialog_->pane(), name) ? 0 : 1; });
            QCOMPARE(trace.exitStatus, 0);
            QVERIFY2(syncedAfterNaming(trace, directory), what);
            QCOMPARE(fileBytes(name), asLines(numberedPaths(3)));
        }
    }

    // Names that are no text, or hold blanks, Ctrl-Z, CR or non-ASCII
    // letters come back byte for byte; the loaded list has nothing selected,
    // sizes 0 and totals to match.
    void savedListOpensAsTheSameEntries() {
        const QByteArrayList paths{"/t/bad\xff\xfe.txt",  "/t/not chosen", " /t/ two  blanks .txt ", "/t/ctrl\x1az",
                                   "/t/mid\rcr",          "/t/K\xc3\xb6ln/x", "/t/" + QByteArray(300, 'n')};
        fillList(*dialog_, paths);
        selectRows(*dialog_, {0, 2, 3, 4, 5, 6});
        boxes_->choose(path("round.lst"));
        boxes_->choose(path("round.lst"));

        dialog_->dispatch(ids::kSaveListAs);
        dialog_->dispatch(ids::kOpenList);

        QByteArrayList saved = paths;
        saved.removeAt(1);
        QCOMPARE(listedPaths(*dialog_), saved);
        QCOMPARE(listedSizes(*dialog_), QList<qint64>(saved.size(), 0));
        QVERIFY(selectedRows(*dialog_).empty());
        QVERIFY(dialog_->control<QPushButton>(ids::kSelectAllButton)->isEnabled());
        QCOMPARE(labelText(*dialog_, ids::kTotalsLine), QStringLiteral("           0.000 Kbytes in 6 file(s)"));
        QCOMPARE(labelText(*dialog_, ids::kSelectedLine), kNoneSelected);
        QCOMPARE(boxes_->fileDialogs[1].mode, ui::FileDialogRequest::Mode::Open);
        QVERIFY(boxes_->shown.empty());
    }

    void openReadsListFiles_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArrayList>("entries");

        QTest::newRow("LF line ends") << QByteArray("/a\n/b\n") << QByteArrayList{"/a", "/b"};
        QTest::newRow("CR LF line ends") << QByteArray("/a\r\n/b\r\n") << QByteArrayList{"/a", "/b"};
        QTest::newRow("last line without line end") << QByteArray("/a\n/b") << QByteArrayList{"/a", "/b"};
        QTest::newRow("empty lines are empty entries") << QByteArray("/a\n\n\r\n/b\n") << QByteArrayList{"/a", "", "", "/b"};
        QTest::newRow("empty file") << QByteArray() << QByteArrayList{};
        QTest::newRow("Ctrl-Z is part of a name") << QByteArray("/a\x1a\n/b\n") << QByteArrayList{"/a\x1a", "/b"};
        for (const int length : {300, 100000}) {
            const QByteArray line(length, 'x');
            QTest::addRow("a line of %d characters is one entry", length)
                << line + "\n/b\n" << QByteArrayList{line, "/b"};
        }
    }
    // The list had entries, one selected: all are replaced.
    void openReadsListFiles() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArrayList, entries);
        fillList(*dialog_, numberedPaths(3));
        selectRows(*dialog_, {1});
        putFile(path("in.lst"), bytes);
        boxes_->choose(path("in.lst"));

        dialog_->dispatch(ids::kOpenList);

        QCOMPARE(listedPaths(*dialog_), entries);
        QVERIFY(selectedRows(*dialog_).empty());
        QCOMPARE(dialog_->control<QPushButton>(ids::kSelectAllButton)->isEnabled(), !entries.empty());
        QCOMPARE(labelText(*dialog_, ids::kSelectedLine), kNoneSelected);
    }

    // No Linux path holds a NUL: a line with one is no entry (Delete would
    // remove the file named by the part before it), and a box counts them.
    void openPassesOverLinesHoldingANul() {
        putFile(path("keep"), "kept");
        const QByteArray keep = QFile::encodeName(path("keep"));
        putFile(path("nul.lst"), keep + QByteArray("\0.old\n/d/other\n\0\n", 17));
        boxes_->choose(path("nul.lst"));
        boxes_->answer(ui::MessageAnswer::Ok);

        dialog_->dispatch(ids::kOpenList);

        QCOMPARE(listedPaths(*dialog_), QByteArrayList{"/d/other"});
        QCOMPARE(boxes_->shown.size(), std::size_t{1});
        QCOMPARE(boxes_->shown[0].text,
                 "Passed over 2 line(s) of " + path("nul.lst") + ": a line holding a NUL byte names no file.");
        QCOMPARE(boxes_->shown[0].icon, ui::MessageIcon::Warning);

        dialog_->dispatch(ids::kSelectAll);
        boxes_->answer(ui::MessageAnswer::Yes);
        boxes_->answer(ui::MessageAnswer::Yes); // "/d/other" cannot be deleted: go on
        dialog_->dispatch(ids::kDelete);
        QVERIFY(QFile::exists(path("keep")));
    }

    // Save as and Open both add ".lst" to a chosen name without a dot; a dot
    // in a directory's name does not count.
    void defaultExtension_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");

        QTest::newRow("name without extension") << "mylist" << "mylist.lst";
        QTest::newRow("in a directory with a dot") << "v1.2/mylist" << "v1.2/mylist.lst";
        QTest::newRow("name with an extension") << "mylist.txt" << "mylist.txt";
    }
    void defaultExtension() {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        QVERIFY(QDir(dir_->path()).mkdir("v1.2"));
        fillList(*dialog_, {"/a"});
        selectRows(*dialog_, {0});
        boxes_->choose(path(chosen));
        boxes_->choose(path(chosen));

        dialog_->dispatch(ids::kSaveListAs);
        QCOMPARE(fileBytes(path(written)), QByteArray("/a\n"));
        QCOMPARE(QFile::exists(path(chosen)), chosen == written);

        dialog_->pane().results().clear();
        dialog_->dispatch(ids::kOpenList);
        QCOMPARE(listedPaths(*dialog_), QByteArrayList{"/a"});
    }

    // Open takes an existing file by the name typed, dot or none; the
    // extension is added only when no such file exists.
    void openTakesAnExistingNameAsTyped_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QByteArrayList>("listed");

        QTest::newRow("only the bare name exists") << QStringList{"plain"} << "plain" << QByteArrayList{"/plain"};
        QTest::newRow("both exist: the name as typed")
            << QStringList{"plain", "plain.lst"} << "plain" << QByteArrayList{"/plain"};
        QTest::newRow("only the name with .lst exists")
            << QStringList{"plain.lst"} << "plain" << QByteArrayList{"/plain.lst"};
    }
    void openTakesAnExistingNameAsTyped() {
        QFETCH(QStringList, files);
        QFETCH(QString, chosen);
        // Each file lists its own name, so the entry tells which was read.
        for (const QString& file : files)
            putFile(path(file), '/' + file.toUtf8() + '\n');
        boxes_->choose(path(chosen));
        dialog_->dispatch(ids::kOpenList);
        QTEST(listedPaths(*dialog_), "listed");
    }

    // Without a word (no box is scripted: one would fail the test).
    void openOfAnUnreadableFileChangesNothing_data() {
        QTest::addColumn<QString>("chosen");
        QTest::newRow("missing file") << "missing.lst";
        QTest::newRow("a directory") << "dir.lst";
    }
    void openOfAnUnreadableFileChangesNothing() {
        QFETCH(QString, chosen);
        QVERIFY(QDir(dir_->path()).mkdir("dir.lst"));
        const QByteArrayList paths = numberedPaths(3);
        fillList(*dialog_, paths);
        selectRows(*dialog_, {2});
        boxes_->choose(path(chosen));

        dialog_->dispatch(ids::kOpenList);

        QCOMPARE(listedPaths(*dialog_), paths);
        QCOMPARE(listedSizes(*dialog_), (QList<qint64>{1, 2, 3}));
        QCOMPARE(selectedRows(*dialog_), std::vector<int>{2});
        QVERIFY(boxes_->shown.empty());
    }

    void failedSaveAsKeepsTheOldFileAndSaysSo_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("writesFail"); // else the directory is missing

        QTest::newRow("write fails") << "old.lst" << true;
        QTest::newRow("directory missing") << "missing/old.lst" << false;
    }
    void failedSaveAsKeepsTheOldFileAndSaysSo() {
        QFETCH(QString, chosen);
        QFETCH(bool, writesFail);
        const QByteArray old("/old/entry\n");
        putFile(path("old.lst"), old);
        fillList(*dialog_, numberedPaths(3));
        selectRows(*dialog_, {0, 1});
        boxes_->choose(path(chosen));
        boxes_->answer(ui::MessageAnswer::Ok);

        {
            std::optional<FileSizeLimit> limit;
            if (writesFail)
                limit.emplace(1);
            dialog_->dispatch(ids::kSaveListAs);
        }

        QCOMPARE(boxes_->shown.size(), std::size_t{1});
        const ui::MessageRequest& box = boxes_->shown[0];
        QCOMPARE(box.text, "Can not write file " + path(chosen));
        QCOMPARE(box.title, QStringLiteral("Error!"));
        QCOMPARE(box.icon, ui::MessageIcon::Error);
        QCOMPARE(box.buttons, ui::MessageButtons::Ok);
        QCOMPARE(box.owner, static_cast<QWidget*>(dialog_.get()));
        QCOMPARE(fileBytes(path("old.lst")), old);
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.lst"}); // no temporary file left
    }

    void cancelledDialogsChangeNothing() {
        const QByteArrayList paths = numberedPaths(3);
        fillList(*dialog_, paths);
        selectRows(*dialog_, {0});
        boxes_->choose(std::nullopt);
        boxes_->choose(std::nullopt);

        dialog_->dispatch(ids::kSaveListAs);
        dialog_->dispatch(ids::kOpenList);

        QCOMPARE(boxes_->fileDialogs.size(), std::size_t{2});
        QCOMPARE(listedPaths(*dialog_), paths);
        QCOMPARE(selectedRows(*dialog_), std::vector<int>{0});
        QVERIFY(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(boxes_->shown.empty());
    }

private:
    QString path(const QString& name) const { return dir_->filePath(name); }

    std::unique_ptr<sifterly::test::TemporaryCurrentDir> dir_;
    std::unique_ptr<TQueryDialog> dialog_;
    std::unique_ptr<test::ScriptedBoxes> boxes_;
};

QTEST_MAIN(FileListsTest)
#include "filelists_test.moc"
