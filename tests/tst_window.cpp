/*
 * Drives the settings window ThjsForm the way a mouse, the keyboard, an assistive technology or
 * the file system would, and checks what it shows, what it reports and what it writes to
 * showflst.dat. Each test function, and each data row, runs in a fresh temporary directory that
 * init makes current and cleanup leaves. openForm builds, shows and registers the window in
 * hjsForm. Tests that end the program run the event loop through runEventLoop, whose result is 0
 * when the program quit and -1 when it was still running, so a refused save shows as -1 with the
 * window still visible. ErrorReportWatcher gathers the reports raised while it lives, and on Unix
 * an ArmedFault is held in a scope around the step that is to meet a failing file operation.
 */
#include "Ushwflst.h"
#include "accessibility.h"
#include "desktopstyle.h"
#include "errorreport.h"
#include "errors.h"
#include "language.h"

#include "errorreportwatcher.h"
#include "testsupport.h"
#ifdef Q_OS_UNIX
#include "childprocess.h"
#include "faultinjection.h"
#endif

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QRadioButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <cstring>
#include <memory>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// Relative name, so it resolves inside the temporary directory that init makes current;
// openingWithTheInitialStates checks that the program's SettingsFileName matches it.
constexpr QLatin1StringView FileName("showflst.dat");

// What the window saves when nothing was loaded: five CRLF-ended lines, namely the kara_Edit time,
// the made_Edit time, the ikkai_CBox keyword, then the keywords of GroupBox3 and GroupBox5. Its
// size is 7 + 7 + 7 + 8 + 8 = 37 bytes, which closeButtonWritesTheInitialFileAtOnce checks.
const QByteArray InitialContent = "00:00\r\n23:59\r\nikkai\r\nhyoji1\r\nhyoji1\r\n"_ba;
// The tooltip both up-downs must show, compared exactly in hoverShowsTheUpDownHint.
const QString Hint = u"右クリックで時間が、左クリックで分が変更できます"_s;

// Reads showflst.dat in the current directory, which is the test's temporary directory.
QByteArray settingsFile()
{
    return fileContent(FileName);
}

void writeSettingsFile(const QByteArray& content)
{
    writeFile(FileName, content);
}

// Looks a child up by object name and type at any depth, so controls inside the group boxes are
// found too. It uses qFatal rather than QVERIFY because QVERIFY returns from the enclosing
// function, and this function has to return a pointer.
template <typename Control>
Control* control(const QWidget* form, const char* name)
{
    auto* found = form->findChild<Control*>(QLatin1StringView(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

QString timeText(const QWidget* form, const char* edit)
{
    return control<QLineEdit>(form, edit)->text();
}

// The one checked button of a group, or "" when not exactly one is checked.
QString checkedButton(const QWidget* form, const char* group)
{
    // Collects every checked button rather than stopping at the first, so a group with none or
    // with two checked yields an empty string and fails the comparison.
    QStringList checked;
    for (const QRadioButton* button : control<QGroupBox>(form, group)->findChildren<QRadioButton*>())
        if (button->isChecked())
            checked << button->objectName();
    return checked.size() == 1 ? checked.first() : QString();
}

// The point in an UpDown that the tests click as its up arrow; downArrow's point lies below it,
// and the hover tests use the point between them, (8, 10).
QPoint upArrow()
{
    return {8, 4};
}

QPoint downArrow()
{
    return {8, 15};
}

// Runs the application's event loop, as the program does, until the program
// terminates or `timeout` passes; returns the exit code, or -1 on the timeout.
int runEventLoop(const std::function<void()>& whileRunning, int timeout = 3000)
{
    // Queued with a zero timeout so that whileRunning runs only once exec below has started the
    // loop; a QCoreApplication::exit called from inside it then ends this exec, whereas an exit
    // made before the loop runs would do nothing.
    QTimer::singleShot(0, whileRunning);
    // Owned here, so that it cannot end a later test's event loop.
    QTimer deadline;
    deadline.setSingleShot(true);
    // The -1 is how callers tell that the program did not end, as in failedSaveKeepsTheWindowOpen.
    deadline.callOnTimeout([] { QCoreApplication::exit(-1); });
    deadline.start(timeout);
    // Yields the code passed to QCoreApplication::exit: 0 when the program quits, -1 from the
    // deadline. The deadline timer is stopped by its destructor when this returns.
    return QCoreApplication::exec();
}

// Draws the application in the style `name` for as long as it lives.
class StyleInUse {
public:
    // Records the current style's name before switching, so the destructor can return to it.
    // QApplication::setStyle gives null for a name QStyleFactory does not know, which fails the
    // check.
    explicit StyleInUse(const QString& name)
        : previous_(QApplication::style()->name())
    {
        QVERIFY2(QApplication::setStyle(name), qPrintable(name));
    }
    // Restoring on destruction also covers a test that fails part-way, so the following tests are
    // not drawn in the borrowed style.
    ~StyleInUse() { QApplication::setStyle(previous_); }
    StyleInUse(const StyleInUse&) = delete;
    StyleInUse& operator=(const StyleInUse&) = delete;

private:
    QString previous_;
};

} // namespace

class TestWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void typicalRun();
    void opensWithTheInitialStatesWithoutAFile();
    void closeButtonWritesTheInitialFileAtOnce();
    void stepsTimes_data();
    void stepsTimes();
    void loadsEachKeywordIntoOneButton_data();
    void loadsEachKeywordIntoOneButton();
    void closingOtherwiseSavesNothing_data();
    void closingOtherwiseSavesNothing();
    void escapeDoesNotClose();
    void malformedTimeReportsEveryStep();
    void failedSaveKeepsTheWindowOpen();
#ifdef Q_OS_UNIX
    void saveWhileAnotherProgramHoldsTheFileIsReported();
    void failedLoadIsReportedBeforeTheWindowOpens();
#endif
    void untouchedTimesAreSavedByteForByte_data();
    void untouchedTimesAreSavedByteForByte();
    void displaysShiftJisText();
#ifdef Q_OS_UNIX
    void readErrorPartWayKeepsTheValuesReadBefore();
    void fifoInTheWayNeitherHangsNorIsWrittenInto();
    void unreadFileIsReplacedOnlyWhenTheUserSaysSo_data();
    void unreadFileIsReplacedOnlyWhenTheUserSaysSo();
    void removedCurrentDirectoryKeepsTheWindowOpen();
#endif

    void tabVisitsTheCheckedButtonOfEachGroup_data();
    void tabVisitsTheCheckedButtonOfEachGroup();
    void arrowKeysMoveTheCheckWithinAGroup();
    void hoverShowsTheUpDownHint();
    void windowIsPlacedAndSizedAsDesigned();
    void controlsStayPutOnResize();
    void usesTheDesignedFontOrItsStandIn();
    void hintKeepsTheApplicationsFont();
    void everyCaptionIsFullyVisible_data();
    void everyCaptionIsFullyVisible();
    void everyControlHasADistinctAccessibleName();

    void stepsTimesByKey_data();
    void stepsTimesByKey();
    void malformedTimeByKeyIsReportedAndKept();
    void keyboardAloneSetsAndSavesEverything();
    void enterPressesTheFocusedCloseButton_data();
    void enterPressesTheFocusedCloseButton();
    void assistiveTechnologyStepsTheTimes_data();
    void assistiveTechnologyStepsTheTimes();
    void assistiveTechnologyCannotWriteTheTimes_data();
    void assistiveTechnologyCannotWriteTheTimes();
    void windowAndTimeFieldsTellWhatTheyAre();
#ifdef Q_OS_UNIX
    void loadingKeepsALongLineOnce();
    void failedSaveIsReportedAllInJapanese_data();
    void failedSaveIsReportedAllInJapanese();
#endif
    void timeFieldMenuIsJapanese();

private:
    std::unique_ptr<ThjsForm> openForm();

    // Replaced in every init; resetting or replacing it deletes the directory along with the files
    // a test left there.
    std::unique_ptr<QTemporaryDir> dir_;
    // Captured once in initTestCase; each cleanup returns to it before the temporary directory is
    // deleted.
    QString previousDir_;
};

void TestWindow::initTestCase()
{
    // As the program starts: Japanese for Qt's texts and the C library's.
    clearMessageLanguageList();
    // Many checks compare Qt's own texts in Japanese (for example the line edit's context menu),
    // so the whole test case stops here when the catalogue cannot be loaded.
    QVERIFY2(installJapaneseQtTexts(*qApp), "Qt's Japanese catalogue qtbase_ja.qm is not installed");
    useDesktopStyle();
    previousDir_ = QDir::currentPath();
}

void TestWindow::init()
{
    // init runs before every test function and every data row, so no row sees a settings file left
    // by another.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(QDir::setCurrent(dir_->path()));
}

void TestWindow::cleanup()
{
    // Leaves the directory before deleting it. After the tests that remove the current directory
    // themselves, the reset only has what is left to tidy.
    QDir::setCurrent(previousDir_);
    dir_.reset();
}

// Forms built without this helper, as in unreadFileIsReplacedOnlyWhenTheUserSaysSo, set hjsForm
// themselves. qFatal is used because a function returning a value cannot use QVERIFY.
std::unique_ptr<ThjsForm> TestWindow::openForm()
{
    auto form = std::make_unique<ThjsForm>();
    // Points the global hjsForm at the new window before it is shown.
    hjsForm = form.get();
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        qFatal("the window did not open");
    return form;
}

void TestWindow::typicalRun()
{
    // Every value differs from InitialContent, so the checks below prove that each one was loaded.
    writeSettingsFile("08:00\r\n17:00\r\nnoikkai\r\nhyoji2\r\nhyoji1\r\n");
    const auto form = openForm();
    QCOMPARE(timeText(form.get(), "kara_Edit"), u"08:00"_s);
    QCOMPARE(timeText(form.get(), "made_Edit"), u"17:00"_s);
    QVERIFY(!control<QCheckBox>(form.get(), "ikkai_CBox")->isChecked());
    QCOMPARE(checkedButton(form.get(), "GroupBox3"), u"dt_hyoji2_RBtn"_s);
    QCOMPARE(checkedButton(form.get(), "GroupBox5"), u"ck_hyoji1_RBtn"_s);

    auto* karaUpDown = control<UpDown>(form.get(), "kara_UD");
    // A left click on the up arrow adds a minute; the right click two lines down adds an hour,
    // taking 08:01 to 09:01 even though it lands on the down arrow.
    QTest::mouseClick(karaUpDown, Qt::LeftButton, Qt::NoModifier, upArrow());
    QCOMPARE(timeText(form.get(), "kara_Edit"), u"08:01"_s);
    QTest::mouseClick(karaUpDown, Qt::RightButton, Qt::NoModifier, downArrow());
    QCOMPARE(timeText(form.get(), "kara_Edit"), u"09:01"_s);
    QTest::mouseClick(control<QRadioButton>(form.get(), "ck_nohyoji_RBtn"), Qt::LeftButton);
    // Stepping a time and checking a radio button write nothing; the file still holds what was
    // loaded until the close button is pressed.
    QCOMPARE(settingsFile(), "08:00\r\n17:00\r\nnoikkai\r\nhyoji2\r\nhyoji1\r\n"_ba);

    const int exitCode = runEventLoop(
        [&] { QTest::mouseClick(control<QPushButton>(form.get(), "close_Btn"), Qt::LeftButton); });
    QCOMPARE(exitCode, 0);
    // The close button saved what the window shows: the stepped from-time and nohyoji for
    // GroupBox5, while the other lines keep their loaded values.
    QCOMPARE(settingsFile(), "09:01\r\n17:00\r\nnoikkai\r\nhyoji2\r\nnohyoji\r\n"_ba);
}

void TestWindow::opensWithTheInitialStatesWithoutAFile()
{
    const auto form = openForm();
    QCOMPARE(timeText(form.get(), "kara_Edit"), u"00:00"_s);
    QCOMPARE(timeText(form.get(), "made_Edit"), u"23:59"_s);
    QVERIFY(control<QCheckBox>(form.get(), "ikkai_CBox")->isChecked());
    QCOMPARE(checkedButton(form.get(), "GroupBox3"), u"dt_hyoji1_RBtn"_s);
    QCOMPARE(checkedButton(form.get(), "GroupBox5"), u"ck_hyoji1_RBtn"_s);
    // Both time fields refuse typing, so their values change only through the up-downs, the keys
    // and the accessible actions tested below.
    QVERIFY(control<QLineEdit>(form.get(), "kara_Edit")->isReadOnly());
    QVERIFY(control<QLineEdit>(form.get(), "made_Edit")->isReadOnly());
    QCOMPARE(SettingsFileName, u"showflst.dat"_s);
}

void TestWindow::closeButtonWritesTheInitialFileAtOnce()
{
    const auto form = openForm();
    ErrorReportWatcher watcher;
    const int exitCode = runEventLoop(
        [&] { QTest::mouseClick(control<QPushButton>(form.get(), "close_Btn"), Qt::LeftButton); });
    QCOMPARE(exitCode, 0);
    QCOMPARE(settingsFile(), InitialContent);
    // Also pins the length, seven bytes for each of the first three lines and eight for each of
    // the last two.
    QCOMPARE(settingsFile().size(), 37);
    // The watcher lives only around the close, so a save that goes well raises no report.
    QVERIFY(watcher.reports.isEmpty());
}

void TestWindow::stepsTimes_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QByteArray>("upDown");
    QTest::addColumn<QString>("before");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QString>("after");

    // Left clicks step a minute up or down and wrap at midnight; a right click on either arrow
    // steps an hour forward; a middle click changes nothing. The last row shows that an unpadded
    // time such as 7:5 is accepted, and that the stepped result is padded to 07:06.
    QTest::newRow("from-time up past midnight")
        << "kara_Edit"_ba << "kara_UD"_ba << u"23:59"_s << Qt::LeftButton << upArrow() << u"00:00"_s;
    QTest::newRow("from-time down past midnight")
        << "kara_Edit"_ba << "kara_UD"_ba << u"00:00"_s << Qt::LeftButton << downArrow() << u"23:59"_s;
    QTest::newRow("to-time up past midnight")
        << "made_Edit"_ba << "made_UD"_ba << u"23:59"_s << Qt::LeftButton << upArrow() << u"00:00"_s;
    QTest::newRow("to-time down past midnight")
        << "made_Edit"_ba << "made_UD"_ba << u"00:00"_s << Qt::LeftButton << downArrow() << u"23:59"_s;
    QTest::newRow("right click on the down arrow: an hour forward")
        << "made_Edit"_ba << "made_UD"_ba << u"23:59"_s << Qt::RightButton << downArrow() << u"00:59"_s;
    QTest::newRow("right click on the up arrow: an hour forward")
        << "kara_Edit"_ba << "kara_UD"_ba << u"23:30"_s << Qt::RightButton << upArrow() << u"00:30"_s;
    QTest::newRow("middle click does nothing")
        << "kara_Edit"_ba << "kara_UD"_ba << u"12:00"_s << Qt::MiddleButton << upArrow() << u"12:00"_s;
    QTest::newRow("stepping pads the result")
        << "kara_Edit"_ba << "kara_UD"_ba << u"7:5"_s << Qt::LeftButton << upArrow() << u"07:06"_s;
}

void TestWindow::stepsTimes()
{
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, upDown);
    QFETCH(QString, before);
    QFETCH(Qt::MouseButton, button);
    QFETCH(QPoint, at);
    QFETCH(QString, after);

    // The field under test gets before; the other time field gets 12:00 so that the file still has
    // both lines. toLatin1 keeps the bytes as they are because every before value is ASCII.
    const QByteArray times = field == "kara_Edit" ? before.toLatin1() + "\r\n12:00\r\n" : "12:00\r\n" + before.toLatin1() + "\r\n";
    writeSettingsFile(times + "ikkai\r\nhyoji1\r\nhyoji1\r\n");
    const auto form = openForm();
    QCOMPARE(timeText(form.get(), field.constData()), before);
    QTest::mouseClick(control<UpDown>(form.get(), upDown.constData()), button, Qt::NoModifier, at);
    QCOMPARE(timeText(form.get(), field.constData()), after);
}

void TestWindow::loadsEachKeywordIntoOneButton_data()
{
    QTest::addColumn<QByteArray>("keyword");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("saved");
    // A keyword must match exactly, case included: Hyoji1 is not hyoji1, so it checks nohyoji_RBtn
    // and is saved back as nohyoji.
    QTest::newRow("hyoji1: always") << "hyoji1"_ba << u"hyoji1_RBtn"_s << "hyoji1"_ba;
    QTest::newRow("hyoji2: only when flagged") << "hyoji2"_ba << u"hyoji2_RBtn"_s << "hyoji2"_ba;
    QTest::newRow("nohyoji: never") << "nohyoji"_ba << u"nohyoji_RBtn"_s << "nohyoji"_ba;
    QTest::newRow("anything else: never") << "Hyoji1"_ba << u"nohyoji_RBtn"_s << "nohyoji"_ba;
}

void TestWindow::loadsEachKeywordIntoOneButton()
{
    QFETCH(QByteArray, keyword);
    QFETCH(QString, button);
    QFETCH(QByteArray, saved);
    for (const bool dataFile : {true, false}) {
        const QByteArray line4 = dataFile ? keyword : "hyoji2"_ba;
        const QByteArray line5 = dataFile ? "hyoji2"_ba : keyword;
        writeSettingsFile("08:00\r\n17:00\r\nikkai\r\n" + line4 + "\r\n" + line5 + "\r\n");
        const auto form = openForm();
        QCOMPARE(checkedButton(form.get(), "GroupBox3"), dataFile ? u"dt_"_s + button : u"dt_hyoji2_RBtn"_s);
        QCOMPARE(checkedButton(form.get(), "GroupBox5"), dataFile ? u"ck_hyoji2_RBtn"_s : u"ck_"_s + button);
        // click() presses the button directly, with no need for a mouse position on an exposed
        // window.
        QCOMPARE(runEventLoop([&] { control<QPushButton>(form.get(), "close_Btn")->click(); }), 0);
        const QByteArray savedLine4 = dataFile ? saved : "hyoji2"_ba;
        const QByteArray savedLine5 = dataFile ? "hyoji2"_ba : saved;
        // What is saved reflects the button that was checked, not the keyword that was read; the
        // anything-else row therefore writes nohyoji.
        QCOMPARE(settingsFile(), "08:00\r\n17:00\r\nikkai\r\n" + savedLine4 + "\r\n" + savedLine5 + "\r\n");
    }
}

void TestWindow::closingOtherwiseSavesNothing_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::newRow("the earlier file stays") << true;
    QTest::newRow("no file is created") << false;
}

void TestWindow::closingOtherwiseSavesNothing()
{
    QFETCH(bool, fileExists);
    const QByteArray earlier = "08:00\r\n17:00\r\nnoikkai\r\nhyoji2\r\nhyoji1\r\n"_ba;
    if (fileExists)
        writeSettingsFile(earlier);
    const auto form = openForm();
    // Three changes, made before the window is closed by other means, that must not reach the
    // file.
    QTest::mouseClick(control<UpDown>(form.get(), "kara_UD"), Qt::LeftButton, Qt::NoModifier, upArrow());
    control<QCheckBox>(form.get(), "ikkai_CBox")->click();
    control<QRadioButton>(form.get(), "dt_nohyoji_RBtn")->click();

    // The caption's close box: the window closes and, as the last window, ends the program.
    QCOMPARE(runEventLoop([&] { form->close(); }), 0);
    QVERIFY(!form->isVisible());
    // Compares against "<absent>" in the row where no file was ever written.
    QCOMPARE(settingsFile(), fileExists ? earlier : "<absent>"_ba);
}

void TestWindow::escapeDoesNotClose()
{
    const auto form = openForm();
    // Escape sent to the window must not close it.
    QTest::keyClick(form.get(), Qt::Key_Escape);
    QVERIFY(form->isVisible());
}

void TestWindow::malformedTimeReportsEveryStep()
{
    // 24:00 is not a time of day, but it is loaded and shown as it is.
    writeSettingsFile("24:00\r\n17:00\r\nikkai\r\nhyoji1\r\nhyoji1\r\n");
    const auto form = openForm();
    QCOMPARE(timeText(form.get(), "kara_Edit"), u"24:00"_s);

    ErrorReportWatcher watcher;
    auto* upDown = control<UpDown>(form.get(), "kara_UD");
    // A minute up, a minute down and an hour forward are each refused with one report. Each report
    // must carry the test binary's name as its title, the critical icon and only an Ok button, and
    // the field keeps 24:00 throughout.
    QTest::mouseClick(upDown, Qt::LeftButton, Qt::NoModifier, upArrow());
    QTest::mouseClick(upDown, Qt::LeftButton, Qt::NoModifier, downArrow());
    QTest::mouseClick(upDown, Qt::RightButton, Qt::NoModifier, upArrow());
    QCOMPARE(watcher.reports.count(), 3);
    for (const ErrorReportWatcher::Report& report : watcher.reports) {
        QCOMPARE(report.title, u"tst_window"_s);
        QCOMPARE(report.text, u"'24:00' は時刻ではありません."_s);
        QCOMPARE(report.icon, QMessageBox::Critical);
        QCOMPARE(report.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    QCOMPARE(timeText(form.get(), "kara_Edit"), u"24:00"_s);

    // The program goes on: the other field still steps.
    QTest::mouseClick(control<UpDown>(form.get(), "made_UD"), Qt::LeftButton, Qt::NoModifier, upArrow());
    QCOMPARE(timeText(form.get(), "made_Edit"), u"17:01"_s);
}

void TestWindow::failedSaveKeepsTheWindowOpen()
{
    const auto form = openForm();
    // A directory at the settings file's path makes the save fail.
    QVERIFY(QDir().mkdir(FileName));
    ErrorReportWatcher watcher;
    const int exitCode = runEventLoop(
        [&] { QTest::mouseClick(control<QPushButton>(form.get(), "close_Btn"), Qt::LeftButton); });
    // The -1 from the deadline shows that the failed save did not end the program.
    QCOMPARE(exitCode, -1); // the program did not terminate
    QVERIFY(form->isVisible());
    QCOMPARE(watcher.reports.count(), 1);
    // The report names the file.
    QVERIFY2(watcher.reports.first().text.contains(FileName), qPrintable(watcher.reports.first().text));
    // The directory is still there: the save did not remove it to make way.
    QVERIFY(QFileInfo(FileName).isDir());

    // Once the way is clear, the close button saves and ends the program.
    QVERIFY(QDir().rmdir(FileName));
    QCOMPARE(runEventLoop([&] { control<QPushButton>(form.get(), "close_Btn")->click(); }), 0);
    // The second close wrote the same content that the first close would have written.
    QCOMPARE(settingsFile(), InitialContent);
}

#ifdef Q_OS_UNIX
// A second instance saves while the first one (here the flock command) holds
// the file past the wait, in a directory that refuses new files: the report
// says the file is in use, the window stays open and the file is untouched.
void TestWindow::saveWhileAnotherProgramHoldsTheFileIsReported()
{
    writeSettingsFile(InitialContent);
    const QByteArray old = settingsFile();
    const auto form = openForm();
    QProcess holder;
    // flock holds an exclusive lock on the file for four seconds while sleep runs; QTRY then waits
    // up to three seconds until the lock can be seen.
    holder.start(u"flock"_s, {u"--exclusive"_s, FileName, u"sleep"_s, u"4"_s});
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(isLockedByAnother(FileName), 3000);

    ErrorReportWatcher watcher;
    int exitCode = 0;
    {
        // Armed only for the close inside this block, so the file's creation is refused with
        // EACCES only during that save, and the fault is gone before the checks below.
        const ArmedFault refused(FaultPoint::Create, EACCES);
        exitCode = runEventLoop([&] { control<QPushButton>(form.get(), "close_Btn")->click(); });
    }
    QCOMPARE(exitCode, -1);
    QVERIFY(form->isVisible());
    QCOMPARE(watcher.reports.count(), 1);
    // The report gives the reason returned by fileBusyReason, and the file keeps its old bytes.
    QVERIFY2(watcher.reports.first().text.contains(fileBusyReason()), qPrintable(watcher.reports.first().text));
    QCOMPARE(settingsFile(), old);
    // Waits for flock to finish so it does not outlive the test and its temporary directory.
    QVERIFY(holder.waitForFinished(10'000));
}

void TestWindow::failedLoadIsReportedBeforeTheWindowOpens()
{
    // A regular file whose first read fails with an I/O error.
    QVERIFY(QFile::link(u"/proc/self/mem"_s, FileName));
    ErrorReportWatcher watcher;
    // Built without openForm: the load happens in the constructor, so the report must already be
    // there and must have been raised while the window was not yet visible.
    auto form = std::make_unique<ThjsForm>();
    QCOMPARE(watcher.reports.count(), 1);
    QVERIFY(!watcher.reports.first().windowWasVisible);
    QVERIFY2(watcher.reports.first().text.contains(FileName), qPrintable(watcher.reports.first().text));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // After the failed load, the window shows the initial from-time.
    QCOMPARE(timeText(form.get(), "kara_Edit"), u"00:00"_s);
}
#endif

void TestWindow::untouchedTimesAreSavedByteForByte_data()
{
    QTest::addColumn<QByteArray>("times");
    // Time lines that must come back byte for byte when the window does not change them: bytes
    // that are text in one encoding or in none, NUL bytes, and lone LFs. In the LF row, lines end
    // only at CRLF, so the first time is "08:00\n\n" and the second "\n17:00". The long row holds
    // a 100 000-byte first line and a 50 000-byte second one.
    QTest::newRow("Shift_JIS") << "\x82\xa0\x82\xa2\r\n\x8c\xdf\x91\x4f\r\n"_ba;
    QTest::newRow("not valid in any encoding") << "\xff\xfe\x80\r\n\xc3\x28\r\n"_ba;
    QTest::newRow("NUL bytes") << raw("0\0:00\r\n\0\0\r\n");
    QTest::newRow("LF inside") << "08:00\n\n\r\n\n17:00\r\n"_ba;
    QTest::newRow("100 000 bytes") << QByteArray(100'000, '1') + "\r\n" + QByteArray(50'000, 'x') + "\r\n";
    QTest::newRow("not a time") << "abc\r\n24:00\r\n"_ba;
}

void TestWindow::untouchedTimesAreSavedByteForByte()
{
    QFETCH(QByteArray, times);
    // The three keyword lines are not the initial ones, so the test also shows that those lines
    // are saved as they were read.
    const QByteArray content = times + "noikkai\r\nhyoji2\r\nnohyoji\r\n";
    writeSettingsFile(content);
    const auto form = openForm();
    // No row's to-time is a time of day: each step is refused and must leave
    // the field's bytes as they were read.
    ErrorReportWatcher watcher;
    // Each row's to-time is refused, so both steps report (hence the count of 2) and the field's
    // bytes stay untouched for the save.
    QTest::mouseClick(control<UpDown>(form.get(), "made_UD"), Qt::LeftButton, Qt::NoModifier, upArrow());
    QTest::mouseClick(control<UpDown>(form.get(), "made_UD"), Qt::LeftButton, Qt::NoModifier, downArrow());
    QCOMPARE(watcher.reports.count(), 2);
    QCOMPARE(runEventLoop([&] { control<QPushButton>(form.get(), "close_Btn")->click(); }), 0);
    QCOMPARE(settingsFile(), content);
}

void TestWindow::displaysShiftJisText()
{
    // Only a first line, in Shift_JIS; the field shows it decoded, and the other values stay at
    // their initial states.
    writeSettingsFile("\x82\xa0\x82\xa2\r\n");
    const auto form = openForm();
    QCOMPARE(timeText(form.get(), "kara_Edit"), u"あい"_s);
}

#ifdef Q_OS_UNIX
void TestWindow::readErrorPartWayKeepsTheValuesReadBefore()
{
    // Lines 1 and 2 come with the first read of the content (after a look
    // at the file's end); the rest needs another one.
    writeSettingsFile("08:00\r\n17:00\r\n" + QByteArray(200'000, 'x') + "\r\nhyoji2\r\nhyoji2\r\n");
    ErrorReportWatcher watcher;
    std::unique_ptr<ThjsForm> form;
    {
        ArmedFault fault(FaultPoint::Read, EIO, 2);
        form = std::make_unique<ThjsForm>();
        // Proves that the armed fault was hit, so the test cannot pass through a load that never
        // met the error.
        QVERIFY(fault.tripped() > 0);
    }
    // One report, carrying the system's text for EIO.
    QCOMPARE(watcher.reports.count(), 1);
    QVERIFY2(watcher.reports.first().text.contains(systemErrorText(EIO)),
             qPrintable(watcher.reports.first().text));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // The first two lines, read before the error, are kept; ikkai_CBox and GroupBox3 keep their
    // initial states because their lines were never reached.
    QCOMPARE(timeText(form.get(), "kara_Edit"), u"08:00"_s);
    QCOMPARE(timeText(form.get(), "made_Edit"), u"17:00"_s);
    QVERIFY(control<QCheckBox>(form.get(), "ikkai_CBox")->isChecked());
    QCOMPARE(checkedButton(form.get(), "GroupBox3"), u"dt_hyoji1_RBtn"_s);
}

// Where the settings file was there but could not be read (an I/O error
// part-way, a line over the limit), the window does not hold the settings it
// held: 「閉じる」 asks before it replaces the file, No being the default. No
// leaves the file exactly as it was and the window open; Yes saves what the
// window shows. A file read whole, or none, is saved without a question.
void TestWindow::unreadFileIsReplacedOnlyWhenTheUserSaysSo_data()
{
    QTest::addColumn<QString>("load"); // "absent", "whole", "read error", "line too long"
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QByteArray>("saved"); // null: not saved
    // For the read-error rows this is what Yes saves: the two times read before the error, then
    // the initial states for the lines never reached. For the whole-file row it is simply the
    // file's own content.
    const QByteArray partly = "08:00\r\n17:00\r\nikkai\r\nhyoji1\r\nhyoji1\r\n"_ba;
    QTest::newRow("no file: saved without a question") << u"absent"_s << false << false << InitialContent;
    QTest::newRow("read whole: saved without a question") << u"whole"_s << false << false << partly;
    QTest::newRow("a line over the limit, answered No") << u"line too long"_s << false << true << QByteArray();
    // Yes after an over-long first line saves InitialContent, 23:59 included, so nothing from such
    // a file is kept, not even its good second line.
    QTest::newRow("a line over the limit, answered Yes") << u"line too long"_s << true << true << InitialContent;
#ifdef Q_OS_UNIX
    QTest::newRow("a read error part-way, answered No") << u"read error"_s << false << true << QByteArray();
    QTest::newRow("a read error part-way, answered Yes") << u"read error"_s << true << true << partly;
#endif
}

void TestWindow::unreadFileIsReplacedOnlyWhenTheUserSaysSo()
{
    QFETCH(QString, load);
    QFETCH(bool, answerYes);
    QFETCH(bool, asked);
    QFETCH(QByteArray, saved);
    if (load == u"whole")
        writeSettingsFile("08:00\r\n17:00\r\nikkai\r\nhyoji1\r\nhyoji1\r\n");
    else if (load == u"line too long")
        writeSettingsFile(QByteArray(MaxLineLength + 1, '0') + "\r\n17:00\r\n");
    else if (load == u"read error")
        writeSettingsFile("08:00\r\n17:00\r\n" + QByteArray(200'000, 'x') + "\r\nhyoji2\r\nhyoji2\r\n");
    const QByteArray before = settingsFile();
    std::unique_ptr<ThjsForm> form;
    {
        // Scoped so that a report raised during the load is counted here and not by the watcher
        // for the close. One load report is expected exactly in the rows that are later asked.
        ErrorReportWatcher loadReport;
#ifdef Q_OS_UNIX
        // Empty unless the row is the read-error one; the block's end disarms the fault once the
        // constructor has run.
        std::optional<ArmedFault> fault;
        if (load == u"read error")
            fault.emplace(FaultPoint::Read, EIO, 2);
#endif
        form = std::make_unique<ThjsForm>();
        QCOMPARE(loadReport.reports.count(), asked ? 1 : 0);
    }
    // The form is built directly here, so it registers itself in hjsForm as openForm would.
    hjsForm = form.get();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    ErrorReportWatcher watcher;
    // The answer the watcher gives to the question, if one is asked.
    watcher.answerWith(answerYes ? QMessageBox::Yes : QMessageBox::No);
    const int exitCode = runEventLoop([&] { control<QPushButton>(form.get(), "close_Btn")->click(); });
    if (asked) {
        QCOMPARE(watcher.reports.count(), 1);
        const ErrorReportWatcher::Report& question = watcher.reports.first();
        QCOMPARE(question.icon, QMessageBox::Warning);
        QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
        // The question must warn, offer Yes and No, name the file and ask whether to replace it
        // (置き換えますか).
        QVERIFY2(question.text.contains(FileName) && question.text.contains(u"置き換えますか"), qPrintable(question.text));
    } else {
        QCOMPARE(watcher.reports.count(), 0);
    }
    // A null saved means the close must not write: the program keeps running, the window stays
    // visible and the file keeps the bytes it had before.
    if (saved.isNull()) {
        QCOMPARE(exitCode, -1);
        QVERIFY(form->isVisible());
        QCOMPARE(settingsFile(), before);
    } else {
        QCOMPARE(exitCode, 0);
        QCOMPARE(settingsFile(), saved);
    }
}

void TestWindow::fifoInTheWayNeitherHangsNorIsWrittenInto()
{
    // Puts a FIFO at the settings file's path before the window opens.
    QCOMPARE(::mkfifo(FileName.data(), 0600), 0);
    const auto form = openForm(); // reading the FIFO would block here
    QCOMPARE(timeText(form.get(), "kara_Edit"), u"00:00"_s);
    QCOMPARE(runEventLoop([&] { control<QPushButton>(form.get(), "close_Btn")->click(); }), 0);
    // After the save the path holds a regular file, so the FIFO was replaced rather than opened
    // and written into.
    QVERIFY(QFileInfo(FileName).isFile());
    QCOMPARE(settingsFile(), InitialContent);
}

void TestWindow::removedCurrentDirectoryKeepsTheWindowOpen()
{
    const auto form = openForm();
    // Deletes the current directory from under the running window, so the save has nowhere to go.
    QVERIFY(QDir(dir_->path()).removeRecursively());
    ErrorReportWatcher watcher;
    QCOMPARE(runEventLoop([&] { control<QPushButton>(form.get(), "close_Btn")->click(); }), -1);
    QVERIFY(form->isVisible());
    QCOMPARE(watcher.reports.count(), 1);
    const QString text = watcher.reports.first().text;
    // The report names the file and contains 書き込み.
    QVERIFY2(text.contains(FileName) && text.contains(u"書き込み"), qPrintable(text));
}
#endif

void TestWindow::tabVisitsTheCheckedButtonOfEachGroup_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("order");
    // The tab order after the two groups; only the checked radio button of each group is in it.
    const QStringList rest = {u"kara_Edit"_s, u"made_Edit"_s, u"ikkai_CBox"_s, u"close_Btn"_s};
    // An empty content writes no file, so the window opens with its initial states.
    QTest::newRow("initial states") << QByteArray() << QStringList{u"dt_hyoji1_RBtn"_s, u"ck_hyoji1_RBtn"_s} + rest;
    QTest::newRow("other buttons checked") << "1\r\n2\r\nikkai\r\nhyoji2\r\nnohyoji\r\n"_ba
                                           << QStringList{u"dt_hyoji2_RBtn"_s, u"ck_nohyoji_RBtn"_s} + rest;
}

void TestWindow::tabVisitsTheCheckedButtonOfEachGroup()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, order);
    if (!content.isEmpty())
        writeSettingsFile(content);
    const auto form = openForm();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));

    // Gives "none" when nothing has focus, so a lost focus shows in the compared list instead of
    // crashing.
    const auto focused = [] {
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : u"none"_s;
    };
    QStringList visited{focused()};
    // Tab is pressed once per entry, starting from the first focused control, so it wraps: with
    // six entries there are seven names, and the last is the first again.
    for (qsizetype i = 0; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << focused();
    }
    QCOMPARE(visited, order + QStringList{order.first()});

    // Backtab is pressed as often. Because each name is prepended, the list reads forwards: from
    // dt_hyoji1_RBtn the first Backtab reaches close_Btn, and the sixth returns to dt_hyoji1_RBtn
    // at the front.
    QStringList backwards;
    for (qsizetype i = 0; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        backwards.prepend(focused());
    }
    QCOMPARE(backwards, order);
}

void TestWindow::arrowKeysMoveTheCheckWithinAGroup()
{
    const auto form = openForm();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // The window gives first focus to the checked button of GroupBox3.
    QCOMPARE(QApplication::focusWidget()->objectName(), u"dt_hyoji1_RBtn"_s);
    // Down moves both the focus and the check within GroupBox3 only; GroupBox5 keeps its own
    // check.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget()->objectName(), u"dt_hyoji2_RBtn"_s);
    QCOMPARE(checkedButton(form.get(), "GroupBox3"), u"dt_hyoji2_RBtn"_s);
    QCOMPARE(checkedButton(form.get(), "GroupBox5"), u"ck_hyoji1_RBtn"_s);
    // Tab now leaves the group from the newly checked button, and comes back to it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), u"ck_hyoji1_RBtn"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget()->objectName(), u"dt_hyoji2_RBtn"_s);
}

void TestWindow::hoverShowsTheUpDownHint()
{
    const auto form = openForm();
    for (const char* name : {"kara_UD", "made_UD"}) {
        auto* upDown = control<UpDown>(form.get(), name);
        // A tooltip help event at the point between the arrows, delivered directly to the up-down.
        // QTRY allows the tip to appear after this call returns, and hideText lets the second
        // up-down raise a fresh one.
        QHelpEvent hover(QEvent::ToolTip, QPoint(8, 10), upDown->mapToGlobal(QPoint(8, 10)));
        QApplication::sendEvent(upDown, &hover);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), Hint);
        QToolTip::hideText();
    }
}

void TestWindow::windowIsPlacedAndSizedAsDesigned()
{
    const auto form = openForm();
    QCOMPARE(form->windowTitle(), u"作業結果ファイル　自動表示設定"_s);
    // The frame geometry includes the window frame, so this pins the outer position and size.
    QCOMPARE(form->frameGeometry(), QRect(194, 82, 347, 385));
    const Qt::WindowFlags flags = form->windowFlags();
    // testFlags passes only when all three caption buttons are set.
    QVERIFY(flags.testFlags(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint));
    // A window whose minimum and maximum sizes differ can be resized.
    QVERIFY(form->minimumSize() != form->maximumSize());
    const QIcon icon = form->windowIcon();
    // A 32×32 image must be available in the icon and come out at that size.
    QVERIFY(icon.availableSizes().contains(QSize(32, 32)));
    QCOMPARE(icon.pixmap(32, 32).toImage().size(), QSize(32, 32));
    // Every control lies inside the client area.
    for (const QWidget* child : form->findChildren<QWidget*>())
        QVERIFY2(form->rect().contains(QRect(child->mapTo(form.get(), QPoint(0, 0)), child->size())),
                 qPrintable(child->objectName()));
}

void TestWindow::controlsStayPutOnResize()
{
    const auto form = openForm();
    auto* button = control<QPushButton>(form.get(), "close_Btn");
    const QRect before = button->geometry();
    // The window manager may apply the new size later, hence QTRY; the close button's unchanged
    // geometry shows that no layout moves the controls.
    form->resize(600, 500);
    QTRY_COMPARE(form->size(), QSize(600, 500));
    QCOMPARE(button->geometry(), before);
}

void TestWindow::usesTheDesignedFontOrItsStandIn()
{
    const auto form = openForm();
    // The font families accepted for every widget, each of which must also be drawn 12 pixels
    // high.
    const QStringList japaneseGothics = {u"ＭＳ Ｐゴシック"_s, u"IPAPGothic"_s, u"IPAGothic"_s, u"VL PGothic"_s,
                                         u"Noto Sans CJK JP"_s, u"TakaoPGothic"_s};
    for (const QWidget* widget : form->findChildren<QWidget*>()) {
        const QFontInfo used(widget->font());
        QVERIFY2(japaneseGothics.contains(used.family()), qPrintable(widget->objectName() + u": "_s + used.family()));
        QCOMPARE(used.pixelSize(), 12);
    }
}

// The designed font is the window's alone: the hint, like every menu and
// message box, keeps the application's font, as before the window opened.
void TestWindow::hintKeepsTheApplicationsFont()
{
    const QFont application = QApplication::font();
    const auto form = openForm();
    QCOMPARE(QApplication::font(), application);
    auto* upDown = control<UpDown>(form.get(), "kara_UD");
    QHelpEvent hover(QEvent::ToolTip, QPoint(8, 10), upDown->mapToGlobal(QPoint(8, 10)));
    QApplication::sendEvent(upDown, &hover);
    QTRY_VERIFY(QToolTip::isVisible());
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Finds Qt's tooltip window by its object name, qtooltip_label, among the visible top-level
    // widgets.
    const auto hint = std::find_if(windows.cbegin(), windows.cend(), [](const QWidget* window) {
        return window->isVisible() && window->objectName() == "qtooltip_label"_L1;
    });
    QVERIFY(hint != windows.cend());
    // The family is read before the hint is hidden; it must equal the application's family and
    // differ from the window's.
    const QString hintFamily = QFontInfo((*hint)->font()).family();
    QToolTip::hideText();
    QCOMPARE(hintFamily, QFontInfo(application).family());
    QVERIFY(hintFamily != QFontInfo(form->font()).family());
}

// The styles the window is drawn in: the classic one, the default on Linux
// and Windows' -style windows; and Windows' own look, the default there,
// where its plugin is at hand (beside an installed program; Qt's own plugin
// folder for the tests of a Windows build).
void TestWindow::everyCaptionIsFullyVisible_data()
{
    QTest::addColumn<QString>("style");
    // The Windows style is built into Qt, so this row always runs.
    QTest::newRow("Windows") << u"Windows"_s;
    // The windowsvista row is added only when QStyleFactory can load that style.
    if (QStyleFactory::keys().contains(u"windowsvista"_s, Qt::CaseInsensitive))
        QTest::newRow("windowsvista") << u"windowsvista"_s;
}

// A caption that does not fit its control is cut off: with the font in use,
// each caption must fit whole inside the space its control gives it, in
// each style.
void TestWindow::everyCaptionIsFullyVisible()
{
    QFETCH(QString, style);
    // Held for the whole test function; the previous style comes back when it returns.
    const StyleInUse used(style);
    const auto form = openForm();
    for (const QAbstractButton* button : form->findChildren<QAbstractButton*>()) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // Asks the style for the contents rectangle that matches the kind of button: radio button,
        // check box or push button.
        const auto contents = qobject_cast<const QRadioButton*>(button) ? QStyle::SE_RadioButtonContents
                              : qobject_cast<const QCheckBox*>(button)  ? QStyle::SE_CheckBoxContents
                                                                         : QStyle::SE_PushButtonContents;
        const QRect room = button->style()->subElementRect(contents, &option, button);
        // TextShowMnemonic measures the caption without the & of its mnemonic.
        const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
        QVERIFY2(text.width() <= room.width() && text.height() <= room.height(),
                 qPrintable(button->objectName() + u": %1x%2 in %3x%4"_s.arg(text.width()).arg(text.height())
                                                       .arg(room.width()).arg(room.height())));
    }
    for (const QLabel* label : form->findChildren<QLabel*>()) {
        const QRect text = label->fontMetrics().boundingRect(label->text());
        QVERIFY2(text.width() <= label->width(), qPrintable(label->objectName()));
        // A label's text may be one pixel taller than the label.
        QVERIFY2(label->fontMetrics().height() <= label->height() + 1, qPrintable(label->objectName()));
    }
    for (const QGroupBox* group : form->findChildren<QGroupBox*>()) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        // The title rectangle the style gives must be at least as wide as the title's advance and
        // must lie inside the group box.
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect label = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        QVERIFY2(label.width() >= group->fontMetrics().horizontalAdvance(group->title()), qPrintable(group->objectName()));
        QVERIFY2(group->rect().contains(label), qPrintable(group->objectName()));
    }
    for (const QLineEdit* edit : form->findChildren<QLineEdit*>()) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        // Fills in the frame width as QLineEdit does for its own option, so that the contents
        // rectangle matches the one it draws in; a five-character time 00:00 must fit there.
        option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
        const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        QVERIFY2(edit->fontMetrics().horizontalAdvance(u"00:00"_s) <= contents.width(), qPrintable(edit->objectName()));
    }
}

// A screen reader reaches each control through its parent and announces it
// by a name that tells it apart from its siblings.
void TestWindow::everyControlHasADistinctAccessibleName()
{
    const auto form = openForm();
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
    QVERIFY(window);

    QStringList reached;
    // A std::function so that the lambda can call itself for each child. At every level, a name
    // must be non-empty, differ from the parent's and be unique among its siblings.
    const std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* parent) {
        QStringList names;
        for (int i = 0; i < parent->childCount(); ++i) {
            QAccessibleInterface* child = parent->child(i);
            QVERIFY(child && child->isValid());
            const QString name = child->text(QAccessible::Name);
            const QString control = child->object()->objectName();
            QVERIFY2(!name.isEmpty(), qPrintable(control));
            // A name borrowed from the group tells nothing the group did not.
            QVERIFY2(name != parent->text(QAccessible::Name), qPrintable(control + u": "_s + name));
            QVERIFY2(!names.contains(name), qPrintable(control + u": "_s + name));
            names << name;
            reached << control;
            visit(child);
        }
    };
    visit(window);
    // Both lists are sorted and compared, so each of the window's 17 widgets must be reached
    // through the tree exactly once.
    reached.sort();
    QStringList controls;
    for (const QWidget* widget : form->findChildren<QWidget*>())
        controls << widget->objectName();
    controls.sort();
    QCOMPARE(controls.size(), 17);
    QCOMPARE(reached, controls);
}

void TestWindow::stepsTimesByKey_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("upDownSaw"); // what the up-down beside it raised, as for the mouse

    // Up and Down step a minute, wrapping at midnight, and the up-down raises mouseDown and click
    // as it would for a left click. Page Up steps an hour and raises only mouseDown right. Page
    // Down steps an hour back and raises nothing, so the joined list is empty.
    QTest::newRow("Up: a minute forward, past midnight")
        << "kara_Edit"_ba << int(Qt::Key_Up) << u"23:59"_s << u"00:00"_s << u"mouseDown left, click next"_s;
    QTest::newRow("Down: a minute back, past midnight")
        << "kara_Edit"_ba << int(Qt::Key_Down) << u"00:00"_s << u"23:59"_s << u"mouseDown left, click prev"_s;
    QTest::newRow("Page Up: an hour forward, past midnight")
        << "made_Edit"_ba << int(Qt::Key_PageUp) << u"23:30"_s << u"00:30"_s << u"mouseDown right"_s;
    QTest::newRow("Page Down: an hour back, past midnight")
        << "made_Edit"_ba << int(Qt::Key_PageDown) << u"00:30"_s << u"23:30"_s << QString();
    QTest::newRow("Page Down on the from-time")
        << "kara_Edit"_ba << int(Qt::Key_PageDown) << u"10:15"_s << u"09:15"_s << QString();
    QTest::newRow("Down on the to-time pads the result")
        << "made_Edit"_ba << int(Qt::Key_Down) << u"7:5"_s << u"07:04"_s << u"mouseDown left, click prev"_s;
}

void TestWindow::stepsTimesByKey()
{
    QFETCH(QByteArray, field);
    QFETCH(int, key);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, upDownSaw);
    const QByteArray times = field == "kara_Edit" ? before.toLatin1() + "\r\n12:00\r\n" : "12:00\r\n" + before.toLatin1() + "\r\n";
    writeSettingsFile(times + "ikkai\r\nhyoji1\r\nhyoji1\r\n");
    const auto form = openForm();
    auto* upDown = control<UpDown>(form.get(), field == "kara_Edit" ? "kara_UD" : "made_UD");
    QStringList raised;
    // Both connections use upDown as context, so they are dropped when the form is destroyed.
    connect(upDown, &UpDown::mouseDown, upDown, [&raised](Qt::MouseButton button) {
        raised << (button == Qt::LeftButton ? u"mouseDown left"_s : u"mouseDown right"_s);
    });
    connect(upDown, &UpDown::click, upDown, [&raised](TUDBtnType arrow) {
        raised << (arrow == TUDBtnType::btNext ? u"click next"_s : u"click prev"_s);
    });

    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    auto* timeField = control<TimeField>(form.get(), field.constData());
    // Gives the field focus as Tab would, which is the case in which its selected text must equal
    // the shown time.
    timeField->setFocus(Qt::TabFocusReason);
    QTest::keyClick(timeField, Qt::Key(key));
    QCOMPARE(timeText(form.get(), field.constData()), after);
    QCOMPARE(raised.join(u", "), upDownSaw);
    // It shows no caret; its selected text shows where the focus is.
    QCOMPARE(timeField->selectedText(), after);
}

void TestWindow::malformedTimeByKeyIsReportedAndKept()
{
    // Only the two time lines; the window still opens and steps nothing.
    writeSettingsFile("24:00\r\n17:00\r\n");
    const auto form = openForm();
    ErrorReportWatcher watcher;
    for (const auto key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown})
        QTest::keyClick(control<TimeField>(form.get(), "kara_Edit"), key);
    QCOMPARE(watcher.reports.count(), 4);
    for (const ErrorReportWatcher::Report& report : watcher.reports) {
        QCOMPARE(report.text, u"'24:00' は時刻ではありません."_s);
        QCOMPARE(report.icon, QMessageBox::Critical);
    }
    // bytes() checks the stored bytes themselves, not only the shown text.
    QCOMPARE(control<TimeField>(form.get(), "kara_Edit")->bytes(), "24:00"_ba);
}

// With the mouse untouched, every one of the five values can be set and saved.
void TestWindow::keyboardAloneSetsAndSavesEverything()
{
    const auto form = openForm();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // Each press goes to whatever has focus at that moment, so the focus moves made by Tab are
    // followed.
    const auto press = [](Qt::Key key, int times = 1) {
        for (int i = 0; i < times; ++i)
            QTest::keyClick(QApplication::focusWidget(), key);
    };
    const auto focused = [] { return QApplication::focusWidget()->objectName(); };

    // Starting from the first focus, this visits every control in tab order and changes each one,
    // ending on close_Btn.
    QCOMPARE(focused(), u"dt_hyoji1_RBtn"_s);
    press(Qt::Key_Down);                                   // only when flagged
    press(Qt::Key_Tab);
    QCOMPARE(focused(), u"ck_hyoji1_RBtn"_s);
    press(Qt::Key_Down, 2);                                // never
    press(Qt::Key_Tab);
    QCOMPARE(focused(), u"kara_Edit"_s);
    press(Qt::Key_Up, 2);                                  // 00:02
    press(Qt::Key_PageUp);                                 // 01:02
    press(Qt::Key_PageDown, 2);                            // 23:02
    press(Qt::Key_Tab);
    QCOMPARE(focused(), u"made_Edit"_s);
    press(Qt::Key_Down);                                   // 23:58
    press(Qt::Key_Tab);
    QCOMPARE(focused(), u"ikkai_CBox"_s);
    press(Qt::Key_Space);                                  // not only once
    press(Qt::Key_Tab);
    QCOMPARE(focused(), u"close_Btn"_s);
    // Return on the focused close button saves and ends the program, giving 0.
    QCOMPARE(runEventLoop([&] { press(Qt::Key_Return); }), 0);
    QCOMPARE(settingsFile(), "23:02\r\n23:58\r\nnoikkai\r\nhyoji2\r\nnohyoji\r\n"_ba);
}

void TestWindow::enterPressesTheFocusedCloseButton_data()
{
    QTest::addColumn<int>("key");
    // Return, the keypad's Enter and Space must each press the focused close button, saving
    // InitialContent.
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

void TestWindow::enterPressesTheFocusedCloseButton()
{
    QFETCH(int, key);
    const auto form = openForm();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    auto* close = control<QPushButton>(form.get(), "close_Btn");
    close->setFocus(Qt::TabFocusReason);
    QCOMPARE(runEventLoop([&] { QTest::keyClick(close, Qt::Key(key)); }), 0);
    QCOMPARE(settingsFile(), InitialContent);
}

// What an assistive technology client does with the up-downs' actions, as
// it reaches them through the accessible tree.
void TestWindow::assistiveTechnologyStepsTheTimes_data()
{
    QTest::addColumn<QByteArray>("upDown");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("report");
    // The up-downs offer the standard increase and decrease actions and the window's own
    // HourForwardAction.
    const QString hour = QString::fromUtf8(HourForwardAction);
    const QString increase = QAccessibleActionInterface::increaseAction();
    const QString decrease = QAccessibleActionInterface::decreaseAction();
    QTest::newRow("from-time: increase") << "kara_UD"_ba << increase << "23:59\r\n"_ba << "kara_Edit"_ba << u"00:00"_s << QString();
    QTest::newRow("from-time: decrease") << "kara_UD"_ba << decrease << "00:00\r\n"_ba << "kara_Edit"_ba << u"23:59"_s << QString();
    QTest::newRow("from-time: an hour forward") << "kara_UD"_ba << hour << "23:30\r\n"_ba << "kara_Edit"_ba << u"00:30"_s << QString();
    // The to-time rows use 1 as the first line, since only made_Edit is stepped.
    QTest::newRow("to-time: increase") << "made_UD"_ba << increase << "1\r\n23:59\r\n"_ba << "made_Edit"_ba << u"00:00"_s << QString();
    QTest::newRow("to-time: decrease") << "made_UD"_ba << decrease << "1\r\n00:00\r\n"_ba << "made_Edit"_ba << u"23:59"_s << QString();
    QTest::newRow("to-time: an hour forward") << "made_UD"_ba << hour << "1\r\n23:59\r\n"_ba << "made_Edit"_ba << u"00:59"_s << QString();
    QTest::newRow("a malformed time is reported as for a click")
        << "kara_UD"_ba << increase << "24:00\r\n"_ba << "kara_Edit"_ba << u"24:00"_s << u"'24:00' は時刻ではありません."_s;
}

void TestWindow::assistiveTechnologyStepsTheTimes()
{
    QFETCH(QByteArray, upDown);
    QFETCH(QString, action);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, field);
    QFETCH(QString, after);
    QFETCH(QString, report);
    writeSettingsFile(content);
    const auto form = openForm();
    ErrorReportWatcher watcher;
    QAccessibleInterface* stepper = QAccessible::queryAccessibleInterface(control<UpDown>(form.get(), upDown.constData()));
    QVERIFY(stepper && stepper->actionInterface());
    // Each up-down presents itself to assistive technology as a spin box.
    QCOMPARE(stepper->role(), QAccessible::SpinBox);
    stepper->actionInterface()->doAction(action);
    if (report.isEmpty()) {
        // QTRY allows the action's effect to arrive after doAction returns; a good step raises no
        // report.
        QTRY_COMPARE(timeText(form.get(), field.constData()), after);
        QVERIFY(watcher.reports.isEmpty());
    } else {
        // The malformed row expects the same report text as a click gives, with the field
        // unchanged.
        QTRY_COMPARE(watcher.reports.count(), 1);
        QCOMPARE(watcher.reports.first().text, report);
        QCOMPARE(timeText(form.get(), field.constData()), after);
    }
}

// Setting a time field's text through accessibility changes neither what it
// shows nor what is saved, whether the time was loaded or is the initial one.
void TestWindow::assistiveTechnologyCannotWriteTheTimes_data()
{
    QTest::addColumn<QByteArray>("content");
    // A loaded to-time that is not ASCII text; the field must keep it unchanged through the
    // attempt.
    QTest::newRow("times loaded from the file") << "08:00\r\n\x82\xa0\r\nikkai\r\nhyoji2\r\nhyoji1\r\n"_ba;
    QTest::newRow("no settings file") << QByteArray();
}

void TestWindow::assistiveTechnologyCannotWriteTheTimes()
{
    QFETCH(QByteArray, content);
    // The second row's QByteArray() is null, so no file is written for it.
    if (!content.isNull())
        writeSettingsFile(content);
    const auto form = openForm();
    for (const char* name : {"kara_Edit", "made_Edit"}) {
        auto* field = control<TimeField>(form.get(), name);
        const QString shown = field->text();
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
        QVERIFY(accessible);
        // Read-only, not editable and without an editable-text interface; the setText of 912:34
        // that follows must change neither the field nor its accessible value.
        QVERIFY(accessible->state().readOnly);
        QVERIFY(!accessible->state().editable);
        QVERIFY(!accessible->editableTextInterface());
        accessible->setText(QAccessible::Value, u"912:34"_s);
        QCOMPARE(field->text(), shown);
        QCOMPARE(accessible->text(QAccessible::Value), shown);
    }
    QCOMPARE(runEventLoop([&] { control<QPushButton>(form.get(), "close_Btn")->click(); }), 0);
    // Saved byte for byte as loaded, or as InitialContent when there was no file.
    QCOMPARE(settingsFile(), content.isNull() ? InitialContent : content);
}

void TestWindow::windowAndTimeFieldsTellWhatTheyAre()
{
    const auto form = openForm();
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
    QVERIFY(window);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), u"作業結果ファイル　自動表示設定"_s);
    for (const auto& [name, what] : {std::pair{"kara_Edit", u"始める"_s}, std::pair{"made_Edit", u"終える"_s}}) {
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(control<TimeField>(form.get(), name));
        const QString description = field->text(QAccessible::Description);
        // Each field's description must say what the time is for and name Page Up and the arrow
        // keys (矢印キー); its value must be the shown text.
        QVERIFY2(description.contains(what) && description.contains(u"Page Up") && description.contains(u"矢印キー"),
                 qPrintable(description));
        QCOMPARE(field->text(QAccessible::Value), timeText(form.get(), name));
    }
}

#ifdef Q_OS_UNIX
// The program with a settings file whose first line is very long: the
// line's bytes are kept once, not again as decoded text and in the field.
// Peak memory, above the program's with a small file, stays within twice the
// line's bytes: held once, plus room for a growing buffer while it is read. A
// second copy, as decoded text (two bytes a character), would pass that.
void TestWindow::loadingKeepsALongLineOnce()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer holds freed memory back, so peak memory tells nothing here");
#endif
    // Writes the file, starts the built program on the offscreen platform, waits until it is idle,
    // then reads VmHWM, the peak resident size in KiB, from /proc/<pid>/status. It returns bytes;
    // -1024 when VmHWM was not found, and -1 when the program would not start.
    const auto peakMemory = [](const QByteArray& firstLine) -> qint64 {
        writeFile(FileName, firstLine + "\r\n17:00\r\nikkai\r\nhyoji1\r\nhyoji1\r\n");
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(SHOWFLST_PROGRAM), {});
        if (!program.waitForStarted())
            return -1;
        // Loaded and idle once it has used no processor time for a while.
        const QString stat = u"/proc/%1/stat"_s.arg(program.processId());
        const auto cpuTime = [&stat] {
            const QList<QByteArray> fields = fileContent(stat).split(' ');
            // After splitting on spaces, indices 13 and 14 are the fields for user and system CPU
            // time; -1 when the line is too short to hold them.
            return fields.size() > 15 ? fields.at(13).toLongLong() + fields.at(14).toLongLong() : -1;
        };
        // Starts at -2, a value cpuTime never yields, so the first sample cannot count as quiet.
        // Three unchanged samples 300 ms apart end the wait, as does the program stopping.
        qint64 last = -2;
        for (int quiet = 0; quiet < 3 && program.state() == QProcess::Running;) {
            QTest::qWait(300);
            const qint64 now = cpuTime();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
        qint64 peakKiB = -1;
        for (const QByteArray& line : fileContent(u"/proc/%1/status"_s.arg(program.processId())).split('\n'))
            if (line.startsWith("VmHWM:"))
                peakKiB = line.mid(6).trimmed().split(' ').first().toLongLong();
        program.kill();
        program.waitForFinished();
        return peakKiB * 1024;
    };
    // A 60 MiB first line, so the peak may rise by at most 120 MiB above the floor measured with a
    // five-byte line.
    const qint64 lineLength = qint64{60} * 1024 * 1024;
    const qint64 floor = peakMemory("08:00");
    const qint64 peak = peakMemory(QByteArray(lineLength, '1'));
    QVERIFY(floor > 0 && peak > 0);
    // The shifts by 20 report the sizes in MiB.
    qInfo("peak memory %lld MiB above the floor of %lld MiB for a line of %lld MiB", (peak - floor) >> 20, floor >> 20,
          lineLength >> 20);
    QVERIFY2(peak - floor <= 2 * lineLength,
             qPrintable(u"%1 MiB above the floor of %2 MiB"_s.arg((peak - floor) >> 20).arg(floor >> 20)));
}
#endif

namespace {

// Latin letters left in a text once the file's name, which is as it is,
// and the shortcut keys a menu names are taken out.
QString latinLettersIn(QString text)
{
    // Removes the file name, then each "(&X)" mnemonic and everything from a tab to the end, then
    // every non-letter. For example, コピー(&C)\tCtrl+C becomes コピー and then an empty string.
    text.remove(FileName);
    text.remove(QRegularExpression(u"\\(&[A-Z]\\)|\\t.*$"_s));
    text.remove(QRegularExpression(u"[^A-Za-z]"_s));
    return text;
}

} // namespace

#ifdef Q_OS_UNIX
// Whatever the locale (the test runs under LANG=C and again under
// en_US.UTF-8, with LANGUAGE set), the report of a failed save is Japanese,
// the system's reason included.
void TestWindow::failedSaveIsReportedAllInJapanese_data()
{
    QTest::addColumn<QString>("inTheWay");
    QTest::addColumn<int>("cause");
    // Two ways a save fails: a directory in place of the file, expected with EISDIR, and a removed
    // current directory, expected with ENOENT. In both, the report must end with the system's text
    // for that errno followed by a period, and must contain no Latin letters.
    QTest::newRow("a directory where the file goes") << u"directory"_s << EISDIR;
    QTest::newRow("the current directory removed") << u"removed"_s << ENOENT;
}

void TestWindow::failedSaveIsReportedAllInJapanese()
{
    QFETCH(QString, inTheWay);
    QFETCH(int, cause);
    const auto form = openForm();
    if (inTheWay == u"directory")
        QVERIFY(QDir().mkdir(FileName));
    else
        QVERIFY(QDir(dir_->path()).removeRecursively());
    ErrorReportWatcher watcher;
    QCOMPARE(runEventLoop([&] { control<QPushButton>(form.get(), "close_Btn")->click(); }), -1);
    QCOMPARE(watcher.reports.count(), 1);
    const QString text = watcher.reports.first().text;
    QVERIFY2(text.endsWith(systemErrorText(cause) + u"."_s), qPrintable(text));
    QVERIFY2(latinLettersIn(text).isEmpty(), qPrintable(text));
}
#endif

void TestWindow::timeFieldMenuIsJapanese()
{
    const auto form = openForm();
    auto* field = control<TimeField>(form.get(), "kara_Edit");
    // Selects the first two characters before the menu is built.
    field->setSelection(0, 2);
    // The caller owns the menu that createStandardContextMenu returns, so the unique_ptr deletes
    // it.
    const std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
    QStringList shown;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator()) {
            shown << action->text();
            QVERIFY2(latinLettersIn(action->text()).isEmpty(), qPrintable(action->text()));
        }
    // Qt's Japanese Copy entry, mnemonic and shortcut included, comes from the catalogue loaded in
    // initTestCase.
    QVERIFY2(shown.contains(u"コピー(&C)\tCtrl+C"_s), qPrintable(shown.join(u" | ")));
}

// Creates the QApplication the widget tests need; the moc include is required because TestWindow
// declares Q_OBJECT in this .cpp file.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
