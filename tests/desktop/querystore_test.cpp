// The "queries" file: exact bytes written, what a read makes of written and
// hand-edited files, the changes of Save and Delete, and a failed rewrite.
#include "desktop/stores/querystore.h"
#include "desktop/support/currentdir.h"
#include "desktop/support/files.h"
#include "support/filesizelimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <csignal>
#include <memory>

using sifterly::SavedQuery;
namespace querystore = sifterly::querystore;

// Data columns travel through QVariant, so Qt's meta-type system must know the vector type before
// addColumn() and QFETCH use it.
Q_DECLARE_METATYPE(std::vector<SavedQuery>)

using sifterly::test::fileBytes;
using sifterly::test::putFile;

namespace {

// A relative name: it resolves against the current directory, which init() has set up afresh for
// the running test.
const QString kFile = QStringLiteral("queries");

// One readable line per entry, so that a mismatch shows which field differs.
QByteArrayList describe(const std::vector<SavedQuery>& queries) {
    // The brackets make blanks at either end of a field visible, and an entry of empty fields with
    // mask 0 still shows up, as "[] [] [] 0".
    QByteArrayList lines;
    for (const SavedQuery& entry : queries)
        lines << "[" + entry.name + "] [" + entry.templates + "] [" + entry.query + "] " +
                     QByteArray::number(entry.driveMask);
    return lines;
}

// Writes the entries as one change of the store.
std::optional<sifterly::storefile::Problem> write(const std::vector<SavedQuery>& queries) {
    // The callback overwrites whatever entries it is handed, so the store ends up with exactly
    // `queries`. The local vector only serves the call and is dropped. An empty result means the
    // change was written.
    std::vector<SavedQuery> entries;
    return sifterly::storefile::change(kFile, querystore::kFormat, entries,
                                       [&](std::vector<SavedQuery>& stored) { stored = queries; });
}

std::vector<SavedQuery> read() {
    const auto loaded = sifterly::storefile::load(kFile, querystore::kFormat);
    // A problem is only logged here and whatever was read is still returned, so it is the caller's
    // comparison that has to fail the test.
    if (loaded.problem)
        qWarning("unexpected problem: %s", qPrintable(loaded.problem->reason));
    return loaded.entries;
}

} // namespace

class QueryStoreTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each data row too, so no row sees a file left by another.
    void init() {
        dir_ = std::make_unique<sifterly::test::TemporaryCurrentDir>();
        QVERIFY(dir_->isValid());
    }
    void cleanup() {
        // Dropped here rather than by the next assignment in init(), which would construct the new
        // directory object before destroying the old one.
        dir_.reset();
    }

    void writesWholeFieldsAndReadsThemBack_data() {
        QTest::addColumn<std::vector<SavedQuery>>("queries");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("no entry: zero bytes") << std::vector<SavedQuery>{} << QByteArray();
        // B stays ahead of A: entries are written as given, not sorted. The -1 shows that the mask
        // is written as a signed decimal.
        QTest::newRow("groups of four lines in store order")
            << std::vector<SavedQuery>{{"B", "*.c", "SIZE > 0", 21},
                                       {"A", "*.txt *.doc", "WDATE >= TODAY - 7", -1}}
            << QByteArray("B\n*.c\nSIZE > 0\n21\nA\n*.txt *.doc\nWDATE >= TODAY - 7\n-1\n");
        QTest::newRow("empty fields")
            << std::vector<SavedQuery>{{"", "", "", 0}} << QByteArray("\n\n\n0\n");
        QTest::newRow("leading and trailing blanks")
            << std::vector<SavedQuery>{{"  spaced ", " *.c", "  SIZE > 0 ", 1}}
            << QByteArray("  spaced \n *.c\n  SIZE > 0 \n1\n");
        // A hex escape swallows all hex digits after it; "l" is not one, so the literal needs no
        // split after \xb6.
        QTest::newRow("UTF-8 text")
            << std::vector<SavedQuery>{{"Fotos Köln", "*.jpg", "SIZE > 1000", 16777215}}
            << QByteArray("Fotos K\xc3\xb6ln\n*.jpg\nSIZE > 1000\n16777215\n");

        const QByteArray name(300, 'n'), templates(200, 't'), query(500, 'q');
        QTest::newRow("long fields stored whole")
            << std::vector<SavedQuery>{{name, templates, query, 5}}
            << name + '\n' + templates + '\n' + query + "\n5\n";
        // The query ends in a carriage return, yet two stand before its line feed. Reading takes
        // one carriage return before a line feed as part of the line end, so the extra one is what
        // brings "a\rb\r" back whole.
        QTest::newRow("bytes that are not UTF-8, and carriage returns, kept")
            << std::vector<SavedQuery>{{"caf\xe9", "*.\xff\xfe", "a\rb\r", 7}}
            << QByteArray("caf\xe9\n*.\xff\xfe\na\rb\r\r\n7\n");
    }
    void writesWholeFieldsAndReadsThemBack() {
        QFETCH(std::vector<SavedQuery>, queries);
        QFETCH(QByteArray, bytes);
        // The old content is itself a valid store (a name of 2000 x, two empty fields, mask 0),
        // since a file that does not read as one would not be rewritten.
        putFile(kFile, QByteArray(2000, 'x') + "\n\n\n0\n"); // a longer old store must not show through

        QVERIFY(!write(queries));

        QCOMPARE(fileBytes(kFile), bytes);
        QCOMPARE(describe(read()), describe(queries));
    }

    void lineBreaksInsideFieldsBecomeBlanks() {
        // Each byte of a break becomes one blank, so "\r\n" gives two. A line feed left in a field
        // would shift all lines after it within the groups of four.
        QVERIFY(!write({{"a\nb", "*.c\r\n*.h", "SIZE\n> 0", 1}}));

        QCOMPARE(fileBytes(kFile), QByteArray("a b\n*.c  *.h\nSIZE > 0\n1\n"));
    }

    // Files that do not read as a store say why (and are never rewritten);
    // what can be read of them still is.
    void readsHandEditedFiles_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::vector<SavedQuery>>("queries");
        QTest::addColumn<QString>("mismatch"); // empty: a store

        const std::vector<SavedQuery> justB{{"B", "*.c", "SIZE > 0", 21}};
        const QString notMask = QStringLiteral("it is not a store file (line 4 is not a drive mask)");
        QTest::newRow("empty file") << QByteArray() << std::vector<SavedQuery>{} << QString();
        QTest::newRow("CR LF line ends") << QByteArray("B\r\n*.c\r\nSIZE > 0\r\n21\r\n") << justB << QString();
        QTest::newRow("no line end after the last line")
            << QByteArray("B\n*.c\nSIZE > 0\n21") << justB << QString();
        // The line named is where the incomplete group starts, 5, not the last line of the file,
        // 6.
        QTest::newRow("incomplete last group dropped")
            << QByteArray("B\n*.c\nSIZE > 0\n21\nA\n*.txt\n") << justB
            << "it is not a store file (it ends inside a saved search, at line 5)";
        QTest::newRow("a name alone") << QByteArray("A\n") << std::vector<SavedQuery>{}
                                      << "it is not a store file (it ends inside a saved search, at line 1)";
        QTest::newRow("mask not a number")
            << QByteArray("B\n*.c\nSIZE > 0\nmany\n") << std::vector<SavedQuery>{{"B", "*.c", "SIZE > 0", 0}}
            << notMask;
        // The number must fill the line: 21 is not taken from "21 drives", and the mask becomes 0
        // while the other three fields are kept.
        QTest::newRow("mask followed by text")
            << QByteArray("B\n*.c\nSIZE > 0\n21 drives\n") << std::vector<SavedQuery>{{"B", "*.c", "SIZE > 0", 0}}
            << notMask;
        // 4294967296 is 2 to the 32nd, one more than 32 bits can hold; it gives mask 0 rather than
        // a wrapped or clamped value.
        QTest::newRow("mask out of range")
            << QByteArray("B\n*.c\nSIZE > 0\n4294967296\n") << std::vector<SavedQuery>{{"B", "*.c", "SIZE > 0", 0}}
            << notMask;
        QTest::newRow("group after a non-numeric mask still read")
            << QByteArray("B\n*.c\nSIZE > 0\n\nA\n*.txt\nSIZE < 9\n3\n")
            << std::vector<SavedQuery>{{"B", "*.c", "SIZE > 0", 0}, {"A", "*.txt", "SIZE < 9", 3}} << notMask;
    }
    void readsHandEditedFiles() {
        QFETCH(QByteArray, bytes);
        QFETCH(std::vector<SavedQuery>, queries);
        QFETCH(QString, mismatch);
        putFile(kFile, bytes);

        const auto loaded = sifterly::storefile::load(kFile, querystore::kFormat);
        const std::vector<SavedQuery>& readBack = loaded.entries;

        // Rows with an empty `mismatch` expect no problem at all; the entries are compared either
        // way.
        QCOMPARE(loaded.problem ? loaded.problem->reason : QString(), mismatch);
        QCOMPARE(describe(readBack), describe(queries));
        // Fields are pieces of the file's bytes; each still ends with a zero
        // byte, as code handing one on as a C string expects.
        for (const SavedQuery& entry : readBack)
            for (const QByteArray* field : {&entry.name, &entry.templates, &entry.query})
                QCOMPARE(field->constData()[field->size()], '\0');
    }

    void missingFileReadsAsNothing() {
        // Having no file yet is a normal state, not a problem to report.
        const auto loaded = sifterly::storefile::load(kFile, querystore::kFormat);
        QVERIFY(!loaded.problem);
        QVERIFY(loaded.entries.empty());
    }

    // Names match byte for byte; Delete moves the entry that took the
    // deleted one's place, or the new last one, to the top.
    void changesOfSaveAndDelete() {
        const SavedQuery a{"A", "*.a", "", 1}, b{"B", "*.b", "", 2}, c{"C", "*.c", "", 3};
        std::vector<SavedQuery> queries{b, a, c};
        // An entry with a known name is replaced and goes to the top: {B, A, C} becomes {new A, B,
        // C}.
        querystore::save(queries, {"A", "*.new", "", 9});
        QCOMPARE(describe(queries), describe({{"A", "*.new", "", 9}, b, c}));
        // "a" is not "A", so this adds a fourth entry instead of replacing one.
        querystore::save(queries, {"a", "", "", 0});
        QCOMPARE(queries.size(), std::size_t{4});

        std::vector<SavedQuery> deleted{b, a, c};
        querystore::remove(deleted, "B");
        QCOMPARE(describe(deleted), describe({a, c}));
        // C was last, so no entry takes its place and the new last one, A, is the one for the top.
        querystore::remove(deleted, "C");
        QCOMPARE(describe(deleted), describe({a}));
        // An unknown name changes neither the entries nor their order.
        querystore::remove(deleted, "Z");
        QCOMPARE(describe(deleted), describe({a}));
    }

    void failedWriteKeepsOldFileWhole() {
        const QByteArray old("A\n*.c\nSIZE > 0\n1\n");
        putFile(kFile, old);

        std::optional<sifterly::storefile::Problem> problem;
        {
            // The limit is confined to this block so that the checks below, and the test's own
            // output, run without it; `problem` is declared outside to outlive it.
            const FileSizeLimit tiny(1);
            problem = write({{"B", "*.txt", "SIZE < 100", 2}});
        }

        // Must come before the next line: QVERIFY leaves the function on failure, so an empty
        // optional is not dereferenced.
        QVERIFY(problem);
        QCOMPARE(problem->kind, sifterly::storefile::Problem::Kind::Unwritable);
        QCOMPARE(fileBytes(kFile), old);
        // Hidden entries are listed as well, so a leftover whose name starts with a dot would also
        // be noticed.
        QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{kFile}); // no temporary file left behind
    }

private:
    std::unique_ptr<sifterly::test::TemporaryCurrentDir> dir_;
};

// The store needs no widgets, so this main creates a QCoreApplication and the test runs without a
// display.
QTEST_GUILESS_MAIN(QueryStoreTest)
#include "querystore_test.moc"
