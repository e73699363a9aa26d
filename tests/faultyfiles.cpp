/*
 * Wraps another SystemFiles and routes each primitive through decide(), which, under a recursive
 * mutex, logs the call in order, counts it and applies the Fault armed for its operation, then
 * runs that fault's hook and delay outside the lock. pass() turns any outcome but Pass into
 * real_.failure() with the chosen code, so the code is classified as a real failure would be.
 * Primitives that open a handle rewrap it through openThrough, so its later close comes back
 * through close() here and can itself be faulted. write(), protectionOf() and close() handle the
 * outcomes themselves, and the wrapper also records the protections given and every write's size.
 */
#include "faultyfiles.h"

#include <chrono>
#include <cstdlib>
#include <thread>

FaultyFiles::FaultyFiles(SystemFiles& real)
    : real_(real)
{
}

// Replaces whatever fault was armed at this operation and restarts its tripped count; the calls
// count keeps running.
void FaultyFiles::arm(Fault fault)
{
    const std::lock_guard lock(mutex_);
    Armed& armed = armed_[std::size_t(fault.operation)];
    armed.fault = std::move(fault);
    armed.on = true;
    armed.tripped = 0;
}

void FaultyFiles::disarm(Operation operation)
{
    const std::lock_guard lock(mutex_);
    Armed& armed = armed_[std::size_t(operation)];
    // Leaves calls and tripped as they were, so a test can still read them after disarming.
    armed.fault = Fault(operation);
    armed.on = false;
}

int FaultyFiles::calls(Operation operation) const
{
    const std::lock_guard lock(mutex_);
    return armed_[std::size_t(operation)].calls;
}

int FaultyFiles::tripped(Operation operation) const
{
    const std::lock_guard lock(mutex_);
    return armed_[std::size_t(operation)].tripped;
}

QList<Protection> FaultyFiles::protectionsGiven() const
{
    const std::lock_guard lock(mutex_);
    return protections_;
}

QList<qint64> FaultyFiles::writeSizes() const
{
    const std::lock_guard lock(mutex_);
    return writeSizes_;
}

// Compared with the call log's size after each call is appended, so 0 never matches.
void FaultyFiles::dieAtCall(int index, bool afterHalf)
{
    const std::lock_guard lock(mutex_);
    dieAt_ = index;
    dieAfterHalf_ = afterHalf;
}

QList<Operation> FaultyFiles::callsInOrder() const
{
    const std::lock_guard lock(mutex_);
    return order_;
}

// With a fault whose error is 0 and that has no answer, only the hook and delay act: the outcome
// stays Pass and nothing is tripped.
FaultyFiles::Outcome FaultyFiles::decide(Operation operation, int& error)
{
    std::function<void()> hook;
    int delay = 0;
    Outcome outcome = Outcome::Pass;
    {
        const std::lock_guard lock(mutex_);
        order_.append(operation);
        // Every primitive counts towards the index, passing or not; _Exit ends the process without
        // destructors or flushing, and only a write with afterHalf returns instead. Either way the
        // call is not counted in calls.
        if (order_.size() == dieAt_) {
            if (!(dieAfterHalf_ && operation == Operation::Write))
                std::_Exit(KilledExitCode);
            return Outcome::HalfThenDie;
        }
        Armed& armed = armed_[std::size_t(operation)];
        ++armed.calls;
        if (!armed.on)
            return Outcome::Pass;
        hook = std::exchange(armed.fault.hook, {});
        delay = armed.fault.delayMilliseconds;
        Fault& fault = armed.fault;
        if (fault.error != 0 || fault.answer) {
            // Example with afterPasses(1), failingOnly(2) and then(EIO) on error ENOSPC: call 1
            // passes, calls 2 and 3 fail with ENOSPC, and every later call fails with EIO, each
            // one counted as tripped; without then() they would pass.
            if (fault.passes > 0) {
                --fault.passes;
            } else if (fault.failures == 0 || armed.tripped < fault.failures) {
                ++armed.tripped;
                error = fault.error;
                // An armed answer wins over cutShort; error is still set to the fault's code,
                // which may be 0.
                if (fault.answer)
                    outcome = Outcome::Answer;
                else
                    outcome = fault.halfFirst && armed.tripped == 1 ? Outcome::Half : Outcome::Fail;
            } else if (fault.thenError != 0) {
                ++armed.tripped;
                error = fault.thenError;
                outcome = Outcome::Fail;
            }
        }
    }
    // Outside the lock: another thread's calls go on meanwhile.
    if (hook)
        hook();
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return outcome;
}

template <typename Call>
Failure FaultyFiles::pass(Operation operation, Call call)
{
    // Half and Answer count as failures here; only write() and protectionOf() treat them
    // otherwise.
    int error = 0;
    if (decide(operation, error) != Outcome::Pass)
        return real_.failure(operation, error);
    return call();
}

namespace {

// Opens through `open` on the real primitives, and hands the handle over to
// `owner`, so that it is closed through it.
template <typename Open>
Failure openThrough(SystemFiles& owner, Opened& result, Open open)
{
    // The real primitive opens into a local Opened; any handle it yields is released and rewrapped
    // with `owner`, even when a failure is reported alongside it.
    Opened opened;
    Failure failure = open(opened);
    if (opened.isOpen())
        result = Opened(owner, opened.release());
    return failure;
}

} // namespace

FailureKind FaultyFiles::kindOf(Operation operation, int code) const
{
    return real_.kindOf(operation, code);
}

// Neither counted, logged nor faultable; kindOf() and holders() pass straight through likewise.
void FaultyFiles::runUninterrupted(const std::function<void()>& save)
{
    real_.runUninterrupted(save);
}

Failure FaultyFiles::openFolder(const QString& path, Opened& folder)
{
    return pass(Operation::OpenFolder, [&] {
        return openThrough(*this, folder, [&](Opened& opened) { return real_.openFolder(path, opened); });
    });
}

Failure FaultyFiles::inspect(NativeHandle folder, const QString& name, Entry& entry)
{
    return pass(Operation::Inspect, [&] { return real_.inspect(folder, name, entry); });
}

Failure FaultyFiles::listNames(NativeHandle folder, const QString& name, QStringList& names)
{
    return pass(Operation::ListNames, [&] { return real_.listNames(folder, name, names); });
}

QStringList FaultyFiles::holders(const QString& path)
{
    return real_.holders(path);
}


Failure FaultyFiles::create(NativeHandle folder, const QString& name, bool usual, Opened& file)
{
    return pass(Operation::Create, [&] {
        return openThrough(*this, file, [&](Opened& opened) { return real_.create(folder, name, usual, opened); });
    });
}

Failure FaultyFiles::createUnnamed(NativeHandle folder, bool usual, Opened& file)
{
    return pass(Operation::CreateUnnamed, [&] {
        return openThrough(*this, file, [&](Opened& opened) { return real_.createUnnamed(folder, usual, opened); });
    });
}

Failure FaultyFiles::giveName(NativeHandle file, NativeHandle folder, const QString& name)
{
    return pass(Operation::GiveName, [&] { return real_.giveName(file, folder, name); });
}

Failure FaultyFiles::checkNamed(NativeHandle folder, const QString& name, NativeHandle file, bool& named)
{
    return pass(Operation::CheckNamed, [&] { return real_.checkNamed(folder, name, file, named); });
}

Failure FaultyFiles::giveProtection(NativeHandle file, const Protection& protection)
{
    {
        const std::lock_guard lock(mutex_);
        // Recorded before the decision, so refused attempts appear in protectionsGiven() too.
        protections_.append(protection);
    }
    return pass(Operation::GiveProtection, [&] { return real_.giveProtection(file, protection); });
}

void FaultyFiles::withoutPrivateProtection()
{
    const std::lock_guard lock(mutex_);
    privateUnknown_ = true;
}

Protection FaultyFiles::privateProtection() const
{
    const std::lock_guard lock(mutex_);
    // Once set, this stays set for the wrapper's life and yields an empty Protection.
    return privateUnknown_ ? Protection() : real_.privateProtection();
}

Failure FaultyFiles::carryAttributes(NativeHandle file, const Entry& replaced)
{
    return pass(Operation::CarryAttributes, [&] { return real_.carryAttributes(file, replaced); });
}

Failure FaultyFiles::holdForSync(NativeHandle file, Opened& held)
{
    return pass(Operation::HoldForSync, [&] {
        return openThrough(*this, held, [&](Opened& opened) { return real_.holdForSync(file, opened); });
    });
}

Failure FaultyFiles::moveIntoPlace(NativeHandle file, NativeHandle folder, const QString& currentName,
                                   const QString& name)
{
    return pass(Operation::MoveIntoPlace, [&] { return real_.moveIntoPlace(file, folder, currentName, name); });
}

Failure FaultyFiles::syncAfterMove(NativeHandle file, NativeHandle folder)
{
    return pass(Operation::SyncAfterMove, [&] { return real_.syncAfterMove(file, folder); });
}

Failure FaultyFiles::remove(NativeHandle folder, const QString& name, NativeHandle file)
{
    return pass(Operation::Remove, [&] { return real_.remove(folder, name, file); });
}

Failure FaultyFiles::openExisting(NativeHandle folder, const QString& name, Opened& file)
{
    return pass(Operation::OpenExisting, [&] {
        return openThrough(*this, file, [&](Opened& opened) { return real_.openExisting(folder, name, opened); });
    });
}

Failure FaultyFiles::claimLeftover(NativeHandle folder, const QString& name, Opened& file)
{
    return pass(Operation::ClaimLeftover, [&] {
        return openThrough(*this, file, [&](Opened& opened) { return real_.claimLeftover(folder, name, opened); });
    });
}

Failure FaultyFiles::openForReading(const QString& path, Opened& file, bool& regular)
{
    return pass(Operation::OpenForReading, [&] {
        return openThrough(*this, file, [&](Opened& opened) { return real_.openForReading(path, opened, regular); });
    });
}

Failure FaultyFiles::identify(NativeHandle file, FileIdentity& identity)
{
    return pass(Operation::Identify, [&] { return real_.identify(file, identity); });
}

Failure FaultyFiles::protectionOf(NativeHandle file, Protection& protection)
{
    int error = 0;
    switch (decide(Operation::ProtectionOf, error)) {
    case Outcome::Pass:
        return real_.protectionOf(file, protection);
    // An answered read reports success and ignores the error code.
    case Outcome::Answer: {
        const std::lock_guard lock(mutex_);
        // Answer is decided only where an answer was armed.
        if (const std::optional<Protection>& answer = armed_[std::size_t(Operation::ProtectionOf)].fault.answer)
            protection = *answer;
        return {};
    }
    // Fail and Half both end as an ordinary failure here.
    default:
        return real_.failure(Operation::ProtectionOf, error);
    }
}

Failure FaultyFiles::tryLock(NativeHandle file, LockKind kind)
{
    return pass(Operation::Lock, [&] { return real_.tryLock(file, kind); });
}

Failure FaultyFiles::write(NativeHandle file, const QList<QByteArrayView>& pieces, qint64 offset, qint64& written)
{
    // The total is recorded before deciding, so refused writes, and a write at which the process
    // dies, appear in writeSizes() as well.
    qint64 total = 0;
    for (const QByteArrayView piece : pieces)
        total += piece.size();
    {
        const std::lock_guard lock(mutex_);
        writeSizes_.append(total);
    }
    int error = 0;
    const Outcome outcome = decide(Operation::Write, error);
    switch (outcome) {
    case Outcome::Pass:
        return real_.write(file, pieces, offset, written);
    case Outcome::Half:
    case Outcome::HalfThenDie: {
        // The first half of the bytes land, as in a write cut short.
        QList<QByteArrayView> half;
        // Takes bytes from the pieces in order until half the total is covered: pieces of 3 and 5
        // bytes give all 3 of the first and 1 of the second.
        for (qint64 left = total / 2; left > 0 && half.size() < pieces.size();) {
            const QByteArrayView piece = pieces.at(half.size());
            half.append(piece.first(std::min<qint64>(left, piece.size())));
            left -= half.last().size();
        }
        // The half write's own result is dropped; `written` keeps whatever that write set, while
        // the call reports the armed error.
        static_cast<void>(real_.write(file, half, offset, written));
        if (outcome == Outcome::HalfThenDie)
            std::_Exit(KilledExitCode);
        return real_.failure(Operation::Write, error);
    }
    case Outcome::Fail:
    case Outcome::Answer:
        break;
    }
    // A refused write reports nothing written.
    written = 0;
    return real_.failure(Operation::Write, error);
}

Failure FaultyFiles::read(NativeHandle file, qint64 offset, qint64 length, QByteArray& bytes)
{
    return pass(Operation::Read, [&] { return real_.read(file, offset, length, bytes); });
}

Failure FaultyFiles::length(NativeHandle file, qint64& length)
{
    return pass(Operation::Length, [&] { return real_.length(file, length); });
}

Failure FaultyFiles::setLength(NativeHandle file, qint64 length)
{
    return pass(Operation::SetLength, [&] { return real_.setLength(file, length); });
}

Failure FaultyFiles::flush(NativeHandle file)
{
    return pass(Operation::Flush, [&] { return real_.flush(file); });
}

Failure FaultyFiles::close(NativeHandle handle)
{
    int error = 0;
    // Deciding first means a hook, a delay or dieAtCall acts before the handle is closed.
    const Outcome outcome = decide(Operation::Close, error);
    // The handle is closed whatever is reported, as a failed close still closes.
    const Failure closed = real_.close(handle);
    return outcome == Outcome::Pass ? closed : real_.failure(Operation::Close, error);
}
