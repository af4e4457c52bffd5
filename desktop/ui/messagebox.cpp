#include "desktop/ui/messagebox.h"

#include <QFileDialog>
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
    QFileDialog dialog(request.owner, request.title, QString(), qtFilter(request.filter));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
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
