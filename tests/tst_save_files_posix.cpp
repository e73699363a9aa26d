// The settings file on Unix: what only its file system shows. FIFOs and
// device nodes, links and the privacy of what they lead to, owners, groups,
// permissions and ACLs, other users, file-size limits, full and read-only
// file systems, immutable files, locks. Faults are made with means that hold
// for root too. What every system shares is in tst_save_files.

#include "errors.h"
#include "save/policy.h"
#include "settingsfile.h"
#include "save/files.h"

#include "childprocess.h"
#include "faultyfiles.h"
#include "fixture.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

void writeFileWithMode(const QString& path, const QByteArray& content, mode_t mode)
{
    writeFile(path, content);
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Exhausts the file descriptors once the primitives' type has been checked
// in this process: the undefined-behaviour sanitizer's check of a virtual
// call it has not seen opens a pipe, and would fail for want of one.
void exhaustFileDescriptorsOnceChecked()
{
    systemFiles().runUninterrupted([] {});
    exhaustFileDescriptors();
}

} // namespace

class TestSaveFilesPosix : public QObject {
    Q_OBJECT

private slots:
    void init();

    void readErrorOnTheFileNamesItsCause();
    void failedOpenForReadingNamesItsCause();
    void failedWriteKeepsTheOldFile_data();
    void failedWriteKeepsTheOldFile();
    void writeReplacesAFifoWithARegularFile();
    void writeReplacesADeviceNodeWithARegularFile();
    void fileReplacingALinkIsPrivateToTheSaver_data();
    void fileReplacingALinkIsPrivateToTheSaver();
    void linkChangedAfterReadingDoesNotWidenWhatWasRead_data();
    void linkChangedAfterReadingDoesNotWidenWhatWasRead();
    void saverCanReadWhatItSaved();
    void modeFollowsTheFileThatWasRead_data();
    void modeFollowsTheFileThatWasRead();
    void privilegedSaveKeepsTheOwnersFile_data();
    void privilegedSaveKeepsTheOwnersFile();
    void privateFileTakesNothingFromItsFolder_data();
    void privateFileTakesNothingFromItsFolder();
    void readOnlyMountedFolderIsWrittenInPlace();
    void bindMountedFileIsWrittenInPlace();
    void fileAnotherPutThereIsNotWrittenInto_data();
    void fileAnotherPutThereIsNotWrittenInto();
    void writeInADirectoryThatCannotBeListed_data();
    void writeInADirectoryThatCannotBeListed();
    void writeInPlaceWhereTheDirectoryRefusesNewFiles_data();
    void writeInPlaceWhereTheDirectoryRefusesNewFiles();
    void writeFailsWhereTheDirectoryRefusesNewFiles();
    void writeInPlaceNeverFollowsALink();
    void writeInPlaceUnderAFileSizeLimit_data();
    void writeInPlaceUnderAFileSizeLimit();
    void writeInPlaceOnAFullDiskKeepsTheOldFile();
    void writeInPlaceWhereTheOldFileCannotBeReplaced_data();
    void writeInPlaceWhereTheOldFileCannotBeReplaced();
    void writeReportsTheRealCause_data();
    void writeReportsTheRealCause();

private:
    ChildOutcome saveWhereNewFilesAreRefused(const QByteArray& old, const DisplaySettings& settings,
                                             const std::function<void()>& limits = {});

    QTemporaryDir dir_;
    QString path_;
};

void TestSaveFilesPosix::init()
{
    QVERIFY(dir_.isValid());
    // As a new folder would be: root's, private, with no default ACL.
    const QByteArray dir = QFile::encodeName(dir_.path());
    ::chmod(dir.constData(), 0700);
    if (::geteuid() == 0)
        QCOMPARE(::chown(dir.constData(), 0, 0), 0);
    ::removexattr(dir.constData(), "system.posix_acl_default");
    for (const QString& name : entries(dir_.path())) {
        const QString path = dir_.filePath(name);
        QFileInfo(path).isDir() && !QFileInfo(path).isSymLink() ? void(QDir(path).removeRecursively())
                                                                : void(QFile::remove(path));
    }
    path_ = dir_.filePath(u"showflst.dat"_s);
}

// A link to a device that could be read without end reads as no file.
void TestSaveFilesPosix::readErrorOnTheFileNamesItsCause()
{
    // A regular file by every test, whose first read fails with EIO.
    QVERIFY(QFile::link(u"/proc/self/mem"_s, path_));
    ReceiverLog log;
    try {
        readSettingsFile(path_, log.receiver());
        QFAIL("a read error must raise EInOutError");
    } catch (const EInOutError& e) {
        QVERIFY2(e.message().contains(systemErrorText(EIO)), qPrintable(e.message()));
    }
    QVERIFY(log.calls.isEmpty());
}

void TestSaveFilesPosix::failedOpenForReadingNamesItsCause()
{
    writeFile(path_, "08:00\r\n");
    const QString path = path_;
    const ChildOutcome outcome = runInChild(exhaustFileDescriptorsOnceChecked, [path] {
        DisplaySettings ignored;
        readSettingsFile(path, storeInto(ignored));
    });
    QVERIFY(outcome.exited);
    QVERIFY(outcome.threw);
    QVERIFY2(outcome.errorMessage.contains(systemErrorText(EMFILE)), qPrintable(outcome.errorMessage));
    QVERIFY2(outcome.errorMessage.contains(path_), qPrintable(outcome.errorMessage));
    QVERIFY2(outcome.errorMessage.contains(u"読み込み"), qPrintable(outcome.errorMessage));
}

void TestSaveFilesPosix::failedWriteKeepsTheOldFile_data()
{
    QTest::addColumn<std::function<void()>>("fault");
    QTest::addColumn<int>("cause");
    // The new content is 37 bytes; the limit lets part of it through.
    QTest::newRow("file-size limit part-way") << std::function<void()>([] { limitFileSize(20); }) << EFBIG;
    QTest::newRow("file-size limit of nothing") << std::function<void()>([] { limitFileSize(0); }) << EFBIG;
    QTest::newRow("no file descriptor for the new file") << std::function<void()>(exhaustFileDescriptorsOnceChecked) << EMFILE;
}

void TestSaveFilesPosix::failedWriteKeepsTheOldFile()
{
    QFETCH(std::function<void()>, fault);
    QFETCH(int, cause);
    const QByteArray old = "08:00\r\n17:00\r\nnoikkai\r\nhyoji2\r\nhyoji1\r\nextra\r\n"_ba;
    writeFile(path_, old);

    const QString path = path_;
    const ChildOutcome outcome = runInChild(fault, [path] { writeSettingsFile(path, InitialSettings); });
    QVERIFY(outcome.exited);
    QVERIFY(outcome.threw);
    QVERIFY2(outcome.errorMessage.contains(systemErrorText(cause)), qPrintable(outcome.errorMessage));
    QVERIFY2(outcome.errorMessage.contains(path_), qPrintable(outcome.errorMessage));
    QVERIFY2(outcome.errorMessage.contains(u"書き込み"), qPrintable(outcome.errorMessage));
    QCOMPARE(fileContent(path_), old);
    QCOMPARE(entries(dir_.path()), QStringList{u"showflst.dat"_s});
}

void TestSaveFilesPosix::writeReplacesAFifoWithARegularFile()
{
    QCOMPARE(::mkfifo(QFile::encodeName(path_).constData(), 0600), 0);
    writeSettingsFile(path_, InitialSettings);
    QVERIFY(QFileInfo(path_).isFile());
    QCOMPARE(fileContent(path_), settingsFileContent(InitialSettings));
}

// A link in a directory another user controls, planted to lead to a file
// only its owner may read, or to one behind a private folder: the file that
// replaces the link, holding that file's first lines, is private to the
// saver, whatever the file and its folders let others do, for a copy here
// cannot carry what the folders on the way kept out. Where nothing was read
// through the link, the usual permissions apply (0666 less the umask).
void TestSaveFilesPosix::fileReplacingALinkIsPrivateToTheSaver_data()
{
    QTest::addColumn<int>("targetMode"); // -1: a dangling link
    QTest::addColumn<int>("targetFolderMode");
    QTest::addColumn<int>("expectedMode");
    QTest::newRow("a file only its owner may read") << 0600 << 0755 << 0600;
    QTest::newRow("a file its group may read") << 0640 << 0755 << 0600;
    QTest::newRow("a file everyone may read, in its owner's private folder") << 0644 << 0700 << 0600;
    QTest::newRow("a dangling link") << -1 << 0755 << 0644;
}

void TestSaveFilesPosix::fileReplacingALinkIsPrivateToTheSaver()
{
    QFETCH(int, targetMode);
    QFETCH(int, targetFolderMode);
    QFETCH(int, expectedMode);
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString target = elsewhere.filePath(u"private.dat"_s);
    if (targetMode >= 0) {
        writeFile(target, "secret\r\nwords\r\n");
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(targetMode)), 0);
    }
    QCOMPARE(::chmod(QFile::encodeName(elsewhere.path()).constData(), mode_t(targetFolderMode)), 0);
    QVERIFY(QFile::link(target, path_));
    // The directory of the link is another user's, where this process runs as root.
    if (::geteuid() == 0)
        QCOMPARE(::chown(QFile::encodeName(dir_.path()).constData(), 65534, 65534), 0);
    const mode_t umask = ::umask(022);
    const auto restore = qScopeGuard([umask] { ::umask(umask); });

    DisplaySettings read;
    LoadedFile source;
    QCOMPARE(readSettingsFile(path_, storeInto(read), &source), targetMode >= 0);
    writeSettingsFile(path_, read, source);
    struct stat status {};
    QCOMPARE(::lstat(QFile::encodeName(path_).constData(), &status), 0);
    QVERIFY(S_ISREG(status.st_mode));
    QCOMPARE(int(status.st_mode & 07777), expectedMode);
}

// The link is re-pointed, removed or left dangling between start-up and the
// save: the new file is no more readable than the file the values were
// read from, whatever the name leads to now.
void TestSaveFilesPosix::linkChangedAfterReadingDoesNotWidenWhatWasRead_data()
{
    QTest::addColumn<QString>("since");
    QTest::newRow("re-pointed to a file everyone may read") << u"re-pointed"_s;
    QTest::newRow("removed") << u"removed"_s;
    QTest::newRow("left dangling") << u"dangling"_s;
}

void TestSaveFilesPosix::linkChangedAfterReadingDoesNotWidenWhatWasRead()
{
    QFETCH(QString, since);
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    ::chmod(QFile::encodeName(elsewhere.path()).constData(), 0755);
    const QString privateFile = elsewhere.filePath(u"private.dat"_s);
    const QString publicFile = elsewhere.filePath(u"public.dat"_s);
    writeFileWithMode(privateFile, "secret\r\nwords\r\n", 0600);
    writeFileWithMode(publicFile, "open\r\n", 0644);
    QVERIFY(QFile::link(privateFile, path_));
    const mode_t umask = ::umask(022);
    const auto restore = qScopeGuard([umask] { ::umask(umask); });

    LoadedFile source;
    DisplaySettings read;
    QVERIFY(readSettingsFile(path_, storeInto(read), &source));
    QVERIFY(QFile::remove(path_));
    if (since == u"re-pointed")
        QVERIFY(QFile::link(publicFile, path_));
    else if (since == u"dangling")
        QVERIFY(QFile::link(elsewhere.filePath(u"gone.dat"_s), path_));
    writeSettingsFile(path_, read, source);

    struct stat status {};
    QCOMPARE(::lstat(QFile::encodeName(path_).constData(), &status), 0);
    QVERIFY(S_ISREG(status.st_mode));
    QCOMPARE(int(status.st_mode & 0777), 0600);
    QCOMPARE(fileContent(publicFile), "open\r\n"_ba);
}

// A link read at start-up led to another user's file; by the save it leads
// to the saver's own. The saved file is the saver's, and the saver can read
// it at the next start: it read the values already.
void TestSaveFilesPosix::saverCanReadWhatItSaved()
{
    if (::geteuid() != 0)
        QSKIP("needs root, to save as another user");
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    ::chmod(QFile::encodeName(elsewhere.path()).constData(), 0755);
    const QString rootsFile = elsewhere.filePath(u"root.dat"_s);
    const QString saversFile = elsewhere.filePath(u"own.dat"_s);
    writeFileWithMode(rootsFile, "08:00\r\n17:00\r\n", 0644);
    writeFileWithMode(saversFile, "09:00\r\n", 0644);
    QCOMPARE(::chown(QFile::encodeName(saversFile).constData(), 65534, 65534), 0);
    QCOMPARE(::chown(QFile::encodeName(dir_.path()).constData(), 65534, 65534), 0);
    QVERIFY(QFile::link(rootsFile, path_));
    const QString path = path_;
    const ChildOutcome outcome = runInChild([] { dropToUnprivilegedUser(); }, [path, repointed = saversFile] {
        LoadedFile source;
        DisplaySettings read;
        readSettingsFile(path, storeInto(read), &source);
        QFile::remove(path);
        QFile::link(repointed, path);
        writeSettingsFile(path, read, source);
        DisplaySettings again;
        readSettingsFile(path, storeInto(again));
    });
    QVERIFY(outcome.exited);
    QVERIFY2(!outcome.threw, qPrintable(outcome.errorMessage));
    struct stat status {};
    QCOMPARE(::lstat(QFile::encodeName(path_).constData(), &status), 0);
    QVERIFY(S_ISREG(status.st_mode));
    QCOMPARE(int(status.st_uid), 65534);
    QCOMPARE(int(status.st_mode & 0600), 0600);
}

// The mode of the saved file follows the file that was read, judged by its
// identity: while the name still holds that file, the new file takes what
// it has now (its owner made it wider or narrower meanwhile); where another
// file took the name, or none, it takes what the file read had. A rewrite
// in place keeps the file it opens, so it refuses a file that is not the
// one read, and writes nothing.
void TestSaveFilesPosix::modeFollowsTheFileThatWasRead_data()
{
    QTest::addColumn<QString>("since");
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<int>("expectedMode"); // -1: not saved
    QTest::newRow("the same file, made readable by everyone") << u"chmod 0644"_s << false << 0644;
    QTest::newRow("the same file, made private to its group") << u"chmod 0640"_s << false << 0640;
    QTest::newRow("the same file, made readable by everyone, rewritten in place") << u"chmod 0644"_s << true << 0644;
    QTest::newRow("the same file with an ACL, made narrower, rewritten in place") << u"acl, chmod 0600"_s << true << 0600;
    QTest::newRow("another file readable by everyone put in its place") << u"swap"_s << false << 0600;
    QTest::newRow("the file removed") << u"remove"_s << false << 0600;
    QTest::newRow("another file put in its place as the rewrite opens it") << u"swap as opened"_s << true << -1;
}

void TestSaveFilesPosix::modeFollowsTheFileThatWasRead()
{
    QFETCH(QString, since);
    QFETCH(bool, inPlace);
    QFETCH(int, expectedMode);
    const QByteArray native = QFile::encodeName(path_);
    const QByteArray old = "08:00\r\n17:00\r\nnoikkai\r\nhyoji2\r\nhyoji1\r\n"_ba;
    writeFileWithMode(path_, old, since.startsWith(u"acl") ? 0644 : 0600);
    if (since.startsWith(u"acl") && !fixture::denyAnotherUser(path_))
        QSKIP("this file system has no ACLs");
    LoadedFile source;
    DisplaySettings read;
    QVERIFY(readSettingsFile(path_, storeInto(read), &source));
    read.fromTime = "SECRET";

    const QString open = dir_.filePath(u"open.dat"_s);
    FaultyFiles files;
    if (inPlace) {
        files.arm(FaultyFiles::Fault(Operation::CreateUnnamed, EACCES));
        files.arm(FaultyFiles::Fault(Operation::Create, EACCES));
    }
    if (since.contains(u"chmod")) {
        QCOMPARE(::chmod(native.constData(), mode_t(since.section(u' ', -1).toInt(nullptr, 8))), 0);
    } else if (since == u"remove") {
        QVERIFY(QFile::remove(path_));
    } else {
        writeFileWithMode(open, old, 0644);
        const auto swap = [&] { QCOMPARE(::rename(QFile::encodeName(open).constData(), native.constData()), 0); };
        if (since == u"swap")
            swap();
        else
            files.arm(FaultyFiles::Fault(Operation::OpenExisting).withHook(swap));
    }
    const QString message = failureOf([&] { writeSettingsFile(files, path_, read, source); });
    struct stat status {};
    QCOMPARE(::stat(native.constData(), &status), 0);
    if (expectedMode < 0) {
        QCOMPARE(message, EInOutError::writing(path_, replacedSinceReadReason()).message());
        QCOMPARE(fileContent(path_), old);
        QCOMPARE(int(status.st_mode & 0777), 0644);
    } else {
        QCOMPARE(message, QString());
        QCOMPARE(int(status.st_mode & 0777), expectedMode);
        QCOMPARE(fileContent(path_), settingsFileContent(read));
        if (since.startsWith(u"acl"))
            QVERIFY(fixture::aclNamesUser(path_, 65534));
    }
}

// A privileged save over a user's file leaves it the user's, with its
// permissions: the owner can still read it at the next start.
void TestSaveFilesPosix::privilegedSaveKeepsTheOwnersFile_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("a private file") << 0600;
    QTest::newRow("a file its group may read") << 0640;
}

void TestSaveFilesPosix::privilegedSaveKeepsTheOwnersFile()
{
    QFETCH(int, mode);
    if (::geteuid() != 0)
        QSKIP("needs root, to save over another user's file");
    const QByteArray native = QFile::encodeName(path_);
    writeFile(path_, "08:00\r\n17:00\r\nnoikkai\r\nhyoji2\r\nhyoji1\r\n");
    QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
    QCOMPARE(::chmod(native.constData(), mode_t(mode)), 0);
    QCOMPARE(::chown(QFile::encodeName(dir_.path()).constData(), 65534, 65534), 0);

    LoadedFile source;
    DisplaySettings read;
    QVERIFY(readSettingsFile(path_, storeInto(read), &source));
    read.showOnce = true;
    writeSettingsFile(path_, read, source);
    struct stat status {};
    QCOMPARE(::stat(native.constData(), &status), 0);
    QCOMPARE(int(status.st_uid), 65534);
    QCOMPARE(int(status.st_gid), 65534);
    QCOMPARE(int(status.st_mode & 0777), mode);
    // The owner reads it again.
    const QString path = path_;
    const ChildOutcome outcome = runInChild([] { dropToUnprivilegedUser(); }, [path] {
        DisplaySettings again;
        readSettingsFile(path, storeInto(again));
    });
    QVERIFY(outcome.exited);
    QVERIFY2(!outcome.threw, qPrintable(outcome.errorMessage));
}

// A new file that must stay private (it replaces a link to a private file,
// or a private file) takes neither the group of a set-group-ID folder nor
// the entries of a folder's default ACL: the planter of the folder reads
// nothing of it.
void TestSaveFilesPosix::privateFileTakesNothingFromItsFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("throughALink");
    for (const bool link : {true, false}) {
        const char* what = link ? "a link to a private file" : "a private file";
        QTest::addRow("%s, in a set-group-ID folder", what) << u"setgid"_s << link;
        QTest::addRow("%s, in a folder whose default ACL grants another user", what) << u"default ACL"_s << link;
    }
}

void TestSaveFilesPosix::privateFileTakesNothingFromItsFolder()
{
    QFETCH(QString, folder);
    QFETCH(bool, throughALink);
    if (::geteuid() != 0)
        QSKIP("needs root, to give the folder to another user's group");
    constexpr unsigned Planter = 65534;
    const QByteArray dir = QFile::encodeName(dir_.path());
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    ::chmod(QFile::encodeName(elsewhere.path()).constData(), 0755);
    const QString privateFile = throughALink ? elsewhere.filePath(u"private.dat"_s) : path_;
    writeFileWithMode(privateFile, "secret\r\nwords\r\n", 0640);
    if (throughALink)
        QVERIFY(QFile::link(privateFile, path_));
    if (folder == u"setgid") {
        QCOMPARE(::chown(dir.constData(), Planter, Planter), 0);
        QCOMPARE(::chmod(dir.constData(), 02775), 0);
    } else if (!fixture::grantByDefaultAcl(dir_.path(), Planter)) {
        QSKIP("this file system has no ACLs");
    }

    LoadedFile source;
    DisplaySettings read;
    QVERIFY(readSettingsFile(path_, storeInto(read), &source));
    writeSettingsFile(path_, read, source);
    struct stat status {};
    QCOMPARE(::lstat(QFile::encodeName(path_).constData(), &status), 0);
    QVERIFY(S_ISREG(status.st_mode));
    QVERIFY2(status.st_gid != Planter || (status.st_mode & 0070) == 0, qPrintable(QString::number(status.st_gid)));
    QCOMPARE(int(status.st_mode & 0007), 0);
    QVERIFY(!fixture::aclNamesUser(path_, Planter));
}

// A folder on a read-only mount, where the file itself is writable through
// a mount of its own: the file is rewritten in place.
void TestSaveFilesPosix::readOnlyMountedFolderIsWrittenInPlace()
{
    const QString disk = dir_.filePath(u"disk"_s);
    const QString view = dir_.filePath(u"view"_s);
    QVERIFY(QDir().mkdir(disk));
    QVERIFY(QDir().mkdir(view));
    writeFile(disk + u"/showflst.dat"_s, "08:00\r\n17:00\r\nnoikkai\r\nhyoji2\r\nhyoji1\r\n");
    BindMount readOnlyFolder(disk, view, true);
    if (!readOnlyFolder.mounted())
        QSKIP("this process may not mount");
    BindMount writableFile(disk + u"/showflst.dat"_s, view + u"/showflst.dat"_s, false);
    QVERIFY(writableFile.mounted());
    const QString path = view + u"/showflst.dat"_s;
    writeSettingsFile(path, InitialSettings);
    QCOMPARE(fileContent(path), settingsFileContent(InitialSettings));
    QCOMPARE(entries(disk), QStringList{u"showflst.dat"_s});
}

// A file bind-mounted over the name, as a container or a shared setup
// mounts one file: the rename cannot replace a mount point, and the file is
// rewritten in place, where the mount shows it.
void TestSaveFilesPosix::bindMountedFileIsWrittenInPlace()
{
    const QString source = dir_.filePath(u"shared.dat"_s);
    writeFile(source, OldContent + QByteArray(100, 't') + "\r\n");
    writeFile(path_, "placeholder\r\n");
    BindMount mounted(source, path_, false);
    if (!mounted.mounted())
        QSKIP("this process may not mount");
    writeSettingsFile(path_, NewSettings);
    QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
    QCOMPARE(fileContent(source), settingsFileContent(NewSettings));
    QStringList left = entries(dir_.path());
    left.sort();
    QCOMPARE(left, (QStringList{u"shared.dat"_s, u"showflst.dat"_s}));
}

// Where nothing was read (there was no file at the start) and the name now
// holds a file, a save that cannot replace it rewrites it in place only
// where it is the saver's own: the settings go into no file that another
// user put there, in a folder that lets him (a sticky one, say).
void TestSaveFilesPosix::fileAnotherPutThereIsNotWrittenInto_data()
{
    QTest::addColumn<bool>("anotherUsers");
    QTest::newRow("the saver's own file: rewritten in place") << false;
    QTest::newRow("another user's file: left alone") << true;
}

void TestSaveFilesPosix::fileAnotherPutThereIsNotWrittenInto()
{
    QFETCH(bool, anotherUsers);
    if (anotherUsers && !fixture::canActAsAnotherUser())
        QSKIP("needs root, to give the file to another user");
    LoadedFile nothing;
    DisplaySettings read;
    QVERIFY(!readSettingsFile(path_, storeInto(read), &nothing));
    writeFileWithMode(path_, "planted\r\n", 0666);
    if (anotherUsers)
        QVERIFY(fixture::giveToAnotherUser(path_));
    FaultyFiles files;
    files.arm(FaultyFiles::Fault(Operation::CreateUnnamed, EACCES));
    files.arm(FaultyFiles::Fault(Operation::Create, EACCES));
    const QString message = failureOf([&] { writeSettingsFile(files, path_, NewSettings, nothing); });
    if (anotherUsers) {
        QCOMPARE(message, EInOutError::writing(path_, systemErrorText(EACCES)).message());
        QCOMPARE(fileContent(path_), "planted\r\n"_ba);
    } else {
        QCOMPARE(message, QString());
        QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
    }
}

// A directory that may be written and entered but not listed (0311) is saved
// in, with a new file and over an old one.
void TestSaveFilesPosix::writeInADirectoryThatCannotBeListed_data()
{
    QTest::addColumn<bool>("earlierFile");
    QTest::newRow("no earlier file") << false;
    QTest::newRow("over an earlier file") << true;
}

void TestSaveFilesPosix::writeInADirectoryThatCannotBeListed()
{
    QFETCH(bool, earlierFile);
    if (::geteuid() != 0)
        QSKIP("needs root, to save as another user, whom the directory's mode binds");
    if (earlierFile)
        writeFile(path_, "08:00\r\n17:00\r\nnoikkai\r\nhyoji2\r\nhyoji1\r\n");
    const QByteArray dir = QFile::encodeName(dir_.path());
    QCOMPARE(::chown(dir.constData(), 65534, 65534), 0);
    QCOMPARE(::chmod(dir.constData(), 0311), 0);
    const QString path = path_;
    const ChildOutcome outcome =
        runInChild([] { dropToUnprivilegedUser(); }, [path] { writeSettingsFile(path, InitialSettings); });
    QVERIFY(outcome.exited);
    QVERIFY2(!outcome.threw, qPrintable(outcome.errorMessage));
    QCOMPARE(fileContent(path_), settingsFileContent(InitialSettings));
    QCOMPARE(entries(dir_.path()), QStringList{u"showflst.dat"_s});
}

void TestSaveFilesPosix::writeReplacesADeviceNodeWithARegularFile()
{
    if (::geteuid() != 0)
        QSKIP("making a device node needs root");
    // A second name for the null device, right where the settings file goes.
    QCOMPARE(::mknod(QFile::encodeName(path_).constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    writeSettingsFile(path_, InitialSettings);
    QVERIFY(QFileInfo(path_).isFile());
    QCOMPARE(fileContent(path_), settingsFileContent(InitialSettings));
}

// Saves `settings` in a child that runs as an unprivileged user (as root, it
// becomes one), in the test directory made to refuse new files, over `old`
// made writable for everyone: the save must write the file in place.
ChildOutcome TestSaveFilesPosix::saveWhereNewFilesAreRefused(const QByteArray& old, const DisplaySettings& settings,
                                                       const std::function<void()>& limits)
{
    if (!old.isNull()) {
        writeFile(path_, old);
        ::chmod(QFile::encodeName(path_).constData(), 0666);
    }
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0555);
    const QString path = path_;
    return runInChild(
        [limits] {
            dropToUnprivilegedUser();
            if (limits)
                limits();
        },
        [path, settings] { saveOverWhatWasRead(path, settings); });
}

void TestSaveFilesPosix::writeInPlaceWhereTheDirectoryRefusesNewFiles_data()
{
    QTest::addColumn<QByteArray>("old");
    QTest::newRow("over a shorter file") << "old\r\n"_ba;
    QTest::newRow("over a file just as long") << "11:11\r\n22:22\r\nikkai\r\nhyoji2\r\nhyoji2\r\n"_ba;
    QTest::newRow("over a longer file: nothing of its tail stays")
        << "08:00\r\n17:00\r\nnoikkai\r\nhyoji2\r\nhyoji1\r\n"_ba + QByteArray(5000, 't') + "\r\n";
    QTest::newRow("over a file without a last line end") << "a\r\nb\r\nikkai\r\nhyoji1\r\nhyoji2"_ba;
}

void TestSaveFilesPosix::writeInPlaceWhereTheDirectoryRefusesNewFiles()
{
    QFETCH(QByteArray, old);
    const ChildOutcome outcome = saveWhereNewFilesAreRefused(old, InitialSettings);
    QVERIFY(outcome.exited);
    QVERIFY2(!outcome.threw, qPrintable(outcome.errorMessage));
    QCOMPARE(fileContent(path_), settingsFileContent(InitialSettings));
    QCOMPARE(entries(dir_.path()), QStringList{u"showflst.dat"_s});
}

void TestSaveFilesPosix::writeFailsWhereTheDirectoryRefusesNewFiles()
{
    const ChildOutcome outcome = saveWhereNewFilesAreRefused(QByteArray(), InitialSettings);
    QVERIFY(outcome.exited);
    QVERIFY(outcome.threw);
    QVERIFY2(outcome.errorMessage.contains(systemErrorText(EACCES)), qPrintable(outcome.errorMessage));
    QVERIFY(entries(dir_.path()).isEmpty());
}

// In place, a link is never written through: the link and what it points to
// stay as they were.
void TestSaveFilesPosix::writeInPlaceNeverFollowsALink()
{
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString victim = elsewhere.filePath(u"victim.dat"_s);
    writeFileWithMode(victim, "precious\r\n", 0666);
    ::chmod(QFile::encodeName(elsewhere.path()).constData(), 0755);
    QVERIFY(QFile::link(victim, path_));

    const ChildOutcome outcome = saveWhereNewFilesAreRefused(QByteArray(), InitialSettings);
    QVERIFY(outcome.exited);
    QVERIFY(outcome.threw);
    QCOMPARE(fileContent(victim), "precious\r\n"_ba);
    QVERIFY(QFileInfo(path_).isSymLink());
}

// A file-size limit below the new length fails the save before any byte of
// the old file is touched, and the program is not killed for it.
void TestSaveFilesPosix::writeInPlaceUnderAFileSizeLimit_data()
{
    QTest::addColumn<long>("limit");
    QTest::newRow("no file may grow at all") << 0L;
    QTest::newRow("part of the new content would fit") << 20L;
}

void TestSaveFilesPosix::writeInPlaceUnderAFileSizeLimit()
{
    QFETCH(long, limit);
    const QByteArray old = "08:00\r\n17:00\r\nnoikkai\r\nhyoji2\r\nhyoji1\r\n"_ba;
    const ChildOutcome outcome = saveWhereNewFilesAreRefused(old, InitialSettings, [limit] { limitFileSize(limit); });
    QCOMPARE(outcome.signal, 0);
    QVERIFY(outcome.exited);
    QVERIFY(outcome.threw);
    QVERIFY2(outcome.errorMessage.contains(systemErrorText(EFBIG)), qPrintable(outcome.errorMessage));
    QCOMPARE(fileContent(path_), old);
    QCOMPARE(entries(dir_.path()), QStringList{u"showflst.dat"_s});
}

// On a full disk, rewriting in place a file that grows does not fit: the
// save fails before the old bytes are touched and leaves them as they were.
void TestSaveFilesPosix::writeInPlaceOnAFullDiskKeepsTheOldFile()
{
    if (::geteuid() != 0)
        QSKIP("needs root, to mount a small disk and save as another user");
    const QString disk = dir_.filePath(u"disk"_s);
    QVERIFY(QDir().mkdir(disk));
    fixture::SmallDisk fileSystem(disk, qint64{64} * 1024);
    if (!fileSystem.mounted())
        QSKIP("this process may not mount a file system; the file-size limit tests cover the in-place path");
    path_ = disk + u"/showflst.dat"_s;
    // A whole page of old settings, and new ones three bytes longer.
    const QByteArray old = "08:00\r\n17:00\r\nnoikkai\r\nhyoji2\r\n"_ba.leftJustified(4094, 'x') + "\r\n";
    QCOMPARE(old.size(), 4096);
    DisplaySettings longer = InitialSettings;
    longer.fromTime = QByteArray(4099 - settingsFileContent(InitialSettings).size() + 5, '0');
    QCOMPARE(settingsFileContent(longer).size(), 4099);
    writeFile(path_, old);
    fileSystem.fill(u"filler"_s);

    const QString path = path_;
    ::chmod(QFile::encodeName(path_).constData(), 0666);
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    ::chmod(QFile::encodeName(disk).constData(), 0555);
    const ChildOutcome outcome =
        runInChild([] { dropToUnprivilegedUser(); }, [path, longer] { saveOverWhatWasRead(path, longer); });
    ::chmod(QFile::encodeName(disk).constData(), 0777);
    QVERIFY(outcome.exited);
    QVERIFY(outcome.threw);
    QVERIFY2(outcome.errorMessage.contains(systemErrorText(ENOSPC)), qPrintable(outcome.errorMessage));
    QCOMPARE(fileContent(path_), old);
    QCOMPARE(entries(disk), (QStringList{u"filler"_s, u"showflst.dat"_s}));
}

// Where the directory lets a new file in but not over the old one, the old
// file is rewritten in place, as long as it is writable.
void TestSaveFilesPosix::writeInPlaceWhereTheOldFileCannotBeReplaced_data()
{
    QTest::addColumn<bool>("sticky");
    QTest::newRow("another user's file in a sticky directory") << true;
    QTest::newRow("a directory that may not change") << false;
}

void TestSaveFilesPosix::writeInPlaceWhereTheOldFileCannotBeReplaced()
{
    QFETCH(bool, sticky);
    if (::geteuid() != 0)
        QSKIP("needs root, to act as another user or to make a directory immutable");
    const QByteArray old = "08:00\r\n17:00\r\nnoikkai\r\nhyoji2\r\nhyoji1\r\n"_ba + QByteArray(100, 't') + "\r\n";
    writeFile(path_, old);
    ::chmod(QFile::encodeName(path_).constData(), 0666);
    const QString path = path_;
    ChildOutcome outcome;
    if (sticky) {
        // Root's file; the directory lets everyone add files but remove only their own.
        ::chmod(QFile::encodeName(dir_.path()).constData(), 01777);
        outcome = runInChild([] { dropToUnprivilegedUser(); }, [path] { saveOverWhatWasRead(path, InitialSettings); });
    } else {
        if (!setImmutable(dir_.path(), true))
            QSKIP("this file system has no immutable attribute");
        const auto clear = qScopeGuard([this] { setImmutable(dir_.path(), false); });
        outcome = runInChild([] {}, [path] { writeSettingsFile(path, InitialSettings); });
    }
    QVERIFY(outcome.exited);
    QVERIFY2(!outcome.threw, qPrintable(outcome.errorMessage));
    QCOMPARE(fileContent(path_), settingsFileContent(InitialSettings));
    QCOMPARE(entries(dir_.path()), QStringList{u"showflst.dat"_s});
}

// A failure names the system's reason for the call that failed.
void TestSaveFilesPosix::writeReportsTheRealCause_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("cause");
    QTest::newRow("a read-only file system") << u"read-only"_s << EROFS;
    QTest::newRow("an immutable file") << u"immutable"_s << EPERM;
}

void TestSaveFilesPosix::writeReportsTheRealCause()
{
    QFETCH(QString, fault);
    QFETCH(int, cause);
    const QString disk = dir_.filePath(u"disk"_s);
    QVERIFY(QDir().mkdir(disk));
    const QByteArray old = "08:00\r\n17:00\r\nnoikkai\r\nhyoji2\r\nhyoji1\r\n"_ba;
    std::unique_ptr<fixture::SmallDisk> fileSystem;
    if (fault == u"read-only") {
        fileSystem = std::make_unique<fixture::SmallDisk>(disk, qint64{64} * 1024);
        if (!fileSystem->mounted())
            QSKIP("this process may not mount a file system");
        path_ = disk + u"/showflst.dat"_s;
        writeFile(path_, old);
        QVERIFY(fileSystem->makeReadOnly());
    } else {
        writeFile(path_, old);
        if (!setImmutable(path_, true))
            QSKIP("needs root and a file system with the immutable attribute");
    }
    const auto clear = qScopeGuard([this] { setImmutable(path_, false); });
    try {
        writeSettingsFile(path_, InitialSettings);
        QFAIL("the save must fail");
    } catch (const EInOutError& e) {
        QVERIFY2(e.message().contains(systemErrorText(cause)), qPrintable(e.message()));
    }
    QCOMPARE(fileContent(path_), old);
}


QTEST_GUILESS_MAIN(TestSaveFilesPosix)
#include "tst_save_files_posix.moc"
