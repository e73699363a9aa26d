// Faults injected at the seam between the save's policy and the system's
// primitives: every point of a save and a load made to fail, with the error
// codes this system really gives, stalled, or raced by another save. Runs
// against each system's own primitives: natively on Linux, and under Wine
// for Windows.

#include "errors.h"
#include "save/policy.h"
#include "settingsfile.h"

#include "faultyfiles.h"
#include "fixture.h"
#include "systemerrors.h"
#include "testsupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(DisplaySettings)

namespace {

using Fault = FaultyFiles::Fault;

// Longer than the new content, so that a rewrite in place cuts its tail.
const QByteArray LongerOldContent = OldContent + QByteArray(3000, 't') + "\r\n";

// Sends a save in place, as a folder that lets nobody add files does.
void refuseNewFiles(FaultyFiles& files)
{
    files.arm(Fault(Operation::CreateUnnamed, AccessDenied.code));
    files.arm(Fault(Operation::Create, AccessDenied.code));
}

// Reads the file at `path` as the program does at its start, for what
// loading saw.
LoadedFile loadedFrom(const QString& path)
{
    LoadedFile loaded;
    DisplaySettings ignored;
    readSettingsFile(path, storeInto(ignored), &loaded);
    return loaded;
}

// The primitives a plain save calls on this system, found by making one.
QSet<Operation> operationsOfASave(bool earlierFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"showflst.dat"_s);
    if (earlierFile)
        writeFile(path, OldContent);
    FaultyFiles files;
    writeSettingsFile(files, path, NewSettings, loadedFrom(path));
    QSet<Operation> called;
    for (int operation = 0; operation <= int(Operation::Close); ++operation)
        if (files.calls(Operation(operation)) > 0)
            called.insert(Operation(operation));
    return called;
}

double secondsSince(const QElapsedTimer& timer)
{
    return double(timer.elapsed()) / 1000.0;
}

// Settings longer than OldContent and shorter than LongerOldContent.
const DisplaySettings LongNewSettings{QByteArray(500, '5'), "23:59", true, DisplayMode::Never, DisplayMode::Always};

// In a process of its own: saves LongNewSettings in place over `path` and
// dies at its `call`th primitive, as a kill would end it.
int dieInPlace(const QString& path, int call, bool afterHalf)
{
    FaultyFiles files;
    refuseNewFiles(files);
    files.dieAtCall(call, afterHalf);
    writeSettingsFile(files, path, LongNewSettings);
    return 0;
}

} // namespace

class TestSavePolicy : public QObject {
    Q_OBJECT

private slots:
    void init();

    void failedSaveKeepsTheEarlierFile_data();
    void failedSaveKeepsTheEarlierFile();
    void failureAfterTheMoveIsReportedAsUnconfirmed();
    void failedInPlaceSaveKeepsTheEarlierFile_data();
    void failedInPlaceSaveKeepsTheEarlierFile();
    void rewriteInPlaceWritesTheContentInOneCall();
    void keptVersionIsReadWhereTheHeadIsNotTheNewContent_data();
    void keptVersionIsReadWhereTheHeadIsNotTheNewContent();
    void killedRewriteInPlaceLeavesAWholeVersion_data();
    void killedRewriteInPlaceLeavesAWholeVersion();
    void waitsForAHolderAboutTwoSeconds_data();
    void waitsForAHolderAboutTwoSeconds();
    void oneDeadlineForTheWholeSave_data();
    void oneDeadlineForTheWholeSave();
    void readerWaitsAboutTwoSeconds_data();
    void readerWaitsAboutTwoSeconds();
    void withoutLocks_data();
    void withoutLocks();
    void twoInPlaceSavesNeverInterleave();
    void unnamedFileThatCannotBeNamedGivesWayToANamedOne_data();
    void unnamedFileThatCannotBeNamedGivesWayToANamedOne();
    void sweepNeverTakesTheFileOfALiveSave();
    void newFileThatCannotBeHeldLightlyIsSyncedThroughItsOwnHandle();
    void protectionFollowsTheFileThatWasRead_data();
    void protectionFollowsTheFileThatWasRead();
    void protectionThatCannotBeGivenIsNotApproximated_data();
    void protectionThatCannotBeGivenIsNotApproximated();
    void failedReadKeepsTheValuesReadBefore();
    void fileThatCouldNotBeOpenedIsStillTheFileRead();
    void privateFileThatTheSystemCannotDescribeIsNotMade();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
};

void TestSavePolicy::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(u"showflst.dat"_s);
}

// Each primitive that a save calls before the new file takes the old name,
// made to fail with each plain failure of the system: the earlier file stays
// byte for byte as it was (or absent), nothing is left beside it, and the
// report names the file and the system's reason.
void TestSavePolicy::failedSaveKeepsTheEarlierFile_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("halfFirst");
    QTest::addColumn<bool>("earlierFile");

    const QList<std::pair<const char*, Operation>> steps = {
        {"making the new file", Operation::Create},
        {"giving it the old file's protection", Operation::GiveProtection},
        {"reading back the protection it got", Operation::ProtectionOf},
        {"writing", Operation::Write},
        {"making it durable", Operation::Flush},
        {"naming it", Operation::GiveName},
        {"moving it into place", Operation::MoveIntoPlace},
        {"looking at the old name", Operation::Inspect},
        {"opening the folder", Operation::OpenFolder},
    };
    for (const bool earlier : {true, false}) {
        const QSet<Operation> called = operationsOfASave(earlier);
        const char* where = earlier ? "over an earlier file" : "with no earlier file";
        for (const auto& [what, operation] : steps) {
            if (!called.contains(operation) && operation != Operation::Create)
                continue;
            for (const SystemError& error : PlainFailures)
                QTest::addRow("%s, %s: %s", what, where, error.name) << operation << error.code << false << earlier;
        }
        QTest::addRow("writing, %s: cut short, then %s", where, DiskFull.name)
            << Operation::Write << DiskFull.code << true << earlier;
    }
    // Refused with no file to write in place: nothing else to try.
    QTest::addRow("making the new file, with no earlier file: %s", AccessDenied.name)
        << Operation::Create << AccessDenied.code << false << false;
}

void TestSavePolicy::failedSaveKeepsTheEarlierFile()
{
    QFETCH(Operation, operation);
    QFETCH(int, error);
    QFETCH(bool, halfFirst);
    QFETCH(bool, earlierFile);
    if (earlierFile)
        writeFile(path_, OldContent);
    const LoadedFile loaded = loadedFrom(path_);
    FaultyFiles files;
    files.arm(Fault(operation, error).cutShort(halfFirst));
    // The new file cannot be made at all: neither unnamed nor named.
    if (operation == Operation::Create)
        files.arm(Fault(Operation::CreateUnnamed, error));

    const QString message = failureOf([&] { writeSettingsFile(files, path_, NewSettings, loaded); });
    QVERIFY2(files.tripped(operation) > 0, "the fault was never reached");
    QCOMPARE(message, EInOutError::writing(path_, systemErrorText(error)).message());
    QCOMPARE(fileContent(path_), earlierFile ? OldContent : "<absent>"_ba);
    QCOMPARE(entries(dir_->path()), earlierFile ? QStringList{u"showflst.dat"_s} : QStringList{});
}

// Once the new file has the old name, a failure to make that durable, or
// to close the file, leaves the new settings in place and says so.
void TestSavePolicy::failureAfterTheMoveIsReportedAsUnconfirmed()
{
    writeFile(path_, OldContent);
    for (const SystemError& error : PlainFailures) {
        FaultyFiles files;
        files.arm(Fault(Operation::SyncAfterMove, error.code));
        const QString message = failureOf([&] { writeSettingsFile(files, path_, NewSettings); });
        QCOMPARE(message, EInOutError::unconfirmed(path_, systemErrorText(error.code)).message());
        QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
        QCOMPARE(entries(dir_->path()), QStringList{u"showflst.dat"_s});
        writeFile(path_, OldContent);
    }
}

// The new file refused, as by a folder that lets nobody add files, sends the
// save in place. A failure before the overwrite is complete leaves the old
// file byte for byte; one after it leaves the new settings in the first
// five lines and says they are unconfirmed; an overwrite that fails and
// cannot be undone leaves the old version kept in the file, where the next
// start reads it, and says so.
void TestSavePolicy::failedInPlaceSaveKeepsTheEarlierFile_data()
{
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("passes");
    QTest::addColumn<bool>("halfFirst");
    QTest::addColumn<int>("failures");
    QTest::addColumn<QString>("outcome"); // "old kept", "unconfirmed", "kept for the next start", "cannot restore"

    // The writes of a rewrite in place: the old version kept behind the
    // content (with the new length reserved before it), the overwrite, and
    // the old bytes put back where the overwrite fails; the flushes: of the
    // kept version, of the new content, of the cut.
    const auto row = [](const QByteArray& name) -> QTestData& { return QTest::newRow(name.constData()); };
    for (const SystemError& error : PlainFailures) {
        const QByteArray code = error.name;
        for (const QByteArray& old : {OldContent, LongerOldContent}) {
            const QByteArray file = old == OldContent ? "a shorter file" : "a longer file";
            row("keeping the old version, over " + file + ": " + code)
                << old << Operation::Write << error.code << 0 << false << 0 << u"old kept"_s;
            row("making the kept version durable, over " + file + ": " + code)
                << old << Operation::Flush << error.code << 0 << false << 0 << u"old kept"_s;
            row("overwriting " + file + ": " + code)
                << old << Operation::Write << error.code << 1 << false << 0 << u"old kept"_s;
            row("making the new content durable, over " + file + ": " + code)
                << old << Operation::Flush << error.code << 1 << false << 0 << u"unconfirmed"_s;
            row("cutting off the rest, over " + file + ": " + code)
                << old << Operation::SetLength << error.code << 0 << false << 0 << u"unconfirmed"_s;
        }
        row("reading back the old bytes: " + code)
            << OldContent << Operation::Read << error.code << 0 << false << 0 << u"cannot restore"_s;
    }
    const QByteArray full = DiskFull.name;
    for (const QByteArray& old : {OldContent, LongerOldContent}) {
        const QByteArray file = old == OldContent ? "a shorter file" : "a longer file";
        row("keeping the old version, over " + file + ": cut short, then " + full)
            << old << Operation::Write << DiskFull.code << 0 << true << 0 << u"old kept"_s;
        row("overwriting " + file + ": cut short, then " + full + ", the restore succeeds")
            << old << Operation::Write << DiskFull.code << 1 << true << 1 << u"old kept"_s;
        row("overwriting " + file + ": cut short, and the restore fails too")
            << old << Operation::Write << DiskFull.code << 1 << true << 0 << u"kept for the next start"_s;
    }
}

void TestSavePolicy::failedInPlaceSaveKeepsTheEarlierFile()
{
    QFETCH(QByteArray, old);
    QFETCH(Operation, operation);
    QFETCH(int, error);
    QFETCH(int, passes);
    QFETCH(bool, halfFirst);
    QFETCH(int, failures);
    QFETCH(QString, outcome);
    DisplaySettings settings = NewSettings;
    settings.fromTime = QByteArray(100, '0'); // longer than OldContent, shorter than the longer one
    writeFile(path_, old);
    DisplaySettings oldSettings;
    QVERIFY(readSettingsFile(path_, storeInto(oldSettings)));
    FaultyFiles files;
    refuseNewFiles(files);
    files.arm(Fault(operation, error).afterPasses(passes).failingOnly(failures).cutShort(halfFirst));

    const QString message = failureOf([&] { writeSettingsFile(files, path_, settings); });
    QVERIFY2(files.tripped(operation) > 0, "the fault was never reached");
    const QString cause = systemErrorText(error);
    DisplaySettings read;
    QVERIFY(readSettingsFile(path_, storeInto(read)));
    if (outcome == u"old kept") {
        QCOMPARE(message, EInOutError::writing(path_, cause).message());
        QCOMPARE(fileContent(path_), old);
    } else if (outcome == u"cannot restore") {
        QCOMPARE(message, EInOutError::writing(path_, cannotRestoreReason(cause)).message());
        QCOMPARE(fileContent(path_), old);
        QCOMPARE(files.calls(Operation::Write), 0);
    } else if (outcome == u"kept for the next start") {
        QCOMPARE(message, EInOutError::keptForNextStart(path_, cause, cause).message());
        QVERIFY(fileContent(path_) != old);
        QCOMPARE(read, oldSettings);
        // The next save replaces the file whole, with nothing kept behind it.
        writeSettingsFile(path_, settings);
        QCOMPARE(fileContent(path_), settingsFileContent(settings));
    } else {
        QCOMPARE(message, EInOutError::unconfirmed(path_, cause).message());
        QCOMPARE(read, settings);
    }
    QCOMPARE(entries(dir_->path()), QStringList{u"showflst.dat"_s});
}

// The overwrite is one write call of the whole content, after the old
// version was kept behind the reserved new length: a reader that waited out
// its time never finds half of it.
void TestSavePolicy::rewriteInPlaceWritesTheContentInOneCall()
{
    const QByteArray old = "old\r\n"_ba;
    writeFile(path_, old);
    FaultyFiles files;
    refuseNewFiles(files);
    writeSettingsFile(files, path_, NewSettings);
    const QByteArray content = settingsFileContent(NewSettings);
    const qint64 record = KeptVersion::record(old, content, loadedFrom(path_).identity).size();
    QCOMPARE(files.writeSizes(), (QList<qint64>{content.size() - old.size() + record, content.size()}));
    QCOMPARE(fileContent(path_), content);
}

// What a reader takes from a file that a rewrite in place left with the
// version it kept: the head, where it is the new content whole; else the
// kept version. A record that is torn, or not at the very end, or made in
// another file (a copy, or a file written anew with the old one's tail), is
// none.
void TestSavePolicy::keptVersionIsReadWhereTheHeadIsNotTheNewContent_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QString>("record"); // "whole", "torn", "not at the end", "another file's"
    QTest::addColumn<DisplaySettings>("expected");
    const QByteArray oldContent = settingsFileContent(InitialSettings);
    const QByteArray newContent = settingsFileContent(NewSettings);
    const QByteArray mixed = newContent.first(10) + oldContent.mid(10);
    DisplaySettings mixedRead;
    {
        QByteArray bytes = mixed;
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        readSettings(buffer, u"mixed"_s, storeInto(mixedRead));
    }
    QTest::newRow("the head is the new content") << newContent << u"whole"_s << NewSettings;
    QTest::newRow("the head is still the old content") << oldContent << u"whole"_s << InitialSettings;
    QTest::newRow("the head is a mix of both") << mixed << u"whole"_s << InitialSettings;
    QTest::newRow("the head is cut short") << newContent.first(12) << u"whole"_s << InitialSettings;
    QTest::newRow("a torn record is none") << mixed << u"torn"_s << mixedRead;
    QTest::newRow("a record not at the end is none") << mixed << u"not at the end"_s << mixedRead;
    QTest::newRow("a record made in another file is none") << mixed << u"another file's"_s << mixedRead;
}

void TestSavePolicy::keptVersionIsReadWhereTheHeadIsNotTheNewContent()
{
    QFETCH(QByteArray, head);
    QFETCH(QString, record);
    QFETCH(DisplaySettings, expected);
    // As a rewrite in place leaves it: the head, the new length reserved,
    // and the record, made in this very file.
    const QByteArray oldContent = settingsFileContent(InitialSettings);
    const QByteArray newContent = settingsFileContent(NewSettings);
    writeFile(path_, head.leftJustified(std::max(head.size(), newContent.size()), EndOfInput));
    const QString other = dir_->filePath(u"other.dat"_s);
    writeFile(other, {});
    const FileIdentity identity = loadedFrom(record == u"another file's" ? other : path_).identity;
    QByteArray kept = KeptVersion::record(oldContent, newContent, identity);
    if (record == u"torn")
        kept[kept.size() - 60] ^= 1;
    if (record == u"not at the end")
        kept += "\r\n";
    QFile file(path_);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(kept), kept.size());
    file.close();
    DisplaySettings read;
    QVERIFY(readSettingsFile(path_, storeInto(read)));
    QCOMPARE(read, expected);
}

// A save in place killed at each of its steps, in another process, over a
// longer file and a shorter one, and with a write cut short at the kill:
// the file then reads as one whole version, the old or the new; and the
// next save leaves exactly the new content.
void TestSavePolicy::killedRewriteInPlaceLeavesAWholeVersion_data()
{
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<int>("call");
    QTest::addColumn<bool>("afterHalf");
    for (const QByteArray& old : {OldContent, LongerOldContent}) {
        const char* file = old == OldContent ? "a shorter file" : "a longer file";
        QTemporaryDir dir;
        const QString path = dir.filePath(u"showflst.dat"_s);
        writeFile(path, old);
        FaultyFiles files;
        refuseNewFiles(files);
        writeSettingsFile(files, path, LongNewSettings);
        const QList<Operation> calls = files.callsInOrder();
        for (int call = 1; call <= calls.size(); ++call) {
            QTest::addRow("over %s, killed at call %d", file, call) << old << call << false;
            if (calls.at(call - 1) == Operation::Write)
                QTest::addRow("over %s, killed half-way through call %d, a write", file, call) << old << call << true;
        }
    }
}

void TestSavePolicy::killedRewriteInPlaceLeavesAWholeVersion()
{
    QFETCH(QByteArray, old);
    QFETCH(int, call);
    QFETCH(bool, afterHalf);
    writeFile(path_, old);
    DisplaySettings oldSettings;
    QVERIFY(readSettingsFile(path_, storeInto(oldSettings)));
    QProcess saver;
    saver.start(QCoreApplication::applicationFilePath(),
                {u"--die-in-place"_s, path_, QString::number(call), afterHalf ? u"half"_s : u"whole"_s});
    QVERIFY(saver.waitForFinished(30'000));
    QCOMPARE(saver.exitCode(), FaultyFiles::KilledExitCode);
    DisplaySettings read;
    QVERIFY(readSettingsFile(path_, storeInto(read)));
    QVERIFY2(read == oldSettings || read == LongNewSettings, qPrintable(fileContent(path_).toPercentEncoding()));
    writeSettingsFile(path_, NewSettings);
    QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
    QCOMPARE(entries(dir_->path()), QStringList{u"showflst.dat"_s});
}

// Another program that holds the file, or the lock saves agree on, is
// waited for about two seconds, measured against a steady clock, not by
// counting steps; held longer, the save fails, writes nothing and says that
// the file is in use.
void TestSavePolicy::waitsForAHolderAboutTwoSeconds_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<int>("failures");
    QTest::addColumn<QString>("reason"); // empty where the save succeeds

    QTest::addRow("in place, the lock held past the wait: %s", LockHeld.name)
        << Operation::Lock << LockHeld.code << true << 0 << fileBusyReason();
    QTest::addRow("in place, the lock let go within the wait: %s", LockHeld.name)
        << Operation::Lock << LockHeld.code << true << 30 << QString();
    for (const SystemError& held : FileHeld) {
        QTest::addRow("in place, the file held past the wait: %s", held.name)
            << Operation::OpenExisting << held.code << true << 0 << fileBusyReason();
        QTest::addRow("the old name held past the wait: %s", held.name)
            << Operation::MoveIntoPlace << held.code << false << 0 << fileBusyReason();
        QTest::addRow("the old name let go within the wait: %s", held.name)
            << Operation::MoveIntoPlace << held.code << false << 30 << QString();
    }
}

void TestSavePolicy::waitsForAHolderAboutTwoSeconds()
{
    QFETCH(Operation, operation);
    QFETCH(int, error);
    QFETCH(bool, inPlace);
    QFETCH(int, failures);
    QFETCH(QString, reason);
    writeFile(path_, OldContent);
    FaultyFiles files;
    if (inPlace)
        refuseNewFiles(files);
    files.arm(Fault(operation, error).failingOnly(failures));

    QElapsedTimer timer;
    timer.start();
    const QString message = failureOf([&] { writeSettingsFile(files, path_, NewSettings); });
    const double seconds = secondsSince(timer);
    QVERIFY(files.tripped(operation) > 0);
    if (reason.isEmpty()) {
        QCOMPARE(message, QString());
        QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
    } else {
        QCOMPARE(message, EInOutError::writing(path_, reason).message());
        QCOMPARE(fileContent(path_), OldContent);
        QVERIFY2(seconds > 1.7 && seconds < 2.3, qPrintable(u"waited %1 s"_s.arg(seconds)));
    }
    QCOMPARE(entries(dir_->path()), QStringList{u"showflst.dat"_s});
}

// A reader waits about two seconds for a rewrite in place, then reads the
// file as it is; and as long for another program that holds the file, then
// reports that the file is in use.
void TestSavePolicy::readerWaitsAboutTwoSeconds_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("read");
    QTest::addRow("a rewrite in place holds the lock past the wait: %s", LockHeld.name)
        << Operation::Lock << LockHeld.code << 0 << true;
    for (const SystemError& held : FileHeld) {
        QTest::addRow("a save holds the file for a moment: %s", held.name)
            << Operation::OpenForReading << held.code << 30 << true;
        QTest::addRow("the file is held past the wait: %s", held.name)
            << Operation::OpenForReading << held.code << 0 << false;
    }
}

void TestSavePolicy::readerWaitsAboutTwoSeconds()
{
    QFETCH(Operation, operation);
    QFETCH(int, error);
    QFETCH(int, failures);
    QFETCH(bool, read);
    writeFile(path_, OldContent);
    FaultyFiles files;
    files.arm(Fault(operation, error).failingOnly(failures));
    QElapsedTimer timer;
    timer.start();
    DisplaySettings settings;
    const QString message = failureOf([&] { readSettingsFile(files, path_, storeInto(settings)); });
    const double seconds = secondsSince(timer);
    QVERIFY(files.tripped(operation) > 0);
    if (read) {
        QCOMPARE(message, QString());
        QCOMPARE(settings.fromTime, "08:00"_ba);
    } else {
        QCOMPARE(message, EInOutError::openingForReading(path_, fileHeldReason()).message());
    }
    if (failures == 0)
        QVERIFY2(seconds > 1.7 && seconds < 2.3, qPrintable(u"waited %1 s"_s.arg(seconds)));
}

// A file system without byte-range locks (some network shares): a save
// beside the old file works and leaves nothing behind, with an unnamed new
// file or a named one; readers do not wait; a save that would have to
// rewrite in place refuses at once, writes nothing and says why.
void TestSavePolicy::withoutLocks_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("way");
    for (const SystemError& error : NoLocks)
        for (const QString& way : {u"beside"_s, u"beside, named"_s, u"in place"_s, u"reading"_s})
            QTest::addRow("%s, %s", qPrintable(way), error.name) << error.code << way;
}

void TestSavePolicy::withoutLocks()
{
    QFETCH(int, error);
    QFETCH(QString, way);
    writeFile(path_, OldContent);
    FaultyFiles files;
    files.arm(Fault(Operation::Lock, error));
    files.arm(Fault(Operation::ClaimLeftover, error));
    if (way == u"beside, named")
        files.arm(Fault(Operation::CreateUnnamed, AccessDenied.code));
    if (way == u"in place")
        refuseNewFiles(files);

    if (way == u"reading") {
        DisplaySettings read;
        QVERIFY(readSettingsFile(files, path_, storeInto(read)));
        QCOMPARE(read.fromTime, "08:00"_ba);
        QCOMPARE(files.calls(Operation::Lock), 1);
        return;
    }
    const QString message = failureOf([&] { writeSettingsFile(files, path_, NewSettings); });
    if (way == u"in place") {
        QCOMPARE(message, EInOutError::writing(path_, noLocksReason()).message());
        QCOMPARE(fileContent(path_), OldContent);
        QCOMPARE(files.calls(Operation::Lock), 1);
        QCOMPARE(files.calls(Operation::Write), 0);
    } else {
        QCOMPARE(message, QString());
        QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
    }
    QCOMPARE(entries(dir_->path()), QStringList{u"showflst.dat"_s});
}

// Two instances save in place at once, the first one's disk slow past the
// wait as it makes the kept version durable: the second reports that the file is in use and writes nothing, and
// the file ends as the first one's version, whole.
void TestSavePolicy::twoInPlaceSavesNeverInterleave()
{
    const DisplaySettings first{QByteArray(3000, '1'), "23:59", true, DisplayMode::Always, DisplayMode::OnlyWhenFlagged};
    writeFile(path_, LongerOldContent + QByteArray(5000, 't') + "\r\n");
    std::atomic<bool> holding = false;
    FaultyFiles slow;
    refuseNewFiles(slow);
    slow.arm(Fault(Operation::Flush).withHook([&] {
        holding = true;
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }));
    QString firstMessage = u"never ran"_s;
    std::thread firstSave([&] { firstMessage = failureOf([&] { writeSettingsFile(slow, path_, first); }); });
    QElapsedTimer timer;
    timer.start();
    while (!holding && timer.elapsed() < 5000)
        std::this_thread::yield();
    QVERIFY2(holding, "the first save never reached its flush");

    FaultyFiles second;
    refuseNewFiles(second);
    const QString message = failureOf([&] { writeSettingsFile(second, path_, NewSettings); });
    firstSave.join();
    QCOMPARE(firstMessage, QString());
    QCOMPARE(message, EInOutError::writing(path_, fileBusyReason()).message());
    QCOMPARE(second.calls(Operation::Write), 0);
    QCOMPARE(fileContent(path_), settingsFileContent(first));
}

// Where the system will not give an unnamed file a name (no /proc, no right
// to link by descriptor), the save is made again with a named file. Only
// where the system has unnamed files at all.
void TestSavePolicy::unnamedFileThatCannotBeNamedGivesWayToANamedOne_data()
{
    QTest::addColumn<int>("error");
    if (!operationsOfASave(true).contains(Operation::GiveName))
        QSKIP("this system makes no unnamed files");
    QTest::newRow("no /proc, no linking by descriptor: ENOENT") << ENOENT;
    QTest::newRow("linking refused: EPERM") << EPERM;
}

void TestSavePolicy::unnamedFileThatCannotBeNamedGivesWayToANamedOne()
{
    QFETCH(int, error);
    writeFile(path_, OldContent);
    FaultyFiles files;
    files.arm(Fault(Operation::GiveName, error));
    writeSettingsFile(files, path_, NewSettings);
    QVERIFY(files.tripped(Operation::GiveName) > 0);
    QVERIFY(files.calls(Operation::Create) > 0);
    QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
    QCOMPARE(entries(dir_->path()), QStringList{u"showflst.dat"_s});
}

// Another save's sweep of leftovers runs in the instant between a save
// creating its named file and locking it: the first save still saves, with
// its own settings, and nothing is left beside.
void TestSavePolicy::sweepNeverTakesTheFileOfALiveSave()
{
    writeFile(path_, OldContent);
    const DisplaySettings other{"01:02", "03:04", true, DisplayMode::Always, DisplayMode::Always};
    FaultyFiles files;
    files.arm(Fault(Operation::CreateUnnamed, AccessDenied.code));
    QStringList seenBySweep;
    files.arm(Fault(Operation::Lock).withHook([&] {
        seenBySweep = entries(dir_->path());
        writeSettingsFile(path_, other);
    }));
    writeSettingsFile(files, path_, NewSettings);
    QCOMPARE(seenBySweep.size(), 2); // the live save's file was there to be swept
    QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
    QCOMPARE(entries(dir_->path()), QStringList{u"showflst.dat"_s});
}

// Where the new file cannot be opened again for its last sync (the
// protection it was given grants no more writing), it is synced through
// its own handle, and the save succeeds.
void TestSavePolicy::newFileThatCannotBeHeldLightlyIsSyncedThroughItsOwnHandle()
{
    writeFile(path_, OldContent);
    FaultyFiles files;
    files.arm(Fault(Operation::HoldForSync, AccessDenied.code));
    writeSettingsFile(files, path_, NewSettings);
    QVERIFY(files.tripped(Operation::HoldForSync) > 0);
    QCOMPARE(files.calls(Operation::SyncAfterMove), 1);
    QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
    QCOMPARE(entries(dir_->path()), QStringList{u"showflst.dat"_s});
}

// Where the new file cannot be given exactly the protection it must have
// (another owner, which this process may not give; a file system that keeps
// another protection than it is given), the very file that was read is
// rewritten in place, where it keeps its own; where it is no longer at the
// name, or refuses that, the new file is private to the saver. Nothing is
// ever left with a near copy.
void TestSavePolicy::protectionThatCannotBeGivenIsNotApproximated_data()
{
    QTest::addColumn<QString>("since"); // what became of the file read: "nothing", "removed"
    QTest::addColumn<QString>("fault"); // "owner", "kept otherwise"
    QTest::addColumn<bool>("inPlaceRefused");
    QTest::addColumn<QString>("outcome"); // "in place", "private"
    for (const QString& fault : {u"owner"_s, u"kept otherwise"_s}) {
        const QByteArray what = fault == u"owner" ? "its owner cannot be given" : "the file system keeps another";
        QTest::addRow("the same file, %s", what.constData()) << u"nothing"_s << fault << false << u"in place"_s;
        QTest::addRow("the same file, %s, and it refuses a rewrite", what.constData())
            << u"nothing"_s << fault << true << u"private"_s;
        QTest::addRow("the file removed, %s", what.constData()) << u"removed"_s << fault << false << u"private"_s;
    }
}

void TestSavePolicy::protectionThatCannotBeGivenIsNotApproximated()
{
    QFETCH(QString, since);
    QFETCH(QString, fault);
    QFETCH(bool, inPlaceRefused);
    QFETCH(QString, outcome);
    writeFile(path_, LongerOldContent);
    const LoadedFile loaded = loadedFrom(path_);
    QVERIFY(loaded.identity.isKnown() && loaded.protection.isKnown());
    if (since == u"removed")
        QVERIFY(QFile::remove(path_));
    FaultyFiles files;
    if (fault == u"owner")
        files.arm(Fault(Operation::GiveProtection, ProtectionNotKept.code).failingOnly(1));
    else
        files.arm(Fault(Operation::ProtectionOf).answering(files.privateProtection() == loaded.protection
                                                               ? Protection("another")
                                                               : files.privateProtection())
                      .failingOnly(1));
    if (inPlaceRefused)
        files.arm(Fault(Operation::OpenExisting, AccessDenied.code));

    const QString message = failureOf([&] { writeSettingsFile(files, path_, NewSettings, loaded); });
    if (outcome == u"private" && !fixture::givenProtectionsAreKept()) {
        // Not even a private file can be had here: the save says so, and
        // leaves what was there.
        QVERIFY2(message.startsWith(EInOutError::writing(path_, protectionNotKeptReason()).message()),
                 qPrintable(message));
        QCOMPARE(fileContent(path_), since == u"removed" ? "<absent>"_ba : LongerOldContent);
        return;
    }
    QCOMPARE(message, QString());
    QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
    QCOMPARE(entries(dir_->path()), QStringList{u"showflst.dat"_s});
    if (outcome == u"in place") {
        QCOMPARE(files.protectionsGiven(), QList<Protection>{loaded.protection});
        QVERIFY(files.calls(Operation::OpenExisting) > 0);
        QCOMPARE(loadedFrom(path_).identity, loaded.identity);
    } else {
        QCOMPARE(files.protectionsGiven(), (QList<Protection>{loaded.protection, files.privateProtection()}));
    }
}

void TestSavePolicy::failedReadKeepsTheValuesReadBefore()
{
    // Lines 1 and 2 come with the first read of the content; line 3 needs
    // a second one. (The read before them looks at the file's end for a
    // version a rewrite in place kept.)
    writeFile(path_, "08:00\r\n17:00\r\n" + QByteArray(200'000, 'x') + "\r\nhyoji2\r\nhyoji2\r\n");
    FaultyFiles files;
    files.arm(Fault(Operation::Read, PlainFailures.first().code).afterPasses(2));
    DisplaySettings read;
    LoadedFile loaded;
    const QString message = failureOf([&] { readSettingsFile(files, path_, storeInto(read), &loaded); });
    QCOMPARE(message, EInOutError::reading(path_, systemErrorText(PlainFailures.first().code)).message());
    QCOMPARE(read.fromTime, "08:00"_ba);
    QCOMPARE(read.toTime, "17:00"_ba);
    QCOMPARE(read.dataFileMode, DisplayMode::Never); // never handed over
    QCOMPARE(loaded.outcome, LoadedFile::Outcome::Failed);
    QVERIFY(loaded.identity.isKnown());
}

// A file that is there at the start but cannot be opened is still the file
// a save replaces, once the user says so: loading learns which it is and
// who may read it from the name, and the save gives the new file exactly
// that, as for a file read.
void TestSavePolicy::fileThatCouldNotBeOpenedIsStillTheFileRead()
{
    writeFile(path_, OldContent);
    FaultyFiles unreadable;
    unreadable.arm(Fault(Operation::OpenForReading, PlainFailures.first().code));
    LoadedFile loaded;
    DisplaySettings read;
    QVERIFY(!failureOf([&] { readSettingsFile(unreadable, path_, storeInto(read), &loaded); }).isEmpty());
    QCOMPARE(loaded.outcome, LoadedFile::Outcome::Failed);
    QCOMPARE(loaded.identity, loadedFrom(path_).identity);
    QCOMPARE(loaded.protection, loadedFrom(path_).protection);
    QVERIFY(loaded.atTheName);
    FaultyFiles files;
    writeSettingsFile(files, path_, NewSettings, loaded);
    QCOMPARE(files.protectionsGiven(), QList<Protection>{loaded.protection});
    QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
}

// Where the system cannot say what a file private to the saver is (it
// cannot read its own token), no new file is made in its place: not one with
// the usual permissions either.
void TestSavePolicy::privateFileThatTheSystemCannotDescribeIsNotMade()
{
    writeFile(path_, OldContent);
    const LoadedFile loaded = loadedFrom(path_);
    QVERIFY(QFile::remove(path_));
    FaultyFiles files;
    files.arm(Fault(Operation::GiveProtection, ProtectionNotKept.code));
    files.withoutPrivateProtection();
    const QString message = failureOf([&] { writeSettingsFile(files, path_, NewSettings, loaded); });
    QVERIFY2(message.startsWith(EInOutError::writing(path_, protectionNotKeptReason()).message()), qPrintable(message));
    QCOMPARE(files.protectionsGiven(), QList<Protection>{loaded.protection});
    QCOMPARE(fileContent(path_), "<absent>"_ba);
    QVERIFY(entries(dir_->path()).isEmpty());
}

// The protection the new file gets follows the file the values were read
// from, judged by its identity: the very file, still at the name, gives
// what it has now; a file that another took the place of, or that was
// removed, gives what it had when it was read; a file read through a link
// gives a file private to the saver; where nothing was read, the new file
// has the usual permissions, and nothing is given.
void TestSavePolicy::protectionFollowsTheFileThatWasRead_data()
{
    QTest::addColumn<QString>("since");
    QTest::newRow("the same file, unchanged") << u"unchanged"_s;
    QTest::newRow("the same file, its protection changed since") << u"changed"_s;
    QTest::newRow("the file removed") << u"removed"_s;
    QTest::newRow("another file put in its place") << u"swapped"_s;
    QTest::newRow("read through a link") << u"link"_s;
    QTest::newRow("nothing read") << u"nothing"_s;
}

void TestSavePolicy::protectionFollowsTheFileThatWasRead()
{
    QFETCH(QString, since);
    const QString elsewhere = dir_->filePath(u"elsewhere.dat"_s);
    if (since == u"link") {
        if (!fixture::linksShowAsLinks())
            QSKIP("this system shows links as the files they lead to (Wine)");
        writeFile(elsewhere, OldContent);
        QVERIFY(fixture::makeSymbolicLink(elsewhere, path_));
    } else if (since != u"nothing") {
        writeFile(path_, OldContent);
    }
    const LoadedFile loaded = loadedFrom(path_);
    QCOMPARE(loaded.identity.isKnown(), since != u"nothing");
    Protection now = loaded.protection;
    if (since == u"changed") {
        QVERIFY(fixture::changeProtection(path_));
        now = loadedFrom(path_).protection;
        QVERIFY(now != loaded.protection);
    } else if (since == u"removed") {
        QVERIFY(QFile::remove(path_));
    } else if (since == u"swapped") {
        writeFile(elsewhere, "09:00\r\n");
        QVERIFY(fixture::changeProtection(elsewhere));
        QVERIFY(QFile::remove(path_));
        QVERIFY(QFile::rename(elsewhere, path_));
    }
    FaultyFiles files;
    const QByteArray before = fileContent(path_);
    const QString message = failureOf([&] { writeSettingsFile(files, path_, NewSettings, loaded); });
    QList<Protection> expected;
    if (since == u"changed")
        expected = {now};
    else if (since == u"link")
        expected = {files.privateProtection()};
    else if (since != u"nothing")
        expected = {loaded.protection};
    // Where no protection given is kept (Wine), the very file read is
    // rewritten in place; a new file cannot be had, not even a private one.
    const bool newFileNeeded = since == u"removed" || since == u"swapped" || since == u"link";
    if (newFileNeeded && !fixture::givenProtectionsAreKept()) {
        expected.append(files.privateProtection());
        QCOMPARE(files.protectionsGiven(), expected);
        QVERIFY2(message.startsWith(EInOutError::writing(path_, protectionNotKeptReason()).message()),
                 qPrintable(message));
        QCOMPARE(fileContent(path_), before);
        return;
    }
    QCOMPARE(files.protectionsGiven(), expected);
    QCOMPARE(message, QString());
    QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
    if (since == u"link")
        QCOMPARE(fileContent(elsewhere), OldContent);
}

// Every wait of a save draws on one deadline, from the moment it begins: a
// save that waits at the rename, is then sent in place and waits there
// again ends about two seconds after it began, not four.
void TestSavePolicy::oneDeadlineForTheWholeSave_data()
{
    QTest::addColumn<int>("heldAtTheRename"); // the code the rename first fails with, while held
    QTest::newRow("refused at the rename, then the lock held") << 0;
    for (const SystemError& held : FileHeld)
        QTest::addRow("held at the rename for a while (%s), then refused, then the lock held", held.name) << held.code;
}

void TestSavePolicy::oneDeadlineForTheWholeSave()
{
    QFETCH(int, heldAtTheRename);
    writeFile(path_, OldContent);
    FaultyFiles files;
    if (heldAtTheRename != 0)
        files.arm(Fault(Operation::MoveIntoPlace, heldAtTheRename).failingOnly(60).then(AccessDenied.code));
    else
        files.arm(Fault(Operation::MoveIntoPlace, AccessDenied.code));
    files.arm(Fault(Operation::Lock, LockHeld.code).afterPasses(files.calls(Operation::Lock) + 1));
    QElapsedTimer timer;
    timer.start();
    const QString message = failureOf([&] { writeSettingsFile(files, path_, NewSettings, loadedFrom(path_)); });
    const double seconds = secondsSince(timer);
    QVERIFY(files.calls(Operation::OpenExisting) > 0);
    QCOMPARE(message, EInOutError::writing(path_, fileBusyReason()).message());
    QCOMPARE(fileContent(path_), OldContent);
    QVERIFY2(seconds > 1.7 && seconds < 2.3, qPrintable(u"waited %1 s"_s.arg(seconds)));
}

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 5 && arguments.at(1) == u"--die-in-place")
        return dieInPlace(arguments.at(2), arguments.at(3).toInt(), arguments.at(4) == u"half");
    TestSavePolicy test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_save_policy.moc"
