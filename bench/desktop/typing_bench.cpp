// Times searching as you type in the desktop program's main dialog, from a
// key to the rows, and prints the figures as one JSON object on stdout:
//
//   typing_bench DIR ROUNDS TEMPLATES QUERY files|query
//
// DIR becomes drive C:, which must have a usable index (XDG_CACHE_HOME says
// where). Each round fills the form with TEMPLATES and QUERY short of the
// last character of the field named last (no search), lets the window
// settle, then types that character as a key press. Measured from the key:
// the first rows in the list, and the search ended with every row in it;
// the typing pause is part of both, as the user waits for it too. Runs on
// the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "desktop/querydialog.h"
#include "desktop/resources/ids.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using sifterly::TQueryDialog;
namespace ids = sifterly::ids;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSettleMs = 100; // between rounds: the last search's notices are handled

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Keystroke {
    double firstMs = 0;
    double completeMs = 0;
};

// One round: the key typed into `field`, then polled every millisecond
// until the search it started has ended.
Keystroke timeKeystroke(TQueryDialog& dialog, QLineEdit& field, QChar key) {
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    bool started = false;
    Keystroke round{-1, -1};
    const auto reset = QObject::connect(&dialog.pane().results(), &QAbstractItemModel::modelReset, &loop,
                                        [&] { started = true; });
    Clock::time_point start;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!started)
            return;
        if (round.firstMs < 0 && dialog.pane().results().rowCount() > 0)
            round.firstMs = msSince(start);
        if (dialog.searching())
            return;
        round.completeMs = msSince(start);
        if (round.firstMs < 0)
            round.firstMs = round.completeMs;
        loop.quit();
    });
    QTimer::singleShot(kSettleMs, &loop, [&] {
        start = Clock::now();
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(key));
        QApplication::sendEvent(&field, &press);
        poll.start(1);
    });
    loop.exec();
    QObject::disconnect(reset);
    return round;
}

QJsonArray toJson(const std::vector<double>& values) {
    QJsonArray array;
    for (const double value : values)
        array.append(value);
    return array;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6 || std::atoi(argv[2]) < 1 || (std::strcmp(argv[5], "files") != 0 && std::strcmp(argv[5], "query") != 0)) {
        std::fprintf(stderr, "usage: typing_bench DIR ROUNDS TEMPLATES QUERY files|query\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir workDir; // no saved queries: the form holds only what is filled in
    if (!workDir.isValid() || !QDir::setCurrent(workDir.path()))
        return 2;
    qputenv("SIFTERLY_DRIVES", QByteArray("C=") + argv[1]);

    TQueryDialog dialog;
    dialog.setupWindow();
    dialog.control<QCheckBox>(ids::kFirstDriveBox)->setChecked(true);
    dialog.show();
    QLineEdit* templates = dialog.control<QLineEdit>(ids::kTemplatesEdit);
    QLineEdit* query = dialog.control<QLineEdit>(ids::kQueryEdit);
    QLineEdit* typed = std::strcmp(argv[5], "files") == 0 ? templates : query;
    std::vector<double> first, complete;
    for (int round = 0; round < std::atoi(argv[2]); ++round) {
        templates->setText(QString::fromLocal8Bit(argv[3]));
        query->setText(QString::fromLocal8Bit(argv[4]));
        const QString whole = typed->text();
        typed->setText(whole.chopped(1));
        typed->setFocus();
        const Keystroke keystroke = timeKeystroke(dialog, *typed, whole.back());
        first.push_back(keystroke.firstMs);
        complete.push_back(keystroke.completeMs);
    }

    const QJsonObject figures{
        {"entries", dialog.pane().results().rowCount()},
        {"first_ms", toJson(first)},
        {"complete_ms", toJson(complete)},
        {"source_line", dialog.control<QLabel>(ids::kSourceLine)->text()},
    };
    std::fputs(QJsonDocument(figures).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
