// The stores "queries" and "actions" as files: bytes that are not UTF-8
// are kept as they are.
#include "desktop/moredialog.h"
#include "desktop/querydialog.h"
#include "desktop/resources/ids.h"
#include "desktop/support/currentdir.h"
#include "desktop/support/files.h"
#include "desktop/support/scriptedboxes.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace sifterly;
using test::fileBytes;
using test::putFile;

namespace {

const QString kQueries = QStringLiteral("queries");
const QString kActions = QStringLiteral("actions");

// One store through its window: open it, save an entry under a name, close
// it; what its file holds is what the test checks.
struct StoreWindow {
    virtual ~StoreWindow() = default;
    virtual void save(const QString& name) = 0;
    virtual void close() {}
};

class QueriesWindow : public StoreWindow {
public:
    QueriesWindow() {
        dialog_.setupWindow();
        dialog_.show();
    }
    void save(const QString& name) override {
        dialog_.control<QComboBox>(ids::kNameCombo)->setEditText(name);
        dialog_.control<QLineEdit>(ids::kTemplatesEdit)->setText(QStringLiteral("*.") + name);
        dialog_.control<QPushButton>(ids::kSaveButton)->click();
    }
    TQueryDialog& dialog() { return dialog_; }

private:
    TQueryDialog dialog_;
};

class ActionsWindow : public StoreWindow {
public:
    ActionsWindow() { dialog_.show(); }
    void save(const QString& name) override {
        dialog_.control<QComboBox>(ids::kActionNameCombo)->setEditText(name);
        dialog_.control<QLineEdit>(ids::kProgramEdit)->setText(QStringLiteral("/bin/") + name);
        dialog_.control<QPushButton>(ids::kSaveButton)->click();
    }
    void close() override { dialog_.done(QDialog::Rejected); }
    TMoreDialog& dialog() { return dialog_; }

private:
    TMoreDialog dialog_;
};

} // namespace

class StoreFileTest : public QObject {
    Q_OBJECT

private slots:
    // Each test has its own current and configuration directories; no
    // message box shows unless the test scripts it.
    void init() {
        dir_ = std::make_unique<test::TemporaryCurrentDir>();
        QVERIFY(dir_->isValid());
        qputenv("SIFTERLY_DRIVES", "C=" + QFile::encodeName(dir_->path()));
        boxes_ = std::make_unique<test::ScriptedBoxes>();
    }
    void cleanup() {
        boxes_.reset();
        dir_.reset();
    }

    // ------------------------------------------------------ bytes kept

    // Opening, choosing, saving unchanged and closing leave every byte of
    // a field that is not UTF-8 as it was.
    void queriesKeepBytesThatAreNotUtf8() {
        const QByteArray odd = "caf\xe9\n*.\xff\n\xfe\xfeSIZE > 0\n1\n";
        const QByteArray plain = "plain\n*.c\nSIZE > 1\n2\n";
        putFile(kQueries, odd + plain);
        QueriesWindow window; // shows the first entry

        window.dialog().control<QPushButton>(ids::kSaveButton)->click(); // unchanged
        QCOMPARE(fileBytes(kQueries), odd + plain);
        window.save(QStringLiteral("new"));
        const QByteArray added = "new\n*.new\n\xfe\xfeSIZE > 0\n1\n"; // the query shown, kept
        QCOMPARE(fileBytes(kQueries), added + odd + plain);
        window.dialog().control<QComboBox>(ids::kNameCombo)->setEditText(QStringLiteral("plain"));
        window.dialog().control<QPushButton>(ids::kDeleteButton)->click();
        QCOMPARE(fileBytes(kQueries), odd + added);
    }

    void actionsKeepBytesThatAreNotUtf8() {
        const QByteArray odd = "K\xf6ln\n/opt/\xff/run\n-x \xfe %f\n";
        const QByteArray plain = "plain\n/bin/cat\n%l\n";
        putFile(kActions, odd + plain);

        ActionsWindow().close();
        QCOMPARE(fileBytes(kActions), odd + plain);

        ActionsWindow saving; // shows the first action
        saving.dialog().control<QPushButton>(ids::kSaveButton)->click(); // unchanged
        saving.dialog().control<QComboBox>(ids::kActionNameCombo)->setEditText(QStringLiteral("plain"));
        saving.close();
        QCOMPARE(fileBytes(kActions), plain + odd);
    }

private:
    std::unique_ptr<test::TemporaryCurrentDir> dir_;
    std::unique_ptr<test::ScriptedBoxes> boxes_;
};

QTEST_MAIN(StoreFileTest)
#include "storefile_test.moc"
