#include "desktopstyle.h"

#include <QApplication>

void useDesktopStyle()
{
#ifndef Q_OS_WIN
    QApplication::setStyle(QStringLiteral("Windows"));
#endif
}
