// The save on POSIX systems, at the level only the C library and the
// kernel show: faults injected by standing in for C library calls (what the
// primitives make of the kernel's own answers), and saves killed or
// signalled at every moment.

#include "errors.h"
#include "save/policy.h"
#include "settingsfile.h"

#include "childprocess.h"
#include "faultinjection.h"
#include "testsupport.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(FaultPoint)

namespace {

// Two versions of different lengths, for saves that alternate.
const DisplaySettings LongSettings{QByteArray(20'000, '1'), "23:59", true, DisplayMode::Always, DisplayMode::Always};

bool isTemporaryName(const QString& name)
{
    return ::isTemporaryName(name, u"showflst.dat"_s);
}

struct Fault {
    FaultPoint point = FaultPoint::None;
    int error = 0;
    int passes = 0;
    bool shortFirst = false;
    int failures = 0; // 0: every call from the first failing one on fails
};

// What a save made under a fault came to.
struct FaultedSave {
    QString message;  // the error's message; empty where the save succeeded
    int tripped = 0;  // how often the fault struck
};

// Saves `settings` at `path` with `fault` armed. With `inPlace`, the new file
// is refused too, as by a directory that lets nobody add files, which sends
// the save in place.
FaultedSave saveWithFault(const QString& path, const DisplaySettings& settings, const Fault& fault,
                          bool inPlace = false)
{
    std::optional<ArmedFault> refused;
    if (inPlace)
        refused.emplace(FaultPoint::Create, EACCES);
    const ArmedFault armed(fault.point, fault.error, fault.passes, fault.shortFirst, fault.failures);
    FaultedSave outcome;
    try {
        writeSettingsFile(path, settings);
    } catch (const EInOutError& e) {
        outcome.message = e.message();
    }
    outcome.tripped = armed.tripped();
    return outcome;
}

// Forks a child that runs `save` over and over, and returns its process id.
// The child's termination signals have their default effect, as in the
// program, not the test framework's handlers.
pid_t startSaving(const std::function<void(int round)>& save)
{
    // Held back until the child has reset them, however soon one is sent.
    sigset_t termination;
    sigset_t previous;
    sigemptyset(&termination);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&termination, signal);
    ::sigprocmask(SIG_BLOCK, &termination, &previous);
    const pid_t child = ::fork();
    if (child == 0) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP})
            ::signal(signal, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        for (int round = 0;; ++round) {
            try {
                save(round);
            } catch (...) {
                ::_exit(1);
            }
        }
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    return child;
}

int waitFor(pid_t child)
{
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestSaveFilesPosixCalls : public QObject {
    Q_OBJECT

private slots:
    void init();

    void kernelAnswersLeadTheSave_data();
    void kernelAnswersLeadTheSave();
    void syncAnswersDecideTheOutcome_data();
    void syncAnswersDecideTheOutcome();
    void withoutLocksAtTheKernel();
    void killedSaveLeavesAWholeFile();
    void signalAsTheNewFileIsNamed_data();
    void signalAsTheNewFileIsNamed();
    void killedInPlaceSaveKeepsOneVersion_data();
    void killedInPlaceSaveKeepsOneVersion();

private:
    bool isWhole(const QByteArray& content) const;
    void checkNoLeftovers(const QString& where) const;

    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
};

void TestSaveFilesPosixCalls::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(u"showflst.dat"_s);
}

bool TestSaveFilesPosixCalls::isWhole(const QByteArray& content) const
{
    return content == settingsFileContent(NewSettings) || content == settingsFileContent(LongSettings);
}

// What the kernel answers sends the save its way: an unnamed file it will
// not name (no /proc, no right to link by descriptor) gives way to a named
// one; a folder on a read-only mount, or one that refuses new files, to a
// rewrite in place; a rename the folder refuses (sticky, immutable) or
// cannot make (a file mounted over the name) too.
void TestSaveFilesPosixCalls::kernelAnswersLeadTheSave_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::newRow("naming the unnamed file: ENOENT from both ways of linking") << Fault{FaultPoint::Link, ENOENT};
    QTest::newRow("naming the unnamed file: EPERM") << Fault{FaultPoint::Link, EPERM};
    QTest::newRow("no unnamed files on this file system: EOPNOTSUPP") << Fault{FaultPoint::CreateUnnamed, EOPNOTSUPP};
    QTest::newRow("a folder on a read-only mount: EROFS") << Fault{FaultPoint::Create, EROFS};
    QTest::newRow("a folder that refuses new files: EACCES") << Fault{FaultPoint::Create, EACCES};
    QTest::newRow("a rename the folder refuses: EPERM") << Fault{FaultPoint::Rename, EPERM};
    QTest::newRow("a file mounted over the name: EBUSY") << Fault{FaultPoint::Rename, EBUSY};
    QTest::newRow("a name on another file system: EXDEV") << Fault{FaultPoint::Rename, EXDEV};
}

void TestSaveFilesPosixCalls::kernelAnswersLeadTheSave()
{
    QFETCH(Fault, fault);
    writeFile(path_, OldContent + QByteArray(100, 't') + "\r\n");
    const auto [message, tripped] = saveWithFault(path_, NewSettings, fault);
    QVERIFY2(tripped > 0, "the fault was never reached");
    QCOMPARE(message, QString());
    QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
    QCOMPARE(entries(dir_->path()), QStringList{u"showflst.dat"_s});
}

// A file system that has no sync at all (EINVAL) still saves, beside the
// old file and in place. Any other answer is a failure, EROFS included
// (ext4 gives it once its journal has aborted, and what was written may be
// lost): before the rename, or before a rewrite in place overwrites the
// file, the save fails and the old file stays; after either, the new
// settings are there but unconfirmed.
void TestSaveFilesPosixCalls::syncAnswersDecideTheOutcome_data()
{
    QTest::addColumn<FaultPoint>("point");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("passes");
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<QString>("outcome"); // "saved", "not saved", "unconfirmed"
    for (const auto& [error, name] : {std::pair{EINVAL, "EINVAL"}, {EROFS, "EROFS"}, {EIO, "EIO"}}) {
        const bool fails = error != EINVAL;
        QTest::addRow("the new file: %s", name)
            << FaultPoint::Sync << error << 0 << false << (fails ? u"not saved"_s : u"saved"_s);
        QTest::addRow("in place, the version kept: %s", name)
            << FaultPoint::Sync << error << 0 << true << (fails ? u"not saved"_s : u"saved"_s);
        QTest::addRow("in place, the new content: %s", name)
            << FaultPoint::Sync << error << 1 << true << (fails ? u"unconfirmed"_s : u"saved"_s);
        QTest::addRow("the directory after the rename: %s", name)
            << FaultPoint::SyncDirectory << error << 0 << false << (fails ? u"unconfirmed"_s : u"saved"_s);
    }
}

void TestSaveFilesPosixCalls::syncAnswersDecideTheOutcome()
{
    QFETCH(FaultPoint, point);
    QFETCH(int, error);
    QFETCH(int, passes);
    QFETCH(bool, inPlace);
    QFETCH(QString, outcome);
    writeFile(path_, OldContent);
    const auto [message, tripped] = saveWithFault(path_, NewSettings, {point, error, passes}, inPlace);
    QVERIFY2(tripped > 0, "the fault was never reached");
    if (outcome == u"saved") {
        QCOMPARE(message, QString());
        QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
    } else if (outcome == u"unconfirmed") {
        QCOMPARE(message, EInOutError::unconfirmed(path_, systemErrorText(error)).message());
        DisplaySettings read;
        QVERIFY(readSettingsFile(path_, storeInto(read)));
        QCOMPARE(read, NewSettings);
    } else {
        QCOMPARE(message, EInOutError::writing(path_, systemErrorText(error)).message());
        QCOMPARE(fileContent(path_), OldContent);
    }
    QCOMPARE(entries(dir_->path()), QStringList{u"showflst.dat"_s});
}

// flock answering ENOLCK, as on a network share without a lock manager:
// the reader goes on at once, a save beside the old file works, and a save
// in place refuses without writing. A leftover of a killed save cannot be
// proven dead there, and stays.
void TestSaveFilesPosixCalls::withoutLocksAtTheKernel()
{
    writeFile(path_, OldContent);
    const QString leftover = dir_->filePath(temporaryNamePattern(u"showflst.dat"_s).replace(u"XXXXXX"_s, u"Dead01"_s));
    writeFile(leftover, "08:00\r\n");
    const ArmedFault noLocks(FaultPoint::Lock, ENOLCK);
    DisplaySettings read;
    QVERIFY(readSettingsFile(path_, storeInto(read)));
    QCOMPARE(noLocks.tripped(), 1); // asked once, not again and again
    writeSettingsFile(path_, NewSettings);
    QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
    const auto [message, tripped] = saveWithFault(path_, read, {}, true);
    QCOMPARE(message, EInOutError::writing(path_, noLocksReason()).message());
    QCOMPARE(fileContent(path_), settingsFileContent(NewSettings));
    QCOMPARE(entries(dir_->path()), (QStringList{u".showflst.dat.saving-Dead01"_s, u"showflst.dat"_s}));
}

void TestSaveFilesPosixCalls::checkNoLeftovers(const QString& where) const
{
    QCOMPARE(entries(dir_->path()), QStringList{u"showflst.dat"_s});
    QVERIFY2(isWhole(fileContent(path_)), qPrintable(where));
}

// A process killed while it saves, at random moments: the settings file is
// always one whole version, never a mix or a part. A kill in the instant
// between naming the new file and moving it into place leaves it under its
// temporary name; that copy too is whole, and the next save removes it.
void TestSaveFilesPosixCalls::killedSaveLeavesAWholeFile()
{
    writeSettingsFile(path_, NewSettings);
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    int leftBeside = 0;
    for (int round = 0; round < 60; ++round) {
        const pid_t child = startSaving([this](int i) { writeSettingsFile(path_, i % 2 ? NewSettings : LongSettings); });
        ::usleep(random.bounded(200u, 20'000u));
        ::kill(child, SIGKILL);
        QVERIFY2(WIFSIGNALED(waitFor(child)), "the saving child stopped by itself");

        const QString where = u"round %1, seed %2"_s.arg(round).arg(seed);
        QVERIFY2(isWhole(fileContent(path_)), qPrintable(where));
        for (const QString& name : entries(dir_->path())) {
            if (name == u"showflst.dat")
                continue;
            QVERIFY2(isTemporaryName(name), qPrintable(where + u": "_s + name));
            QVERIFY2(isWhole(fileContent(dir_->filePath(name))), qPrintable(where + u": "_s + name));
            ++leftBeside;
        }
        // The next save tidies up after the killed one.
        writeSettingsFile(path_, NewSettings);
        checkNoLeftovers(where);
    }
    qInfo("%d of 60 kills fell between naming the new file and moving it into place", leftBeside);
}

// A signal sent the moment the new file's name appears, which is when a kill
// can leave it behind. SIGTERM, SIGINT and SIGHUP wait until the save is
// done, then end the program: nothing is ever left. SIGKILL cannot wait; the
// next save removes what it left.
void TestSaveFilesPosixCalls::signalAsTheNewFileIsNamed_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM, as at logout") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGKILL") << int(SIGKILL);
}

void TestSaveFilesPosixCalls::signalAsTheNewFileIsNamed()
{
    QFETCH(int, signal);
    writeSettingsFile(path_, NewSettings);
    int leftBeside = 0;
    for (int round = 0; round < 40; ++round) {
        const int watch = ::inotify_init1(IN_CLOEXEC);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(dir_->path()).constData(), IN_CREATE) >= 0);
        const pid_t child = startSaving([this](int i) { writeSettingsFile(path_, i % 2 ? NewSettings : LongSettings); });

        bool sent = false;
        alignas(inotify_event) char events[4096];
        while (!sent) {
            pollfd ready{watch, POLLIN, 0};
            QVERIFY2(::poll(&ready, 1, 10'000) == 1, "no new file appeared");
            const ssize_t length = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < length && !sent;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0 && isTemporaryName(QString::fromLatin1(event->name))) {
                    ::kill(child, signal);
                    sent = true;
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        const int status = waitFor(child);
        const QString where = u"round %1"_s.arg(round);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == signal, qPrintable(where));
        QVERIFY2(isWhole(fileContent(path_)), qPrintable(where));
        if (signal == SIGKILL) {
            leftBeside += int(entries(dir_->path()).size()) - 1;
            writeSettingsFile(path_, NewSettings);
        }
        checkNoLeftovers(where);
    }
    if (signal == SIGKILL)
        qInfo("%d of 40 kills left the new file beside the old one", leftBeside);
}

// Saves in place, killed at random moments, while another process reads the
// file as a second instance starting would: every read, and the file after
// every kill, gives one version's five values, never a mix and never empty.
void TestSaveFilesPosixCalls::killedInPlaceSaveKeepsOneVersion_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGKILL") << int(SIGKILL);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestSaveFilesPosixCalls::killedInPlaceSaveKeepsOneVersion()
{
    QFETCH(int, signal);
    // Both versions within one page, which a kill cannot split.
    const DisplaySettings other{QByteArray(3000, '2'), "23:59", true, DisplayMode::Always, DisplayMode::Always};
    if (::geteuid() != 0)
        QSKIP("needs root, to save as another user in a directory that refuses that user new files");
    writeSettingsFile(path_, NewSettings);
    ::chmod(QFile::encodeName(path_).constData(), 0666);
    ::chmod(QFile::encodeName(dir_->path()).constData(), 0555);
    const auto restore = qScopeGuard([this] { ::chmod(QFile::encodeName(dir_->path()).constData(), 0700); });
    const auto isOneVersion = [&other](const DisplaySettings& read) { return read == NewSettings || read == other; };

    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    int reads = 0;
    for (int round = 0; round < 50; ++round) {
        const pid_t child = startSaving([this, &other](int i) {
            static const bool dropped = dropToUnprivilegedUser();
            if (!dropped)
                ::_exit(2);
            saveOverWhatWasRead(path_, i % 2 ? NewSettings : other);
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random.bounded(200u, 20'000u));
        const QString where = u"round %1, seed %2"_s.arg(round).arg(seed);
        do {
            DisplaySettings read;
            QVERIFY2(readSettingsFile(path_, storeInto(read)), qPrintable(where));
            if (!isOneVersion(read)) {
                const std::unique_ptr<char[]> shown(toString(read));
                QFAIL(qPrintable(where + u": "_s + QString::fromLatin1(shown.get())));
            }
            ++reads;
        } while (std::chrono::steady_clock::now() < until);
        ::kill(child, signal);
        const int status = waitFor(child);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == signal, qPrintable(where));

        DisplaySettings read;
        QVERIFY2(readSettingsFile(path_, storeInto(read)), qPrintable(where));
        QVERIFY2(isOneVersion(read), qPrintable(where));
        // A deferred signal ends the program only once the save is complete.
        const QByteArray content = fileContent(path_);
        if (signal != SIGKILL)
            QVERIFY2(content == settingsFileContent(NewSettings) || content == settingsFileContent(other), qPrintable(where));
        QCOMPARE(entries(dir_->path()), QStringList{u"showflst.dat"_s});
    }
    qInfo("%d reads during the saves", reads);
}

QTEST_GUILESS_MAIN(TestSaveFilesPosixCalls)
#include "tst_save_files_posix_calls.moc"
