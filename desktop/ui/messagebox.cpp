#include "desktop/ui/messagebox.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

namespace sifterly::ui {

namespace {

std::function<MessageAnswer(const MessageRequest&)> messageResponder;
std::function<std::optional<QString>(const FileDialogRequest&)> fileDialogResponder;

struct ButtonSet {
    MessageButtons buttons;
    QMessageBox::StandardButtons shown;
    QMessageBox::StandardButton escape; // what Esc and closing the box stand for
};

const ButtonSet kButtonSets[] = {
    {MessageButtons::Ok, QMessageBox::Ok, QMessageBox::Ok},
    {MessageButtons::OkCancel, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel},
    {MessageButtons::YesNo, QMessageBox::Yes | QMessageBox::No, QMessageBox::No},
    {MessageButtons::YesNoCancel, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
     QMessageBox::Cancel},
    {MessageButtons::RetryCancel, QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel},
};

const ButtonSet& buttonSet(MessageButtons buttons) {
    for (const ButtonSet& set : kButtonSets)
        if (set.buttons == buttons)
            return set;
    Q_UNREACHABLE();
}

QMessageBox::Icon qtIcon(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::None:
        return QMessageBox::NoIcon;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Question:
        return QMessageBox::Question;
    case MessageIcon::Information:
        return QMessageBox::Information;
    }
    Q_UNREACHABLE();
}

MessageAnswer answerFor(QMessageBox::StandardButton button) {
    switch (button) {
    case QMessageBox::Ok:
        return MessageAnswer::Ok;
    case QMessageBox::Yes:
        return MessageAnswer::Yes;
    case QMessageBox::No:
        return MessageAnswer::No;
    case QMessageBox::Retry:
        return MessageAnswer::Retry;
    default:
        return MessageAnswer::Cancel;
    }
}

// "File list(*.lst)|*.lst|" holds pairs of description and pattern; Qt
// wants "description (pattern)" entries joined by ";;". A description
// that already ends in its pattern is taken as it is.
QString qtFilter(const QString& filter) {
    const QStringList parts = filter.split('|');
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        const QString pattern = '(' + parts[i + 1] + ')';
        entries << (description.endsWith(pattern) ? description : description + ' ' + pattern);
    }
    return entries.join(";;");
}

// Qt's file dialog, which when opening with a default extension takes the
// name as typed when that file exists and the name with the extension only
// otherwise. Qt's own default suffix is added to every name without a dot
// before the file is looked for, so a file named without one could never
// be opened.
class FileChooser : public QFileDialog {
public:
    // `extension` is tried when opening; empty for saving.
    FileChooser(QWidget* owner, const QString& title, const QString& filter, const QString& extension)
        : QFileDialog(owner, title, QString(), filter), extension_(extension) {}

    void accept() override {
        const QStringList chosen = selectedFiles();
        if (!extension_.isEmpty() && chosen.size() == 1 && !QFileInfo::exists(chosen[0]) &&
            !QFileInfo(chosen[0]).fileName().contains('.')) {
            const QString withExtension = chosen[0] + '.' + extension_;
            if (QFileInfo::exists(withExtension))
                selectFile(withExtension);
        }
        QFileDialog::accept();
    }

private:
    QString extension_;
};

} // namespace

MessageAnswer messageBox(const MessageRequest& request) {
    if (messageResponder)
        return messageResponder(request);
    const ButtonSet& buttons = buttonSet(request.buttons);
    QMessageBox box(qtIcon(request.icon), request.title, request.text, buttons.shown, request.owner);
    box.setWindowModality(Qt::ApplicationModal);
    box.setEscapeButton(buttons.escape);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    return answerFor(clicked ? box.standardButton(clicked) : buttons.escape);
}

std::optional<QString> fileDialog(const FileDialogRequest& request) {
    if (fileDialogResponder)
        return fileDialogResponder(request);
    const bool save = request.mode == FileDialogRequest::Mode::Save;
    FileChooser dialog(request.owner, request.title, qtFilter(request.filter), save ? QString() : request.defaultExtension);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (save)
        dialog.setDefaultSuffix(request.defaultExtension);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedFiles().value(0);
}

void setMessageResponder(std::function<MessageAnswer(const MessageRequest&)> responder) {
    messageResponder = std::move(responder);
}

void setFileDialogResponder(std::function<std::optional<QString>(const FileDialogRequest&)> responder) {
    fileDialogResponder = std::move(responder);
}

} // namespace sifterly::ui
