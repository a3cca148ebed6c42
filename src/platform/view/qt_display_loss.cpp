#include "platform/view/qt_display_loss.h"

#include <QString>
#include <QtGlobal>

#include "platform/window/session_end.h"
#include "platform/window/ui_queue.h"

namespace platform {

namespace {

QtMessageHandler g_previous = nullptr;

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (g_previous != nullptr)
        g_previous(type, context, text);
    // Qt's words for it since Qt 5: "The X11 connection broke (error N). Did the X11 server
    // die?"
    if (type == QtWarningMsg && text.startsWith(QLatin1String("The X11 connection broke")) &&
        OnUiThread())
        EndSessionForLostDisplay();
}

}  // namespace

void InstallDisplayLossHook() {
    if (g_previous == nullptr)
        g_previous = qInstallMessageHandler(&OnQtMessage);
}

void RemoveDisplayLossHook() {
    if (g_previous == nullptr)
        return;
    const QtMessageHandler current = qInstallMessageHandler(g_previous);
    // Another handler installed since stays.
    if (current != &OnQtMessage)
        qInstallMessageHandler(current);
    g_previous = nullptr;
}

}  // namespace platform
