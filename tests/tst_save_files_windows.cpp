// The settings file on Windows: what only its file system shows. Sharing
// (another program holding the file open, or letting it be deleted), the
// read-only and other attributes, DACLs, a folder that refuses new files,
// the reader's sharing, kills in the middle of a rewrite in place. Run under
// Wine by the test command, and on Windows as is. What every system shares
// is in tst_save_files.

#include "errors.h"
#include "settingsfile.h"
#include "save/policy.h"

#include "faultyfiles.h"
#include "fixture.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <memory>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

using namespace Qt::StringLiterals;

namespace {

using fixture::wide;

// Another program that holds the file `path` open as viewers and scanners
// do, sharing reading and writing but not deleting or replacing, for
// `milliseconds`: this test program, started again with --hold.
class FileHolder {
public:
    FileHolder(const QString& path, int milliseconds, const QString& mode = u"open"_s)
    {
        process_.start(QCoreApplication::applicationFilePath(),
                       {u"--hold"_s, mode, QDir::toNativeSeparators(path), QString::number(milliseconds)});
        held_ = process_.waitForReadyRead(30'000) && process_.readAll().startsWith("held");
    }
    ~FileHolder() { process_.waitForFinished(30'000); }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    bool held() const { return held_; }

private:
    QProcess process_;
    bool held_ = false;
};

// Holds the file as a viewer does (mode "open"), as a scanner or indexer
// that lets it be replaced does (mode "share-delete"), or as a save
// rewriting it in place does (mode "lock": the lock readers and saves agree
// on, far past the content).
int holdFile(const QString& mode, const QString& path, int milliseconds)
{
    const DWORD sharing = mode == u"lock" || mode == u"share-delete"
                            ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                            : FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE file = ::CreateFileW(wide(path), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    OVERLAPPED beyondContent{};
    beyondContent.OffsetHigh = 0x7fffffff;
    if (mode == u"lock"
        && !::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &beyondContent))
        return 1;
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &written, nullptr);
    ::Sleep(DWORD(milliseconds));
    ::CloseHandle(file);
    return 0;
}

// Whether the folder `path` refuses a new file.
bool refusesNewFiles(const QString& path)
{
    const QString probe = QDir::toNativeSeparators(path + u"/probe"_s);
    const HANDLE created = ::CreateFileW(wide(probe), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                         nullptr);
    const bool refused = created == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED;
    if (created != INVALID_HANDLE_VALUE) {
        ::CloseHandle(created);
        ::DeleteFileW(wide(probe));
    }
    return refused;
}

// Under Wine, marks the folder `path` immutable on the host's file system (as
// root), so that it refuses new files while the files in it stay writable:
// a folder that refuses new files, for root too. False elsewhere.
bool setFolderImmutable(const QString& path, bool immutable)
{
    const QString host = fixture::hostPath(path);
    return !host.isEmpty()
        && fixture::runOnHost(u"/usr/bin/chattr "_s + (immutable ? u"+i"_s : u"-i"_s) + u" \""_s + host + u'"',
                              [&] { return refusesNewFiles(path) == immutable; });
}


// Under Wine: gives the file the host's permissions `mode` (octal digits).
bool setHostMode(const QString& path, const QString& mode)
{
    const QString host = fixture::hostPath(path);
    const QString flag = path + u".mode-set"_s;
    const QString command = u"/bin/sh -c \"chmod %1 '%2' && : > '%2.mode-set'\""_s.arg(mode, host);
    const bool done = fixture::runOnHost(command, [&] { return QFileInfo::exists(flag); });
    QFile::remove(flag);
    return done;
}

// Under Wine: the host's permissions of the file, as octal digits.
QString hostMode(const QString& path)
{
    const QString host = fixture::hostPath(path);
    const QString answer = path + u".mode"_s;
    const QString command = u"/bin/sh -c \"stat -c %a '%1' > '%1.mode.part' && mv '%1.mode.part' '%1.mode'\""_s.arg(host);
    if (!fixture::runOnHost(command, [&] { return QFileInfo::exists(answer); }))
        return {};
    const QString mode = QString::fromLatin1(fileContent(answer).trimmed());
    QFile::remove(answer);
    return mode;
}

// Two versions of different lengths, both within one page.
const DisplaySettings LongSettings{QByteArray(3000, '2'), "23:59", true, DisplayMode::Always, DisplayMode::Always};

// Opens the file for reading over and over for `milliseconds`, sharing as
// `sharing` says ("rw": reading and writing, as the C library's fopen
// does; "rwd": deleting too), and reads it whole each time; then prints how
// many reads there were, how many opens were refused, and how many reads
// found neither of the two versions.
int readLoop(const QString& sharing, const QString& path, int milliseconds)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (sharing == u"rwd" ? FILE_SHARE_DELETE : 0);
    const QByteArray versions[] = {settingsFileContent(NewSettings), settingsFileContent(LongSettings)};
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "reading\n", 8, &written, nullptr);
    int reads = 0;
    int refused = 0;
    int torn = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        const HANDLE file = ::CreateFileW(wide(QDir::toNativeSeparators(path)), GENERIC_READ, share, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            ++refused;
            continue;
        }
        QByteArray content(8192, '\0');
        DWORD count = 0;
        ::ReadFile(file, content.data(), DWORD(content.size()), &count, nullptr);
        ::CloseHandle(file);
        content.truncate(int(count));
        ++reads;
        if (content != versions[0] && content != versions[1])
            ++torn;
    }
    const QByteArray line = "reading " + QByteArray::number(reads) + ' ' + QByteArray::number(refused) + ' '
                          + QByteArray::number(torn) + '\n';
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.constData(), DWORD(line.size()), &written, nullptr);
    return 0;
}

// Saves the two versions in turn, in place (as where the folder refuses new
// files), until it is killed: a second instance saving over and over.
int rewriteInPlaceForever(const QString& path)
{
    FaultyFiles files;
    files.arm(FaultyFiles::Fault(Operation::Create, ERROR_ACCESS_DENIED));
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "saving\n", 7, &written, nullptr);
    for (int round = 0;; ++round) {
        try {
            writeSettingsFile(files, path, round % 2 ? NewSettings : LongSettings);
        } catch (const EInOutError&) {
            // Another holder for a moment: the next round tries again.
        }
    }
}

// The string form (SDDL) of the DACL of `path`, with its protection flag;
// empty where it cannot be read.
QString daclOf(const QString& path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(wide(QDir::toNativeSeparators(path)), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, nullptr, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return {};
    wchar_t* text = nullptr;
    QString result;
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                               &text, nullptr)) {
        result = QString::fromWCharArray(text);
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return result;
}

// Gives `path` the DACL written as SDDL; false where that failed.
bool setDacl(const QString& path, const QString& sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(sddl), SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const DWORD flags = DACL_SECURITY_INFORMATION
                      | (sddl.startsWith(u"D:P") ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const bool done = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(wide(QDir::toNativeSeparators(path))), SE_FILE_OBJECT,
                                              flags, nullptr, nullptr, dacl, nullptr)
                   == ERROR_SUCCESS;
    ::LocalFree(descriptor);
    return done;
}

// This user's SID as a string.
QString currentUser()
{
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(int(size), Qt::Uninitialized);
    ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    wchar_t* text = nullptr;
    ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
    const QString sid = QString::fromWCharArray(text);
    ::LocalFree(text);
    return sid;
}

// Whether this system keeps the DACL a file is given (Windows does; Wine
// keeps none, and makes one up from the host's permissions).
bool keepsDacls(const QString& folder)
{
    const QString probe = folder + u"/dacl-probe"_s;
    writeFile(probe, "probe");
    const QString ownerOnly = u"D:P(A;;FA;;;%1)"_s.arg(currentUser());
    const bool kept = setDacl(probe, ownerOnly) && daclOf(probe) == ownerOnly;
    QFile::remove(probe);
    return kept;
}

// Whether this system renames with POSIX semantics (Windows 10 1709 and
// later, on NTFS): a name that others hold open with delete sharing is
// then replaced.
bool renamesWithPosixSemantics(const QString& folder)
{
    const QString from = QDir::toNativeSeparators(folder + u"/rename-probe"_s);
    const QString to = QDir::toNativeSeparators(folder + u"/rename-probe-done"_s);
    const HANDLE file = ::CreateFileW(wide(from), DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    QByteArray buffer(int(sizeof(FILE_RENAME_INFO) + to.size() * 2), '\0');
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    *reinterpret_cast<DWORD*>(rename) = 0x1 | 0x2; // replace if it exists, POSIX semantics
    rename->FileNameLength = DWORD(to.size() * 2);
    std::copy_n(to.utf16(), to.size(), reinterpret_cast<char16_t*>(rename->FileName));
    const bool renamed = ::SetFileInformationByHandle(file, FILE_INFO_BY_HANDLE_CLASS(22), rename, DWORD(buffer.size()));
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    ::SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
    ::CloseHandle(file);
    return renamed;
}

} // namespace

class TestSaveFilesWindows : public QObject {
    Q_OBJECT

private slots:
    void init();

    void waitsForAProgramHoldingTheFile_data();
    void waitsForAProgramHoldingTheFile();
    void readOnlyFileIsNotReplaced();
    void folderRefusingNewFilesIsWrittenInPlace_data();
    void folderRefusingNewFilesIsWrittenInPlace();
    void readerSharesTheFile();
    void systemReasonsAreJapanese();
    void holderThatSharesDeleteDoesNotBlockTheSave();
    void killedRewriteInPlaceKeepsOneVersion();
    void attributesAreCarriedOverAndArchiveSet();
    void daclOfTheReplacedFileIsKept_data();
    void daclOfTheReplacedFileIsKept();
    void savedFileIsNoMoreReadableOnTheHost_data();
    void savedFileIsNoMoreReadableOnTheHost();
    void readersAreNeverRefused_data();
    void readersAreNeverRefused();
    void newFileThatTookTheNameIsNotRemoved();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
};

void TestSaveFilesWindows::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(u"showflst.dat"_s);
}

// A program that holds the file open without letting it be replaced (the
// program that shows the result files, a virus scanner, an indexer) is
// waited for, about two seconds; held longer, the save fails, says that the
// file is in use (naming the holder where the system tells it), and the old
// file stays whole.
void TestSaveFilesWindows::waitsForAProgramHoldingTheFile_data()
{
    QTest::addColumn<int>("holdMilliseconds");
    QTest::addColumn<bool>("saved");
    QTest::newRow("let go within the wait") << 500 << true;
    QTest::newRow("held past the wait") << 5000 << false;
}

void TestSaveFilesWindows::waitsForAProgramHoldingTheFile()
{
    QFETCH(int, holdMilliseconds);
    QFETCH(bool, saved);
    writeFile(path_, OldContent);
    const FileHolder holder(path_, holdMilliseconds);
    QVERIFY(holder.held());
    const QString message = failureOf([&] { writeSettingsFile(path_, NewSettings); });
    if (saved) {
        QCOMPARE(message, QString());
        QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
    } else {
        QVERIFY2(message.contains(path_), qPrintable(message));
        QVERIFY2(message.contains(u"このファイルを使用中です"), qPrintable(message));
        QCOMPARE(fileContent(path_), OldContent);
    }
    QCOMPARE(entries(dir_->path()), QStringList{u"showflst.dat"_s});
}

// Windows refuses to replace a file marked read-only; so does the save,
// under Wine too, which would allow it.
void TestSaveFilesWindows::readOnlyFileIsNotReplaced()
{
    writeFile(path_, OldContent);
    QVERIFY(::SetFileAttributesW(wide(QDir::toNativeSeparators(path_)), FILE_ATTRIBUTE_READONLY));
    const QString message = failureOf([&] { writeSettingsFile(path_, NewSettings); });
    QVERIFY2(message.contains(systemErrorText(ERROR_ACCESS_DENIED)) && message.contains(u"読み取り専用"),
             qPrintable(message));
    QCOMPARE(fileContent(path_), OldContent);
    QVERIFY(::GetFileAttributesW(wide(QDir::toNativeSeparators(path_))) & FILE_ATTRIBUTE_READONLY);
    QVERIFY(::SetFileAttributesW(wide(QDir::toNativeSeparators(path_)), FILE_ATTRIBUTE_NORMAL));
}

// A folder that refuses new files, where the old file is writable: it is
// rewritten in place, its new length reserved first; another save holding it
// past the wait makes the save fail and write nothing; with no old file there
// is nothing to write into.
void TestSaveFilesWindows::folderRefusingNewFilesIsWrittenInPlace_data()
{
    QTest::addColumn<QByteArray>("old"); // null: no old file
    QTest::addColumn<bool>("heldByAnotherSave");
    QTest::newRow("over a shorter file") << "old\r\n"_ba << false;
    QTest::newRow("over a longer file") << OldContent + QByteArray(5000, 't') + "\r\n" << false;
    QTest::newRow("another save holds the file") << OldContent << true;
    QTest::newRow("no old file") << QByteArray() << false;
}

void TestSaveFilesWindows::folderRefusingNewFilesIsWrittenInPlace()
{
    QFETCH(QByteArray, old);
    QFETCH(bool, heldByAnotherSave);
    if (!old.isNull())
        writeFile(path_, old);
    const auto writable = qScopeGuard([this] { QVERIFY(setFolderImmutable(dir_->path(), false)); });
    if (!setFolderImmutable(dir_->path(), true))
        QSKIP("only under Wine, as root, can this test make a folder refuse new files");
    std::unique_ptr<FileHolder> holder;
    if (heldByAnotherSave) {
        holder = std::make_unique<FileHolder>(path_, 4000, u"lock"_s);
        QVERIFY(holder->held());
    }
    const QString message = failureOf([&] { writeSettingsFile(path_, NewSettings); });
    holder.reset();
    if (old.isNull()) {
        QVERIFY2(message.contains(systemErrorText(ERROR_ACCESS_DENIED)), qPrintable(message));
        QCOMPARE(fileContent(path_), "<absent>"_ba);
    } else if (heldByAnotherSave) {
        QCOMPARE(message, EInOutError::writing(path_, fileBusyReason()).message());
        QCOMPARE(fileContent(path_), old);
    } else {
        QCOMPARE(message, QString());
        QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
    }
}

// While the file is open for reading, another program may still open it to
// write, rename or delete it: the reader's open shares all of that.
void TestSaveFilesWindows::readerSharesTheFile()
{
    writeFile(path_, OldContent);
    const std::unique_ptr<QIODevice> reading = openForReading(systemFiles(), path_, nullptr);
    QVERIFY(reading);
    const HANDLE sharing = ::CreateFileW(wide(QDir::toNativeSeparators(path_)), GENERIC_READ | GENERIC_WRITE | DELETE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY2(sharing != INVALID_HANDLE_VALUE, qPrintable(systemErrorText(int(::GetLastError()))));
    ::CloseHandle(sharing);
    QCOMPARE(reading->readAll(), OldContent);
}

void TestSaveFilesWindows::systemReasonsAreJapanese()
{
    const QString reason = systemErrorText(ERROR_ACCESS_DENIED);
    // The system's own text, not the number it falls back on.
    QVERIFY2(reason != u"エラー番号 %1"_s.arg(ERROR_ACCESS_DENIED), qPrintable(reason));
    QVERIFY2(std::any_of(reason.cbegin(), reason.cend(), [](QChar c) { return c.unicode() >= 0x3000; }),
             qPrintable(reason));
}

// A program that holds the file open and lets it be deleted (a virus
// scanner, an indexer, another instance's reader) does not stand in the
// save's way where the system renames with POSIX semantics (Windows 10 1709
// and later). Where it does not (older Windows, and Wine, which gives the
// flag ERROR_INVALID_PARAMETER), the plain rename by handle is refused while
// the holder has the file: the save waits for it about two seconds, then
// fails, says that the file is in use, and leaves the old file whole.
void TestSaveFilesWindows::holderThatSharesDeleteDoesNotBlockTheSave()
{
    const bool posixRename = renamesWithPosixSemantics(dir_->path());
    writeFile(path_, OldContent);
    const FileHolder holder(path_, 5000, u"share-delete"_s);
    QVERIFY(holder.held());
    QElapsedTimer timer;
    timer.start();
    const QString message = failureOf([&] { writeSettingsFile(path_, NewSettings); });
    if (posixRename) {
        QCOMPARE(message, QString());
        QVERIFY2(timer.elapsed() < 1500, "the save waited for the holder");
        QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
    } else {
        qInfo("this system renames without POSIX semantics: the holder is waited for");
        QVERIFY2(message.contains(u"このファイルを使用中です"), qPrintable(message));
        QVERIFY(timer.elapsed() >= 1700);
        QCOMPARE(fileContent(path_), OldContent);
    }
    QCOMPARE(entries(dir_->path()), QStringList{u"showflst.dat"_s});
}

// Another instance rewriting the file in place over and over is killed at
// random moments: the file always reads as one whole version, never a mix,
// for the content is written in one call.
void TestSaveFilesWindows::killedRewriteInPlaceKeepsOneVersion()
{
    writeSettingsFile(path_, NewSettings);
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    // What a reader takes from the file: a kill between the reservation and
    // the overwrite, or before the old tail is cut, leaves bytes that no
    // reader takes.
    const auto readsWhole = [this] {
        DisplaySettings read;
        return readSettingsFile(path_, storeInto(read)) && (read == NewSettings || read == LongSettings);
    };
    for (int round = 0; round < 40; ++round) {
        QProcess saver;
        saver.start(QCoreApplication::applicationFilePath(), {u"--rewrite-in-place-forever"_s, path_});
        QVERIFY(saver.waitForReadyRead(30'000));
        ::Sleep(DWORD(random.bounded(5u, 120u)));
        saver.kill();
        QVERIFY(saver.waitForFinished(30'000));
        const QString where = u"round %1, seed %2"_s.arg(round).arg(seed);
        QVERIFY2(readsWhole(), qPrintable(where));
        QCOMPARE(entries(dir_->path()), QStringList{u"showflst.dat"_s});
    }
}

// The new file carries the old one's hidden and system attributes, and
// always the archive attribute, so that a backup takes the changed file.
void TestSaveFilesWindows::attributesAreCarriedOverAndArchiveSet()
{
    writeFile(path_, OldContent);
    const QString native = QDir::toNativeSeparators(path_);
    // Cleared as a backup program clears it once it has the file. (Wine
    // shows the archive attribute on every file whatever it is given.)
    QVERIFY(::SetFileAttributesW(wide(native), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    constexpr DWORD Carried = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if ((::GetFileAttributesW(wide(native)) & Carried) != Carried)
        QSKIP("this system does not keep a file's attributes as given");
    writeSettingsFile(path_, NewSettings);
    QCOMPARE(::GetFileAttributesW(wide(native)), DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
    QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
}

// The DACL of the file replaced, protected or inheriting, is the new file's:
// a file only its owner may read stays so, and one a viewer's account was
// granted keeps that grant. Only where the system keeps DACLs (not Wine).
void TestSaveFilesWindows::daclOfTheReplacedFileIsKept_data()
{
    QTest::addColumn<QString>("dacl"); // %1: this user
    QTest::newRow("only the owner, protected from inheritance") << u"D:P(A;;FA;;;%1)"_s;
    QTest::newRow("the owner, and a viewer's account may read") << u"D:P(A;;FA;;;%1)(A;;FR;;;S-1-5-32-545)"_s;
}

void TestSaveFilesWindows::daclOfTheReplacedFileIsKept()
{
    QFETCH(QString, dacl);
    if (!keepsDacls(dir_->path()))
        QSKIP("this system keeps no DACLs on files (Wine makes them up from the host's permissions)");
    dacl = dacl.arg(currentUser());
    writeFile(path_, OldContent);
    QVERIFY(setDacl(path_, dacl));
    LoadedFile source;
    DisplaySettings read;
    QVERIFY(readSettingsFile(path_, storeInto(read), &source));
    writeSettingsFile(path_, NewSettings, source);
    QCOMPARE(daclOf(path_), dacl);
}

// Under Wine, the host's permissions of the file saved are those of the
// file read: Wine turns a DACL given to a file into Unix permissions, wider
// than the ones it was read from, and the save, reading back what the new
// file got, rewrites the file in place instead.
void TestSaveFilesWindows::savedFileIsNoMoreReadableOnTheHost_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("only its owner may read it") << u"600"_s;
    QTest::newRow("its group may read it") << u"640"_s;
    QTest::newRow("everyone may read it") << u"644"_s;
}

void TestSaveFilesWindows::savedFileIsNoMoreReadableOnTheHost()
{
    QFETCH(QString, mode);
    writeFile(path_, OldContent);
    if (fixture::hostPath(path_).isEmpty())
        QSKIP("only under Wine are the host's permissions seen");
    QVERIFY(setHostMode(path_, mode));
    LoadedFile loaded;
    DisplaySettings read;
    QVERIFY(readSettingsFile(path_, storeInto(read), &loaded));
    writeSettingsFile(path_, NewSettings, loaded);
    QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
    QCOMPARE(hostMode(path_), mode);
}

// Another program that reads the file while it is saved again and again
// always reads one whole version. Opening it as Windows asks readers to,
// sharing reading, writing and deleting, it is never refused; sharing
// reading and writing alone (as the C library's fopen does), it can meet
// only the instant between the rename and the close of the handle that
// made it, which holds the file for deleting.
void TestSaveFilesWindows::readersAreNeverRefused_data()
{
    QTest::addColumn<QString>("sharing");
    QTest::addColumn<bool>("refusedAtTheRename");
    QTest::newRow("sharing reading, writing and deleting") << u"rwd"_s << false;
    QTest::newRow("sharing reading and writing") << u"rw"_s << true;
}

void TestSaveFilesWindows::readersAreNeverRefused()
{
    QFETCH(QString, sharing);
    QFETCH(bool, refusedAtTheRename);
    writeSettingsFile(path_, NewSettings);
    QProcess reader;
    reader.start(QCoreApplication::applicationFilePath(), {u"--read-loop"_s, sharing, path_, u"4000"_s});
    QVERIFY(reader.waitForReadyRead(30'000));
    QElapsedTimer timer;
    timer.start();
    int saves = 0;
    for (; timer.elapsed() < 3000; ++saves)
        writeSettingsFile(path_, saves % 2 ? NewSettings : LongSettings);
    QVERIFY(reader.waitForFinished(30'000));
    const QList<QByteArray> counts = reader.readAllStandardOutput().trimmed().split(' ');
    QCOMPARE(counts.size(), 4); // "reading" reads refused torn
    qInfo("%d saves, %s reads, %s opens refused", saves, counts.at(1).constData(), counts.at(2).constData());
    QVERIFY(counts.at(1).toInt() > 0);
    if (!refusedAtTheRename)
        QCOMPARE(counts.at(2).toInt(), 0);
    QCOMPARE(counts.at(3).toInt(), 0);
}

// A new file that a rename reported as failed may have the settings
// file's name after all: giving it up then must not remove it.
void TestSaveFilesWindows::newFileThatTookTheNameIsNotRemoved()
{
    SystemFiles& files = systemFiles();
    Opened folder;
    QVERIFY(!files.openFolder(dir_->path(), folder));
    const QString temporary = randomTemporaryName(u"showflst.dat"_s);
    Opened file;
    QVERIFY(!files.create(folder.get(), temporary, true, file));
    qint64 written = 0;
    QVERIFY(!files.write(file.get(), {OldContent}, 0, written));
    QVERIFY(!files.moveIntoPlace(file.get(), folder.get(), temporary, u"showflst.dat"_s));
    QVERIFY(!files.remove(folder.get(), temporary, file.get()));
    file.reset();
    QCOMPARE(fileContent(path_), OldContent);
    QCOMPARE(entries(dir_->path()), QStringList{u"showflst.dat"_s});
}

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 5 && arguments.at(1) == u"--hold")
        return holdFile(arguments.at(2), arguments.at(3), arguments.at(4).toInt());
    if (arguments.size() == 3 && arguments.at(1) == u"--rewrite-in-place-forever")
        return rewriteInPlaceForever(arguments.at(2));
    if (arguments.size() == 5 && arguments.at(1) == u"--read-loop")
        return readLoop(arguments.at(2), arguments.at(3), arguments.at(4).toInt());
    TestSaveFilesWindows test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_save_files_windows.moc"
