// Reading and writing a whole file in one call, for checking the exact
// bytes that the program stored or giving it a file to read.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

namespace sifterly::test {

// The file's bytes; a marker no test expects when it cannot be read.
inline QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

inline void putFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace sifterly::test
