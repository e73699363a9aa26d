// What every system's file system shows of the settings file, in one table
// for all: what is no file to read, links, the leftovers of killed saves, a
// full disk, a folder in the way or missing, folders named in any script and
// bytes in no encoding. What each system needs to make these is in
// fixture_posix.cpp and fixture_windows.cpp; a row whose situation this
// system cannot make is skipped. Runs natively, and under Wine for Windows.

#include "errors.h"
#include "settingsfile.h"

#include "fixture.h"
#include "systemerrors.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

class TestSaveFiles : public QObject {
    Q_OBJECT

private slots:
    void init();

    void readsNothingWithoutARegularFile_data();
    void readsNothingWithoutARegularFile();
    void linkIsReplacedNotWrittenThrough_data();
    void linkIsReplacedNotWrittenThrough();
    void saveGivesNothingToWhoCouldNotReadWhatWasRead_data();
    void saveGivesNothingToWhoCouldNotReadWhatWasRead();
    void sweepRemovesOnlyLeftoversOfKilledSaves_data();
    void sweepRemovesOnlyLeftoversOfKilledSaves();
    void fullDiskKeepsTheOldFile();
    void folderInTheWayIsReported();
    void missingFolderIsReported();
    void savesInFoldersOfAnyName_data();
    void savesInFoldersOfAnyName();
    void roundTripsBytesUnchanged_data();
    void roundTripsBytesUnchanged();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
};

void TestSaveFiles::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(u"showflst.dat"_s);
}

// Only a regular file, or a link to one, is read: anything else of that
// name reads as no file, and the window keeps its initial states.
void TestSaveFiles::readsNothingWithoutARegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("no file") << u"none"_s;
    QTest::newRow("a folder") << u"folder"_s;
    QTest::newRow("a link to a folder") << u"link to a folder"_s;
    QTest::newRow("a dangling link") << u"dangling link"_s;
    QTest::newRow("a link to a device that reads without end") << u"link to a device"_s;
    QTest::newRow("a FIFO") << u"fifo"_s;
    QTest::newRow("a socket") << u"socket"_s;
}

void TestSaveFiles::readsNothingWithoutARegularFile()
{
    QFETCH(QString, kind);
    const QString elsewhere = dir_->filePath(u"elsewhere"_s);
    bool made = true;
    if (kind == u"folder")
        made = QDir().mkdir(path_);
    else if (kind == u"link to a folder")
        made = QDir().mkdir(elsewhere) && fixture::makeSymbolicLink(elsewhere, path_);
    else if (kind == u"dangling link")
        made = fixture::makeSymbolicLink(elsewhere, path_);
    else if (kind == u"link to a device")
        made = !fixture::endlessDevice().isEmpty() && fixture::makeSymbolicLink(fixture::endlessDevice(), path_);
    else if (kind == u"fifo")
        made = fixture::makeFifo(path_);
    else if (kind == u"socket")
        made = fixture::makeSocket(path_);
    if (!made)
        QSKIP("this system cannot make that here");

    ReceiverLog log;
    QVERIFY(!readSettingsFile(path_, log.receiver()));
    QVERIFY(log.calls.isEmpty());
}

// A link named showflst.dat is replaced by a regular file; what it leads to,
// wherever that is (a file, nothing, a device), is never written.
void TestSaveFiles::linkIsReplacedNotWrittenThrough_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("a link to a file in another folder") << u"file"_s;
    QTest::newRow("a dangling link") << u"nothing"_s;
    QTest::newRow("a link to a device") << u"device"_s;
}

void TestSaveFiles::linkIsReplacedNotWrittenThrough()
{
    QFETCH(QString, target);
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString file = target == u"device" ? fixture::endlessDevice() : elsewhere.filePath(u"victim.dat"_s);
    if (file.isEmpty())
        QSKIP("this system has no device to link to");
    if (target == u"file")
        writeFile(file, OldContent);
    if (!fixture::makeSymbolicLink(file, path_))
        QSKIP("this process may not make a symbolic link here");

    DisplaySettings read;
    LoadedFile loaded;
    QCOMPARE(readSettingsFile(path_, storeInto(read), &loaded), target == u"file");
    writeSettingsFile(path_, NewSettings, loaded);
    QVERIFY(!QFileInfo(path_).isSymLink());
    QVERIFY(QFileInfo(path_).isFile());
    QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
    QCOMPARE(entries(dir_->path()), QStringList{u"showflst.dat"_s});
    if (target == u"device") {
        QVERIFY(!QFileInfo(file).isFile());
    } else {
        QCOMPARE(fileContent(file), target == u"file" ? OldContent : "<absent>"_ba);
        QCOMPARE(entries(elsewhere.path()).size(), target == u"file" ? 1 : 0);
    }
}

// Who may read the saved file follows the file the values were read from,
// judged by its identity, never by what the name holds when 「閉じる」 is
// pressed: another user who could not read what was read cannot read what
// is saved, whatever he did to the name meanwhile; and his own file, read
// at its name, stays his. Where this system or process cannot act as
// another user, or has no ACLs, the row is skipped.
void TestSaveFiles::saveGivesNothingToWhoCouldNotReadWhatWasRead_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("otherCanRead");
    QTest::newRow("a private file, swapped for his own in his folder before the save") << u"swapped"_s << false;
    QTest::newRow("a file whose ACL denies him, read at its name") << u"denied at the name"_s << false;
    QTest::newRow("a file whose ACL denies him, read through his link") << u"denied through a link"_s << false;
    QTest::newRow("a file in a folder whose ACL denies him, read through his link")
        << u"folder denies, through a link"_s << false;
    QTest::newRow("his own file, read at its name") << u"his own"_s << true;
}

void TestSaveFiles::saveGivesNothingToWhoCouldNotReadWhatWasRead()
{
    QFETCH(QString, setup);
    QFETCH(bool, otherCanRead);
    if (!fixture::canActAsAnotherUser())
        QSKIP("this system or process cannot act as another user");
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    QVERIFY(QFile::setPermissions(elsewhere.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                     | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                     | QFile::ExeOther));
    QVERIFY(QFile::setPermissions(dir_->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                | QFile::ExeOther));
    // The folder of the settings file is his.
    QVERIFY(fixture::giveToAnotherUser(dir_->path()));
    const QString target = elsewhere.filePath(u"settings.dat"_s);
    const QFile::Permissions everyoneReads = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    const bool throughALink = setup.endsWith(u"through a link");
    const QString read = throughALink ? target : path_;
    writeFile(read, OldContent);
    QVERIFY(QFile::setPermissions(read, setup == u"swapped" ? QFile::ReadOwner | QFile::WriteOwner : everyoneReads));
    if (setup == u"his own")
        QVERIFY(fixture::giveToAnotherUser(path_));
    if ((setup.startsWith(u"denied") && !fixture::denyAnotherUser(read))
        || (setup.startsWith(u"folder denies") && !fixture::denyAnotherUser(elsewhere.path())))
        QSKIP("this file system has no ACLs");
    if (throughALink)
        QVERIFY(fixture::makeSymbolicLink(target, path_) && fixture::giveToAnotherUser(path_));
    QCOMPARE(fixture::anotherUserCanRead(path_), otherCanRead);

    LoadedFile loaded;
    DisplaySettings values;
    QVERIFY(readSettingsFile(path_, storeInto(values), &loaded));
    if (setup == u"swapped") {
        QVERIFY(QFile::remove(path_));
        writeFile(path_, "planted\r\n");
        QVERIFY(QFile::setPermissions(path_, everyoneReads));
        QVERIFY(fixture::giveToAnotherUser(path_));
    }
    writeSettingsFile(path_, NewSettings, loaded);
    QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
    QCOMPARE(fixture::anotherUserCanRead(path_), otherCanRead);
    if (throughALink)
        QCOMPARE(fileContent(target), OldContent);
}

// A save that was killed may leave its file, named by the temporary name
// pattern; the next save removes it. It removes nothing else: no file that
// a save at work holds, no other name, nothing that is not a plain file of
// this user's with one name.
void TestSaveFiles::sweepRemovesOnlyLeftoversOfKilledSaves_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("removed");
    QTest::newRow("a killed save's file") << u".showflst.dat.saving-Dead01"_s << u"file"_s << true;
    QTest::newRow("a killed save's empty file") << u".showflst.dat.saving-Dead02"_s << u"empty"_s << true;
    QTest::newRow("a save at work's file") << u".showflst.dat.saving-Held01"_s << u"held"_s << false;
    QTest::newRow("a symbolic link by the pattern") << u".showflst.dat.saving-Link01"_s << u"link"_s << false;
    QTest::newRow("a second name of another file") << u".showflst.dat.saving-Hard01"_s << u"hard link"_s << false;
    QTest::newRow("another user's file") << u".showflst.dat.saving-Else01"_s << u"another user's"_s << false;
    QTest::newRow("too short a name") << u".showflst.dat.saving-abc"_s << u"file"_s << false;
    QTest::newRow("not letters and digits") << u".showflst.dat.saving-Ab-12x"_s << u"file"_s << false;
    QTest::newRow("something after the pattern") << u".showflst.dat.saving-a1b2c3.old"_s << u"file"_s << false;
    QTest::newRow("another file's pattern") << u".other.dat.saving-a1b2c3"_s << u"file"_s << false;
    QTest::newRow("not hidden") << u"showflst.dat.saving-a1b2c3"_s << u"file"_s << false;
}

void TestSaveFiles::sweepRemovesOnlyLeftoversOfKilledSaves()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    QCOMPARE(temporaryNamePattern(u"showflst.dat"_s), u".showflst.dat.saving-XXXXXX"_s);
    const QString path = dir_->filePath(name);
    const QString other = dir_->filePath(u"backup.dat"_s);
    writeFile(other, "keep\r\n");
    std::unique_ptr<fixture::HeldAsLiveSave> held;
    bool made = true;
    if (kind == u"link") {
        if (!fixture::linksShowAsLinks())
            QSKIP("this system shows links as the files they lead to (Wine)");
        made = fixture::makeSymbolicLink(other, path);
    } else if (kind == u"hard link") {
        made = fixture::makeHardLink(other, path);
    } else {
        writeFile(path, kind == u"empty" ? QByteArray() : "08:00\r\n"_ba);
        if (kind == u"held") {
            held = std::make_unique<fixture::HeldAsLiveSave>(path);
            made = held->held();
        } else if (kind == u"another user's") {
            made = fixture::giveToAnotherUser(path);
        }
    }
    if (!made)
        QSKIP("this system or process cannot make that here");

    writeSettingsFile(path_, NewSettings);
    held.reset();
    QCOMPARE(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), !removed);
    QCOMPARE(fileContent(other), "keep\r\n"_ba);
    QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
}

// A disk with no room left: the save fails with the system's reason, and
// the old file stays whole, with nothing left beside it.
void TestSaveFiles::fullDiskKeepsTheOldFile()
{
    const QString disk = dir_->filePath(u"disk"_s);
    QVERIFY(QDir().mkdir(disk));
    fixture::SmallDisk small(disk, qint64{64} * 1024);
    if (!small.mounted())
        QSKIP("this process may not mount a small disk");
    const QString path = disk + u"/showflst.dat"_s;
    writeFile(path, OldContent);
    small.fill(u"filler"_s);

    DisplaySettings longer = NewSettings;
    longer.fromTime = QByteArray(5000, '1');
    const QString message = failureOf([&] { writeSettingsFile(path, longer); });
    QCOMPARE(message, EInOutError::writing(path, systemErrorText(DiskFull.code)).message());
    QCOMPARE(fileContent(path), OldContent);
    QStringList left = entries(disk);
    left.sort();
    QCOMPARE(left, (QStringList{u"filler"_s, u"showflst.dat"_s}));
}

// A folder of the settings file's name is reported, and left as it is.
void TestSaveFiles::folderInTheWayIsReported()
{
    QVERIFY(QDir().mkdir(path_));
    writeFile(path_ + u"/inside"_s, "kept");
    const QString message = failureOf([&] { writeSettingsFile(path_, NewSettings); });
    QVERIFY2(message.startsWith(EInOutError::writing(path_, {}).message()), qPrintable(message));
    QCOMPARE(fileContent(path_ + u"/inside"_s), "kept"_ba);
    QCOMPARE(entries(dir_->path()), QStringList{u"showflst.dat"_s});
}

void TestSaveFiles::missingFolderIsReported()
{
    const QString path = dir_->filePath(u"missing/showflst.dat"_s);
    const QString message = failureOf([&] { writeSettingsFile(path, NewSettings); });
    QCOMPARE(message, EInOutError::writing(path, systemErrorText(MissingFolder.code)).message());
    QVERIFY(entries(dir_->path()).isEmpty());
}

// Folder names in Japanese and in scripts outside every ANSI code page, and
// a folder whose path is longer than Windows' MAX_PATH.
void TestSaveFiles::savesInFoldersOfAnyName_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("Japanese") << u"設定"_s;
    QTest::newRow("outside the ANSI code page") << u"Ωμέγα_설정"_s;
    const QString deep = QString(90, u'd');
    QTest::newRow("a path over 260 characters") << deep + u'/' + deep + u'/' + deep;
}

void TestSaveFiles::savesInFoldersOfAnyName()
{
    QFETCH(QString, folder);
    QVERIFY(QDir(dir_->path()).mkpath(folder));
    const QString path = dir_->filePath(folder + u"/showflst.dat"_s);
    writeFile(path, OldContent);
    DisplaySettings read;
    QVERIFY(readSettingsFile(path, storeInto(read)));
    QCOMPARE(read.fromTime, "08:00"_ba);
    writeSettingsFile(path, NewSettings);
    QCOMPARE(fileContent(path), settingsFileContent(NewSettings));
    QCOMPARE(entries(dir_->filePath(folder)), QStringList{u"showflst.dat"_s});
}

// Bytes that are no UTF-8, and lines far longer than any text field holds,
// are read and written back as they were.
void TestSaveFiles::roundTripsBytesUnchanged_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("Shift_JIS times") << "\x82\xa0\x82\xa2\r\n\x8c\xdf\x91\x4f\r\nikkai\r\nhyoji2\r\nnohyoji\r\n"_ba;
    QTest::newRow("a line of 5 MiB") << QByteArray(qsizetype{5} * 1024 * 1024, '7') + "\r\n17:00\r\nnoikkai\r\nhyoji1\r\nhyoji2\r\n";
}

void TestSaveFiles::roundTripsBytesUnchanged()
{
    QFETCH(QByteArray, content);
    writeFile(path_, content);
    DisplaySettings read;
    QVERIFY(readSettingsFile(path_, storeInto(read)));
    QVERIFY(QFile::remove(path_));
    writeSettingsFile(path_, read);
    QCOMPARE(fileContent(path_), content);
}

QTEST_GUILESS_MAIN(TestSaveFiles)
#include "tst_save_files.moc"
