// The help library "siftly.hlp": an HTML document shown in a help window
// of the program's own titled "Sifterly".
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QTextBrowser;
class QWidget;

namespace sifterly {

class HelpInstance {
public:
    // Finds "siftly.hlp" in the current directory, beside the executable,
    // then in the installed data directory (<prefix>/share/sifterly for a
    // program in <prefix>/bin); nullptr when it is nowhere.
    static std::unique_ptr<HelpInstance> create();
    // Finds "siftly.hlp" in the first of these directories that holds it
    // (tests keep the program's own places out of the search with it).
    static std::unique_ptr<HelpInstance> create(const QStringList& directories);
    explicit HelpInstance(QString path);
    ~HelpInstance();

    const QString& path() const { return path_; }
    // Shows the top of the document; false when it cannot be shown.
    bool showContents();
    // Shows the element with id `panel`; false when it cannot be shown.
    bool showPanel(int panel);
    // The help window, once shown (for tests).
    QTextBrowser* window() const;

private:
    bool show(const QString& anchor);

    QString path_;
    std::unique_ptr<QTextBrowser> window_;
};

// The program's help instance; nullptr when none could be created.
HelpInstance* helpInstance();
void setHelpInstance(std::unique_ptr<HelpInstance> instance);

} // namespace sifterly
