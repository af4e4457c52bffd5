// Every message box and file dialog of the program goes through these two
// functions, so that tests can answer them and check what was shown.
#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace sifterly::ui {

enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class MessageIcon { None, Error, Warning, Question, Information };
enum class MessageAnswer { Ok, Cancel, Yes, No, Retry };

struct MessageRequest {
    QWidget* owner = nullptr;
    QString text;
    QString title;
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
};

// Shows an application-modal box and returns the button pressed (Esc or
// closing counts as Cancel, or as No where there is no Cancel, or as Ok
// for a box with only OK).
MessageAnswer messageBox(const MessageRequest& request);

struct FileDialogRequest {
    enum class Mode { Open, Save };
    QWidget* owner = nullptr;
    Mode mode = Mode::Open;
    QString title;
    QString filter;           // "File list(*.lst)|*.lst|": pairs of description and pattern
    QString defaultExtension; // e.g. "lst": added to a saved name without a dot; when opening,
                              // tried when no file of the name as typed exists
    QString fileName;         // proposed name
};

// The chosen file's path, or nothing when the user cancelled.
std::optional<QString> fileDialog(const FileDialogRequest& request);

// Tests replace the real boxes and dialogs; an empty function restores them.
void setMessageResponder(std::function<MessageAnswer(const MessageRequest&)> responder);
void setFileDialogResponder(std::function<std::optional<QString>(const FileDialogRequest&)> responder);

} // namespace sifterly::ui
