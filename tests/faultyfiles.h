#pragma once

#include "save/files.h"

#include <QList>

#include <array>
#include <functional>
#include <mutex>
#include <optional>

// The system's own primitives, with faults a test arms at any of them: a
// call fails with any error code of the system (classified by the system's
// own primitives, as a real failure of that code would be), after some calls
// went through; it is slowed; a hook runs inside it, before it goes on
// (another program acting at that instant). Every call is counted. Safe to
// use from several threads at once.
class FaultyFiles final : public SystemFiles {
public:
    // The exit status of a process that dieAtCall() ended.
    static constexpr int KilledExitCode = 86;

    // A fault at one primitive: every call there fails with the system's
    // error code `error` (0: none fails, for a delay or a hook alone).
    struct Fault {
        explicit Fault(Operation operation, int error = 0)
            : operation(operation)
            , error(error)
        {
        }
        // So many calls go through before the first failure.
        Fault& afterPasses(int count) { passes = count; return *this; }
        // Only so many calls fail; the later ones go through again, or fail
        // with the code then() gives.
        Fault& failingOnly(int count) { failures = count; return *this; }
        Fault& then(int laterError) { thenError = laterError; return *this; }
        // The first failing write lands half its bytes first.
        Fault& cutShort(bool yes = true) { halfFirst = yes; return *this; }
        // Each call waits so long before it goes on.
        Fault& slowedBy(int milliseconds) { delayMilliseconds = milliseconds; return *this; }
        // Runs once, in the first call, before it goes on.
        Fault& withHook(std::function<void()> action) { hook = std::move(action); return *this; }
        // Where it reads a protection: the call answers `protection`, as a
        // file system that keeps another than it was given would.
        Fault& answering(Protection protection) { answer = std::move(protection); return *this; }

        Operation operation;
        int error;
        int passes = 0;
        int failures = 0;
        int thenError = 0;
        bool halfFirst = false;
        int delayMilliseconds = 0;
        std::function<void()> hook;
        std::optional<Protection> answer;
    };

    explicit FaultyFiles(SystemFiles& real = systemFiles());

    void arm(Fault fault);
    void disarm(Operation operation);
    // How many calls reached `operation`; how many of them a fault failed.
    int calls(Operation operation) const;
    int tripped(Operation operation) const;
    // The protections given to new files, in order.
    QList<Protection> protectionsGiven() const;
    // The byte counts of the writes, in order.
    QList<qint64> writeSizes() const;

    // Ends this process at once, as a kill does, at the `index`th call to
    // any primitive (counted from 1): before it goes through, or, where it
    // is a write and `afterHalf` is set, once half its bytes have landed.
    void dieAtCall(int index, bool afterHalf = false);
    // Every primitive called so far, in order.
    QList<Operation> callsInOrder() const;
    // From now on the system cannot say what a file private to the saver
    // is, as where it cannot read its own token.
    void withoutPrivateProtection();

    FailureKind kindOf(Operation operation, int code) const override;
    void runUninterrupted(const std::function<void()>& save) override;
    Failure openFolder(const QString& path, Opened& folder) override;
    Failure inspect(NativeHandle folder, const QString& name, Entry& entry) override;
    Failure listNames(NativeHandle folder, const QString& name, QStringList& names) override;
    QStringList holders(const QString& path) override;
    Failure create(NativeHandle folder, const QString& name, bool usual, Opened& file) override;
    Failure createUnnamed(NativeHandle folder, bool usual, Opened& file) override;
    Failure giveName(NativeHandle file, NativeHandle folder, const QString& name) override;
    Failure checkNamed(NativeHandle folder, const QString& name, NativeHandle file, bool& named) override;
    Failure giveProtection(NativeHandle file, const Protection& protection) override;
    Protection privateProtection() const override;
    Failure carryAttributes(NativeHandle file, const Entry& replaced) override;
    Failure holdForSync(NativeHandle file, Opened& held) override;
    Failure moveIntoPlace(NativeHandle file, NativeHandle folder, const QString& currentName,
                          const QString& name) override;
    Failure syncAfterMove(NativeHandle file, NativeHandle folder) override;
    Failure remove(NativeHandle folder, const QString& name, NativeHandle file) override;
    Failure openExisting(NativeHandle folder, const QString& name, Opened& file) override;
    Failure claimLeftover(NativeHandle folder, const QString& name, Opened& file) override;
    Failure openForReading(const QString& path, Opened& file, bool& regular) override;
    Failure identify(NativeHandle file, FileIdentity& identity) override;
    Failure protectionOf(NativeHandle file, Protection& protection) override;
    Failure tryLock(NativeHandle file, LockKind kind) override;
    Failure write(NativeHandle file, const QList<QByteArrayView>& pieces, qint64 offset, qint64& written) override;
    Failure read(NativeHandle file, qint64 offset, qint64 length, QByteArray& bytes) override;
    Failure length(NativeHandle file, qint64& length) override;
    Failure setLength(NativeHandle file, qint64 length) override;
    Failure flush(NativeHandle file) override;
    Failure close(NativeHandle handle) override;

private:
    enum class Outcome { Pass, Half, Fail, HalfThenDie, Answer };
    struct Armed {
        Fault fault{Operation::Write};
        bool on = false;
        int calls = 0;
        int tripped = 0;
    };
    static constexpr std::size_t OperationCount = std::size_t(Operation::Close) + 1;

    // Counts the call, runs its hook and delay, and says what becomes of it;
    // `error` is then the code it fails with.
    Outcome decide(Operation operation, int& error);
    // The call, or its failure.
    template <typename Call>
    Failure pass(Operation operation, Call call);

    SystemFiles& real_;
    mutable std::recursive_mutex mutex_;
    std::array<Armed, OperationCount> armed_;
    QList<Operation> order_;
    int dieAt_ = 0;
    bool dieAfterHalf_ = false;
    bool privateUnknown_ = false;
    QList<Protection> protections_;
    QList<qint64> writeSizes_;
};
