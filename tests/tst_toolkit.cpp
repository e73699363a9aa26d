/*
 * Tests the up-down arrow widget, the read-only time field, the application title and the error
 * guard. The UpDown tests build a Fixture and drive it with synthetic mouse events, programmatic
 * presses or accessible actions, then count the click and mouseDown signals its spies recorded.
 * Repeat tests wait in multiples of the style's spin-box auto-repeat threshold. The TimeField
 * tests check how bytes are shown, which keys ask for a step, and that neither the user nor an
 * accessibility client can change the text. The guard tests catch each report through
 * ErrorReportWatcher and check its content and parent, and that the event loop keeps running
 * afterwards.
 */
#include "accessibility.h"
#include "desktopstyle.h"
#include "errorreport.h"
#include "timefield.h"
#include "updown.h"

#include "errorreportwatcher.h"

#include <QAccessible>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>

#include <new>
#include <stdexcept>

using namespace Qt::StringLiterals;

// Registers these types so they can be QTest data columns and be read back from QVariant spy
// arguments.
Q_DECLARE_METATYPE(TUDBtnType)
Q_DECLARE_METATYPE(TimeStep)
Q_DECLARE_METATYPE(std::optional<TimeStep>)

namespace {

// Milliseconds the style waits before an auto-repeat starts. Tests wait two or three times this,
// long enough that a running repeat would have stepped again.
int repeatThreshold()
{
    return QApplication::style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatThreshold);
}

} // namespace

class TestToolkit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void leftPressStepsOnce_data();
    void leftPressStepsOnce();
    void otherButtonsOnlyRaiseMouseDown_data();
    void otherButtonsOnlyRaiseMouseDown();
    void doubleClickStepsTwice();
    void holdingRepeatsUntilRelease();
    void positionWrapsAroundItsRange();
    void positionStopsAtItsRangeWithoutWrap();
    void isNoTabStop();
    void pressActsAsTheMouseWithoutRepeat_data();
    void pressActsAsTheMouseWithoutRepeat();
    void repeatStopsWhenAReportTakesActivation();
    void repeatPausesWhileThePointerIsOffTheArrow();
    void repeatStopsWhenHidden();
    void offersItsStepsAsAccessibleActions_data();
    void offersItsStepsAsAccessibleActions();

    void timeFieldShowsItsBytes_data();
    void timeFieldShowsItsBytes();
    void timeFieldAsksForAStepByKey_data();
    void timeFieldAsksForAStepByKey();
    void timeFieldRefusesTheUsersChanges();
    void timeFieldRefusesAssistiveTechnologysChanges();

    void applicationTitle_data();
    void applicationTitle();
    void guardShowsTheStandardErrorReport_data();
    void guardShowsTheStandardErrorReport();
    void eventLoopCarriesOnAfterAReport();
    void reportStandsOverTheActiveWindow();

private:
    // Each test builds its own fixture, so no state carries over. The window owns the UpDown and
    // deletes it, and the spies record every click and mouseDown from construction on.
    struct Fixture {
        QWidget window;
        UpDown* upDown = new UpDown(&window);
        QSignalSpy clicks{upDown, &UpDown::click};
        QSignalSpy mouseDowns{upDown, &UpDown::mouseDown};

        Fixture()
        {
            // 16 by 20 pixels: rows 0 to 9 are the up arrow and rows 10 to 19 the down arrow.
            upDown->setGeometry(10, 10, 16, 20);
            // The full qint16 range with wrap on, so stepping past either end wraps around.
            upDown->setMinimum(-32768);
            upDown->setMaximum(32767);
            upDown->setWrap(true);
            window.show();
        }
    };
};

void TestToolkit::initTestCase()
{
    // Applied once before any test, so the geometry and style hints used below come from this
    // style.
    useDesktopStyle();
}

void TestToolkit::leftPressStepsOnce_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<TUDBtnType>("direction");
    QTest::newRow("up arrow steps to the next") << QPoint(8, 2) << TUDBtnType::btNext;
    // Rows 9 and 10 are the last row of the up arrow and the first row of the down arrow in the
    // 20-pixel-high widget.
    QTest::newRow("bottom of the up arrow") << QPoint(8, 9) << TUDBtnType::btNext;
    QTest::newRow("top of the down arrow") << QPoint(8, 10) << TUDBtnType::btPrev;
    QTest::newRow("down arrow steps to the previous") << QPoint(3, 18) << TUDBtnType::btPrev;
}

void TestToolkit::leftPressStepsOnce()
{
    QFETCH(QPoint, at);
    QFETCH(TUDBtnType, direction);
    Fixture f;
    // The step happens on the press: one click is already there before the release, and the
    // release adds none.
    QTest::mousePress(f.upDown, Qt::LeftButton, Qt::ShiftModifier, at);
    QCOMPARE(f.clicks.count(), 1);
    QCOMPARE(f.clicks.at(0).at(0).value<TUDBtnType>(), direction);
    QTest::mouseRelease(f.upDown, Qt::LeftButton, Qt::ShiftModifier, at);
    QCOMPARE(f.clicks.count(), 1);
    QCOMPARE(f.mouseDowns.count(), 1);
    // mouseDown carries the button, the modifiers, x and y, in that order.
    const QList<QVariant> down = f.mouseDowns.at(0);
    QCOMPARE(down.at(0).value<Qt::MouseButton>(), Qt::LeftButton);
    QCOMPARE(down.at(1).value<Qt::KeyboardModifiers>(), Qt::ShiftModifier);
    QCOMPARE(QPoint(down.at(2).toInt(), down.at(3).toInt()), at);
}

void TestToolkit::otherButtonsOnlyRaiseMouseDown_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

void TestToolkit::otherButtonsOnlyRaiseMouseDown()
{
    QFETCH(Qt::MouseButton, button);
    Fixture f;
    // Right and middle clicks report mouseDown with their point but never step.
    QTest::mouseClick(f.upDown, button, Qt::NoModifier, QPoint(8, 15));
    QCOMPARE(f.mouseDowns.count(), 1);
    QCOMPARE(f.mouseDowns.at(0).at(0).value<Qt::MouseButton>(), button);
    QCOMPARE(QPoint(f.mouseDowns.at(0).at(2).toInt(), f.mouseDowns.at(0).at(3).toInt()), QPoint(8, 15));
    QCOMPARE(f.clicks.count(), 0);
}

void TestToolkit::doubleClickStepsTwice()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    // Through the window, so that Qt itself turns the second press into a
    // double click, as it does for a real pointer.
    QTest::mouseDClick(f.window.windowHandle(), Qt::LeftButton, Qt::NoModifier, f.upDown->mapTo(&f.window, QPoint(8, 4)));
    // Each of the two presses steps once and raises its own mouseDown.
    QCOMPARE(f.clicks.count(), 2);
    QCOMPARE(f.mouseDowns.count(), 2);
}

void TestToolkit::holdingRepeatsUntilRelease()
{
    Fixture f;
    QTest::mousePress(f.upDown, Qt::LeftButton, Qt::NoModifier, QPoint(8, 15));
    // Holds the down arrow until the repeat has stepped at least three times, giving up after 5
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(f.clicks.count() >= 3, 5000);
    QTest::mouseRelease(f.upDown, Qt::LeftButton, Qt::NoModifier, QPoint(8, 15));
    const qsizetype afterRelease = f.clicks.count();
    // Two thresholds pass after the release with no further click, so the repeat has stopped.
    QTest::qWait(2 * f.upDown->style()->styleHint(QStyle::SH_SpinBox_ClickAutoRepeatThreshold));
    QCOMPARE(f.clicks.count(), afterRelease);
    for (const QList<QVariant>& click : f.clicks)
        QCOMPARE(click.at(0).value<TUDBtnType>(), TUDBtnType::btPrev);
    // Repeated steps raise no mouseDown of their own; only the press did.
    QCOMPARE(f.mouseDowns.count(), 1);
}

void TestToolkit::positionWrapsAroundItsRange()
{
    Fixture f;
    f.upDown->setPosition(32767);
    QTest::mouseClick(f.upDown, Qt::LeftButton, Qt::NoModifier, QPoint(8, 2));
    // Stepping up from 32767 wraps to -32768, and stepping down from there wraps back to 32767.
    QCOMPARE(f.upDown->position(), -32768);
    QTest::mouseClick(f.upDown, Qt::LeftButton, Qt::NoModifier, QPoint(8, 18));
    QCOMPARE(f.upDown->position(), 32767);
    QCOMPARE(f.clicks.count(), 2);
}

void TestToolkit::positionStopsAtItsRangeWithoutWrap()
{
    Fixture f;
    f.upDown->setWrap(false);
    f.upDown->setPosition(32767);
    QTest::mouseClick(f.upDown, Qt::LeftButton, Qt::NoModifier, QPoint(8, 2));
    QCOMPARE(f.upDown->position(), 32767);
    // At the maximum without wrap no step is emitted at all, though the press still raises
    // mouseDown.
    QCOMPARE(f.clicks.count(), 0);
    QCOMPARE(f.mouseDowns.count(), 1);
}

void TestToolkit::isNoTabStop()
{
    Fixture f;
    // NoFocus keeps the arrows out of the tab chain.
    QCOMPARE(f.upDown->focusPolicy(), Qt::NoFocus);
}

void TestToolkit::pressActsAsTheMouseWithoutRepeat_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<TUDBtnType>("arrow");
    QTest::addColumn<int>("clicks");
    QTest::newRow("left on the up arrow") << Qt::LeftButton << TUDBtnType::btNext << 1;
    QTest::newRow("left on the down arrow") << Qt::LeftButton << TUDBtnType::btPrev << 1;
    QTest::newRow("right") << Qt::RightButton << TUDBtnType::btNext << 0;
}

void TestToolkit::pressActsAsTheMouseWithoutRepeat()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(TUDBtnType, arrow);
    QFETCH(int, clicks);
    Fixture f;
    // A programmatic press: it emits mouseDown and at most one click, and never starts a repeat.
    f.upDown->press(button, arrow);
    QCOMPARE(f.mouseDowns.count(), 1);
    QCOMPARE(f.mouseDowns.at(0).at(0).value<Qt::MouseButton>(), button);
    // At the pressed arrow, so that a handler that looks at the point sees the arrow.
    const QPoint at(f.mouseDowns.at(0).at(2).toInt(), f.mouseDowns.at(0).at(3).toInt());
    // The reported point is in the upper half exactly when the arrow is btNext.
    QCOMPARE(at.y() < f.upDown->height() / 2, arrow == TUDBtnType::btNext);
    QCOMPARE(f.clicks.count(), clicks);
    if (clicks)
        QCOMPARE(f.clicks.at(0).at(0).value<TUDBtnType>(), arrow);
    // Waits two thresholds; the click count must not grow, so no repeat began.
    QTest::qWait(2 * repeatThreshold());
    QCOMPARE(f.clicks.count(), clicks);
}

// A window that loses activation to an error report never sees the release
// of the button: the repeat must stop then, or the steps would go on.
void TestToolkit::repeatStopsWhenAReportTakesActivation()
{
    // The report is raised from a zero-delay timer after the second click, so it comes from the
    // event loop while the button is still held. atReport records the click count at that moment.
    Fixture f;
    f.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    ErrorReportWatcher watcher(nullptr, 3 * repeatThreshold());
    qsizetype atReport = -1;
    // This connection is made after the spy's, so when the lambda runs the spy has already counted
    // the current click, and a count of 2 means the second step.
    connect(f.upDown, &UpDown::click, f.upDown, [&] {
        if (f.clicks.count() == 2)
            QTimer::singleShot(0, [&] {
                atReport = f.clicks.count();
                guard([] { throw std::runtime_error("report"); });
            });
    });
    QTest::mousePress(f.upDown, Qt::LeftButton, Qt::NoModifier, QPoint(8, 4));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.reports.count(), 1, 5000);
    // Waits until no modal report is left open before measuring.
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QTest::qWait(3 * repeatThreshold());
    // No step follows the report: the count stays where it was when the report began.
    QCOMPARE(f.clicks.count(), atReport);
}

void TestToolkit::repeatPausesWhileThePointerIsOffTheArrow()
{
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QTest::mousePress(f.upDown, Qt::LeftButton, Qt::NoModifier, QPoint(8, 15));
    QTRY_VERIFY_WITH_TIMEOUT(f.clicks.count() >= 2, 5000);
    // Onto the other arrow, still holding the button.
    QTest::mouseMove(f.upDown, QPoint(8, 4));
    // While the pointer is over the other arrow, three thresholds pass without a step.
    const qsizetype offArrow = f.clicks.count();
    QTest::qWait(3 * repeatThreshold());
    QCOMPARE(f.clicks.count(), offArrow);
    QTest::mouseMove(f.upDown, QPoint(8, 15));
    // Back over the pressed arrow, stepping resumes without a new press.
    QTRY_VERIFY_WITH_TIMEOUT(f.clicks.count() > offArrow, 5000);
    QTest::mouseRelease(f.upDown, Qt::LeftButton, Qt::NoModifier, QPoint(8, 15));
    // Every step stays btPrev: the repeat follows the pressed arrow, never the arrow under the
    // pointer.
    for (const QList<QVariant>& click : f.clicks)
        QCOMPARE(click.at(0).value<TUDBtnType>(), TUDBtnType::btPrev);
}

void TestToolkit::repeatStopsWhenHidden()
{
    Fixture f;
    QTest::mousePress(f.upDown, Qt::LeftButton, Qt::NoModifier, QPoint(8, 4));
    QTRY_VERIFY_WITH_TIMEOUT(f.clicks.count() >= 2, 5000);
    // Hiding ends the repeat for good: showing the widget again at once and waiting three
    // thresholds brings no step, though the button was never released.
    f.upDown->hide();
    const qsizetype atHide = f.clicks.count();
    f.upDown->show();
    QTest::qWait(3 * repeatThreshold());
    QCOMPARE(f.clicks.count(), atHide);
}

void TestToolkit::offersItsStepsAsAccessibleActions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<TUDBtnType>("arrow");
    QTest::newRow("increase: a left click on the up arrow")
        << QAccessibleActionInterface::increaseAction() << Qt::LeftButton << 1 << TUDBtnType::btNext;
    QTest::newRow("decrease: a left click on the down arrow")
        << QAccessibleActionInterface::decreaseAction() << Qt::LeftButton << 1 << TUDBtnType::btPrev;
    // HourForwardAction acts as a right click, so mouseDown reports the right button and no click
    // is emitted.
    QTest::newRow("an hour forward: a right click") << QString::fromUtf8(HourForwardAction) << Qt::RightButton << 0
                                                   << TUDBtnType::btNext;
}

void TestToolkit::offersItsStepsAsAccessibleActions()
{
    QFETCH(QString, action);
    QFETCH(Qt::MouseButton, button);
    QFETCH(int, clicks);
    QFETCH(TUDBtnType, arrow);
    Fixture f;
    QAccessibleInterface* upDown = QAccessible::queryAccessibleInterface(f.upDown);
    QVERIFY(upDown);
    // Accessibility clients see the widget as a spin box whose actions each have a name and a
    // description.
    QCOMPARE(upDown->role(), QAccessible::SpinBox);
    QAccessibleActionInterface* actions = upDown->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(action));
    QVERIFY(!actions->localizedActionName(action).isEmpty());
    QVERIFY(!actions->localizedActionDescription(action).isEmpty());
    actions->doAction(action);
    // Answered first, done after.
    QCOMPARE(f.mouseDowns.count(), 0);
    // Lets the event loop run until the deferred press arrives.
    QTRY_COMPARE(f.mouseDowns.count(), 1);
    QCOMPARE(f.mouseDowns.at(0).at(0).value<Qt::MouseButton>(), button);
    QCOMPARE(f.clicks.count(), clicks);
    if (clicks)
        QCOMPARE(f.clicks.at(0).at(0).value<TUDBtnType>(), arrow);
}

void TestToolkit::timeFieldShowsItsBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a time") << "08:30"_ba << u"08:30"_s;
    // The row names give the decoding order: UTF-8 when the bytes are valid UTF-8, then Shift_JIS,
    // otherwise Latin-1 byte for byte.
    QTest::newRow("UTF-8") << "８時"_ba << u"８時"_s;
    QTest::newRow("Shift_JIS") << "\x82\xa0\x82\xa2"_ba << u"あい"_s;
    QTest::newRow("neither: Latin-1") << "\xff\xfe\x80"_ba << u"\u00ff\u00fe\u0080"_s;
    // Text over ShownBytes bytes shows only its first ShownBytes bytes plus an ellipsis.
    QTest::newRow("long: its start and an ellipsis")
        << QByteArray(100'000, '1') << QString(TimeField::ShownBytes, u'1') + u"…"_s;
    // ShownBytes - 1 letters leave room for only the first byte of a three-byte UTF-8 character;
    // that partial character is dropped rather than shown broken.
    QTest::newRow("a character cut at the end of the start is left out")
        << QByteArray(TimeField::ShownBytes - 1, 'a') + "あい" << QString(TimeField::ShownBytes - 1, u'a') + u"…"_s;
}

void TestToolkit::timeFieldShowsItsBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    TimeField field;
    field.setBytes(bytes);
    QCOMPARE(field.text(), shown);
    // bytes() returns the input unchanged in every row, so the shown text serves only for display.
    QCOMPARE(field.bytes(), bytes);
    QVERIFY(field.isReadOnly());
}

void TestToolkit::timeFieldAsksForAStepByKey_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<std::optional<TimeStep>>("step");
    // Up and Down step a minute, Page Up and Page Down an hour, and the keypad modifier is
    // accepted. Ctrl+Up, Left and digits ask for nothing.
    QTest::newRow("Up") << int(Qt::Key_Up) << Qt::KeyboardModifiers() << std::optional(TimeStep::MinuteForward);
    QTest::newRow("Down") << int(Qt::Key_Down) << Qt::KeyboardModifiers() << std::optional(TimeStep::MinuteBack);
    QTest::newRow("Page Up") << int(Qt::Key_PageUp) << Qt::KeyboardModifiers() << std::optional(TimeStep::HourForward);
    QTest::newRow("Page Down") << int(Qt::Key_PageDown) << Qt::KeyboardModifiers() << std::optional(TimeStep::HourBack);
    QTest::newRow("keypad Up") << int(Qt::Key_Up) << Qt::KeyboardModifiers(Qt::KeypadModifier)
                               << std::optional(TimeStep::MinuteForward);
    QTest::newRow("Ctrl+Up") << int(Qt::Key_Up) << Qt::KeyboardModifiers(Qt::ControlModifier) << std::optional<TimeStep>();
    QTest::newRow("Left") << int(Qt::Key_Left) << Qt::KeyboardModifiers() << std::optional<TimeStep>();
    QTest::newRow("a digit") << int(Qt::Key_5) << Qt::KeyboardModifiers() << std::optional<TimeStep>();
}

void TestToolkit::timeFieldAsksForAStepByKey()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(std::optional<TimeStep>, step);
    TimeField field;
    field.setBytes("12:00");
    QSignalSpy steps(&field, &TimeField::stepRequested);
    QTest::keyClick(&field, Qt::Key(key), modifiers);
    // A held key repeats: every press asks again.
    QKeyEvent repeated(QEvent::KeyPress, key, modifiers, QString(), true);
    QApplication::sendEvent(&field, &repeated);
    // One request per press, or none at all; the auto-repeated second press is the one checked
    // against the expected step.
    QCOMPARE(steps.count(), step ? 2 : 0);
    if (step)
        QCOMPARE(steps.at(1).at(0).value<TimeStep>(), *step);
    // The field only asks for the step; its bytes stay 12:00, and any change is left to the
    // receiver of stepRequested.
    QCOMPARE(field.bytes(), "12:00"_ba);
}

void TestToolkit::timeFieldRefusesTheUsersChanges()
{
    QWidget window;
    auto* field = new TimeField(&window);
    field->setBytes("08:30");
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    // The clipboard holds other text, so a paste that got through would change the field.
    QGuiApplication::clipboard()->setText(u"99:99"_s);

    field->selectAll();
    QTest::keyClicks(field, u"12"_s);
    for (const auto key : {Qt::Key_Backspace, Qt::Key_Delete})
        QTest::keyClick(field, key);
    for (const QKeySequence::StandardKey edit : {QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Undo}) {
        // Builds each key press from the first key combination of the standard shortcut, so the
        // platform's own bindings are tried.
        QKeyEvent press(QEvent::KeyPress, QKeySequence(edit)[0].key(), QKeySequence(edit)[0].keyboardModifiers());
        QApplication::sendEvent(field, &press);
    }
    QMimeData dropped;
    dropped.setText(u"77:77"_s);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &drop);
    // Typing, deleting, paste, cut, undo and the drop all left both text and bytes untouched.
    QCOMPARE(field->text(), u"08:30"_s);
    QCOMPARE(field->bytes(), "08:30"_ba);

    // What it offers is copying and selecting, nothing that changes it.
    field->setSelection(0, 2);
    // Two characters are selected, so Copy is enabled as it would be for a real selection.
    const std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
    QStringList enabled;
    // Keeps only the text before a tab, leaving the shortcut shown after it out of the comparison.
    for (const QAction* action : menu->actions())
        if (action->isEnabled() && !action->isSeparator())
            enabled << action->text().section(u'\t', 0, 0);
    // Compared with the translated QLineEdit texts, so the check holds under any installed
    // translation.
    QCOMPARE(enabled, (QStringList{QCoreApplication::translate("QLineEdit", "&Copy"),
                                   QCoreApplication::translate("QLineEdit", "Select All")}));
}

// An assistive technology client reaches a field through Qt's accessibility
// interfaces, as AT-SPI does: the field reads as read-only text, there is no
// interface to edit it, and setting its value changes nothing.
void TestToolkit::timeFieldRefusesAssistiveTechnologysChanges()
{
    QWidget window;
    auto* field = new TimeField(&window);
    field->setBytes("\x82\xa0"_ba);
    window.show();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
    QVERIFY(accessible);
    // The role is EditableText, but the state is read-only and not editable, and neither an
    // editable-text nor a value interface is offered, so a client has no way to write.
    QCOMPARE(accessible->role(), QAccessible::EditableText);
    QVERIFY(accessible->state().readOnly);
    QVERIFY(!accessible->state().editable);
    QVERIFY(!accessible->editableTextInterface());
    QVERIFY(!accessible->valueInterface());
    QAccessibleTextInterface* text = accessible->textInterface();
    QVERIFY(text);
    // The text interface returns the decoded text, the same as the Value text.
    QCOMPARE(text->text(0, text->characterCount()), u"あ"_s);
    QCOMPARE(accessible->text(QAccessible::Value), u"あ"_s);
    QVERIFY(text->characterRect(0).isValid());
    // Character geometry is reported and hit-testing finds the character, so a screen reader can
    // locate it.
    QCOMPARE(text->offsetAtPoint(text->characterRect(0).center()), 0);

    // Setting Value or Name through accessibility leaves both text and bytes unchanged.
    accessible->setText(QAccessible::Value, u"912:34"_s);
    accessible->setText(QAccessible::Name, u"912:34"_s);
    QCOMPARE(field->text(), u"あ"_s);
    QCOMPARE(field->bytes(), "\x82\xa0"_ba);
    // Selecting, as for copying, is allowed and changes nothing either.
    text->setSelection(0, 0, 1);
    QCOMPARE(field->selectedText(), u"あ"_s);
    QCOMPARE(field->bytes(), "\x82\xa0"_ba);
}

void TestToolkit::applicationTitle_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("title");
    // The title is the file name up to its first dot, first letter as written and the rest in
    // lower case: SHOWFLST.EXE gives Showflst and sHoW gives show.
    QTest::newRow("the program") << u"/usr/bin/showflst"_s << u"showflst"_s;
    QTest::newRow("up to the first dot") << u"C:/apps/SHOWFLST.EXE"_s << u"Showflst"_s;
    QTest::newRow("several dots") << u"./My.App.exe"_s << u"My"_s;
    QTest::newRow("first letter kept") << u"sHoW"_s << u"show"_s;
}

void TestToolkit::applicationTitle()
{
    QFETCH(QString, executable);
    QFETCH(QString, title);
    QCOMPARE(::applicationTitle(executable), title);
}

void TestToolkit::guardShowsTheStandardErrorReport_data()
{
    QTest::addColumn<std::function<void()>>("handler");
    QTest::addColumn<QString>("text");
    // A standard exception's what() text is shown with a period added; bad_alloc and any other
    // thrown value each get a fixed text.
    QTest::newRow("standard exception") << std::function<void()>([] { throw std::runtime_error("ファイルがありません"); })
                                        << u"ファイルがありません."_s;
    QTest::newRow("out of memory") << std::function<void()>([] { throw std::bad_alloc(); })
                                   << u"メモリが足りません."_s;
    QTest::newRow("anything else") << std::function<void()>([] { throw 42; }) << u"不明なエラーが発生しました."_s;
}

void TestToolkit::guardShowsTheStandardErrorReport()
{
    QFETCH(std::function<void()>, handler);
    QFETCH(QString, text);
    ErrorReportWatcher watcher;
    // guard reports the exception and returns normally; the exception does not leave it.
    guard(handler);
    QCOMPARE(watcher.reports.count(), 1);
    const ErrorReportWatcher::Report& report = watcher.reports.first();
    // The title is applicationTitle of this executable's path, which here is tst_toolkit.
    QCOMPARE(report.title, ::applicationTitle(QCoreApplication::applicationFilePath()));
    QCOMPARE(report.title, u"tst_toolkit"_s);
    QCOMPARE(report.text, text);
    QCOMPARE(report.icon, QMessageBox::Critical);
    QCOMPARE(report.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

void TestToolkit::eventLoopCarriesOnAfterAReport()
{
    QWidget mainWindow; // the report is not the last window, or closing it would quit
    mainWindow.show();
    ErrorReportWatcher watcher;
    bool ranAfter = false;
    // Throws inside the running event loop straight away.
    QTimer::singleShot(0, [] { guard([] { throw std::runtime_error("first"); }); });
    // Runs only if the loop went on after the report, and exit code 7 shows that it did.
    QTimer::singleShot(50, [&ranAfter] {
        ranAfter = true;
        QCoreApplication::exit(7);
    });
    // A fallback exit code of 99, so a stuck loop fails the test instead of hanging it.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 7);
    QVERIFY(ranAfter);
    QCOMPARE(watcher.reports.count(), 1);
}

void TestToolkit::reportStandsOverTheActiveWindow()
{
    QWidget mainWindow;
    mainWindow.show();
    mainWindow.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&mainWindow));
    ErrorReportWatcher watcher;
    // The report takes the active window as its parent, so it stands over that window.
    guard([] { throw std::runtime_error("report"); });
    QCOMPARE(watcher.reports.count(), 1);
    QCOMPARE(watcher.reports.first().parent, &mainWindow);
}

QTEST_MAIN(TestToolkit)
#include "tst_toolkit.moc"
