// A fresh temporary directory made the current directory while it lives,
// so that the "queries", "actions" and list files a test writes are its own.
#pragma once

#include <QDir>
#include <QTemporaryDir>

namespace sifterly::test {

class TemporaryCurrentDir {
public:
    TemporaryCurrentDir() : previous_(QDir::currentPath()) {
        entered_ = dir_.isValid() && QDir::setCurrent(dir_.path());
    }
    ~TemporaryCurrentDir() { QDir::setCurrent(previous_); }
    TemporaryCurrentDir(const TemporaryCurrentDir&) = delete;
    TemporaryCurrentDir& operator=(const TemporaryCurrentDir&) = delete;

    bool isValid() const { return entered_; }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QString previous_;
    QTemporaryDir dir_;
    bool entered_ = false;
};

} // namespace sifterly::test
