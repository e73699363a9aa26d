/*
 * Shows the program's modal message boxes and runs event handlers so that no exception escapes
 * them into Qt. Both boxes take their caption from the running executable's name, sit over the
 * active window where there is one, and show their text as plain text. guard() turns an escaped
 * exception into an error report, testing the most specific kind first.
 */
#include "errorreport.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <exception>
#include <new>

QString applicationTitle(const QString& executablePath)
{
    const QString name = QFileInfo(executablePath).fileName().section(u'.', 0, 0);
    // For "SHOWFLST.EXE" the name is "SHOWFLST", giving "S" + "howflst" = "Showflst"; an empty
    // name gives an empty title.
    return name.left(1) + name.mid(1).toLower();
}

void showErrorReport(const QString& message)
{
    // Over the window the user was working in, where there is one.
    QMessageBox report(QMessageBox::Critical, applicationTitle(QCoreApplication::applicationFilePath()),
                       message + u'.', QMessageBox::Ok, QApplication::activeWindow());
    report.setObjectName(QStringLiteral("errorReport"));
    // Plain text, so that an exception's message is shown as it was written, with no markup read
    // from it.
    report.setTextFormat(Qt::PlainText);
    report.exec();
}

bool askYesOrNo(const QString& question)
{
    QMessageBox box(QMessageBox::Warning, applicationTitle(QCoreApplication::applicationFilePath()), question,
                    QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("question"));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    // Enter and Escape both answer No, so only a deliberate Yes returns true.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void guard(const std::function<void()>& handler) noexcept
{
    try {
        handler();
    } catch (const std::bad_alloc&) {
        showErrorReport(QStringLiteral("メモリが足りません"));
    } catch (const std::exception& error) {
        showErrorReport(QString::fromUtf8(error.what()));
    } catch (...) {
        showErrorReport(QStringLiteral("不明なエラーが発生しました"));
    }
}
