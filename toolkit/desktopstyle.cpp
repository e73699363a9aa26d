#include "desktopstyle.h"

#include <QApplication>

void useDesktopStyle()
{
#ifdef Q_OS_WIN
    // Qt takes "windows11" on Windows 11, whose line edits keep 4 pixels
    // clear on either side: the layout's time fields, drawn for the classic
    // metrics, then cut off their last digit. The style is named the way a
    // user names one, so that -style still wins, and it is made with the
    // application object, once the plugins beside the program can be found.
    if (!qEnvironmentVariableIsSet("QT_STYLE_OVERRIDE"))
        qputenv("QT_STYLE_OVERRIDE", "windowsvista");
#else
    QApplication::setStyle(QStringLiteral("Windows"));
#endif
}
