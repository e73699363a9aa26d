/*
 * Starts the settings window. Command-line answers come first, so --help and --version need no
 * display and mark nothing as running. The Qt application is then built between the
 * DisplayRequired object and its reached() call, and the form runs the event loop.
 */
#include "Ushwflst.h"
#include "commandline.h"
#include "desktopstyle.h"
#include "language.h"
#include "running.h"
#include "startup.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    if (const std::optional<int> answered = answerCommandLine(argc, argv))
        return *answered;
    markAsRunning();
    clearMessageLanguageList();
    useDesktopStyle();

    DisplayRequired display(NoDisplayMessage);
    QApplication application(argc, argv);
    display.reached();
    // Lets the desktop match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(SHOWFLST_APP_ID));
    installJapaneseQtTexts(application);

    ThjsForm form;
    hjsForm = &form;
    form.show();
    return QApplication::exec();
}
