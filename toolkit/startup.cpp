/*
 * While a display is not yet known to be reached, this holds each Qt message instead of printing
 * it, and turns a fatal one into the given message on standard error and exit status 1. reached(),
 * or the destructor, restores the previous handler and passes it the held messages in order, or
 * passes them to qt_message_output where there was none. After the first call, later calls do
 * nothing.
 */
#include "startup.h"

#include <QByteArray>
#include <QList>
#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <unistd.h>
#include <utility>

namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

const char* noDisplayMessage = nullptr;
QtMessageHandler previousHandler = nullptr;
QList<HeldMessage> held;

void holdOrEnd(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        std::fputs(noDisplayMessage, stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        ::_exit(1);
    }
    held.append({.type = type, .category = context.category, .text = text});
}

} // namespace

DisplayRequired::DisplayRequired(const char* message)
{
    noDisplayMessage = message;
    previousHandler = qInstallMessageHandler(holdOrEnd);
}

DisplayRequired::~DisplayRequired()
{
    reached();
}

void DisplayRequired::reached()
{
    if (!noDisplayMessage)
        return;
    noDisplayMessage = nullptr;
    qInstallMessageHandler(previousHandler);
    for (const HeldMessage& message : std::exchange(held, {})) {
        // Only the category survives holding; the file, line and function are lost.
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        if (previousHandler)
            previousHandler(message.type, context, message.text);
        else
            qt_message_output(message.type, context, message.text);
    }
}
