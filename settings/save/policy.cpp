// The save and the read of the settings file, once for every system, over
// the primitives of files.h (see policy.h for the promises).

#include "policy.h"

#include "errors.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QIODevice>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks again.
constexpr std::chrono::milliseconds Step{10};

// How many random names a save tries before it gives up: far more than any
// folder's own leftovers could take.
constexpr int NameAttempts = 100;

// How much a read takes at a time.
constexpr qint64 ChunkSize = qint64{64} * 1024;

// The most a version of the settings can hold that a reader takes whole:
// five lines of the longest length, with their line ends.
constexpr qint64 MaxVersionLength = 5 * (MaxLineLength + 2);

// The one deadline of a save, or of a read: every wait of it draws on the
// same time, so that about two seconds means about two seconds in all.
class Deadline {
public:
    Deadline()
        : end_(Clock::now() + Patience)
    {
    }

    // Retries `attempt` while it fails because another program holds the
    // file, until the deadline; the last failure is the outcome.
    template <typename Attempt>
    Failure retryWhileBusy(Attempt attempt) const
    {
        for (;;) {
            Failure failure = attempt();
            if (!failure || failure.kind() != FailureKind::Busy)
                return failure;
            const Clock::time_point now = Clock::now();
            if (now >= end_)
                return failure;
            std::this_thread::sleep_for(std::min<Clock::duration>(Step, end_ - now));
        }
    }

private:
    Clock::time_point end_;
};

// What a save came to.
struct SaveOutcome {
    enum class State {
        Saved,
        NotSaved,         // the old file is as it was
        SavedUnconfirmed, // the new content is in place; that it reached the disk is in doubt
        KeptForNextStart, // a rewrite in place failed and could not be undone; the file keeps the old version
    };
    State state = State::Saved;
    Failure cause;
    Failure restoreCause; // why the old bytes could not be put back
};

// What one way of saving came to, and where it leaves the save to go on.
struct Attempt {
    enum class Next {
        Done,               // the outcome is final
        InPlace,            // the folder refused the new file or the rename
        InPlaceElsePrivate, // the new file could not be given its protection exactly
        Private,            // the file cannot be rewritten in place
    };
    SaveOutcome outcome;
    Next next = Next::Done;
};

Attempt saved()
{
    return {};
}

Attempt notSaved(Failure cause, Attempt::Next next = Attempt::Next::Done)
{
    return {{SaveOutcome::State::NotSaved, std::move(cause), {}}, next};
}

Attempt savedUnconfirmed(Failure cause)
{
    return {{SaveOutcome::State::SavedUnconfirmed, std::move(cause), {}}, Attempt::Next::Done};
}

Attempt keptForNextStart(Failure cause, Failure restoreCause)
{
    return {{SaveOutcome::State::KeptForNextStart, std::move(cause), std::move(restoreCause)}, Attempt::Next::Done};
}

// How the new file is to be protected and where the save may go, decided
// by the file the values were read from.
struct Plan {
    // The protection the new file is given (unknown: a new file's usual
    // permissions), or private to the saver.
    Protection protection{};
    bool isPrivate = false;
    // Whether the file may be rewritten in place, and which file that must
    // be (unknown: whatever regular file the name holds, where nothing was
    // read).
    bool mayRewriteInPlace = false;
    FileIdentity inPlaceIdentity{};
};

// The new file while it is written: removed, if it has a name, unless it was
// moved into place.
class NewFile {
public:
    NewFile(SystemFiles& files, NativeHandle folder)
        : files_(files)
        , folder_(folder)
    {
    }
    ~NewFile() { discard(); }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    NativeHandle get() const { return file_.get(); }
    const QString& name() const { return name_; }
    bool isUnnamed() const { return name_.isEmpty(); }

    void adopt(Opened file, QString name)
    {
        file_ = std::move(file);
        name_ = std::move(name);
    }
    void named(QString name) { name_ = std::move(name); }
    // It has the old name now: nothing to remove.
    void moved() { name_.clear(); }
    Failure close() { return file_.close(); }

    void discard()
    {
        if (!name_.isEmpty() && file_.isOpen())
            static_cast<void>(files_.remove(folder_, name_, file_.get()));
        name_.clear();
        file_.reset();
    }

private:
    SystemFiles& files_;
    NativeHandle folder_;
    Opened file_;
    QString name_;
};

// The bytes a reader takes as the settings from the open file: through the
// end of its fifth line (its CR, and an LF right after it), or up to
// EndOfInput or the end of the file.
Failure readSettingsPrefix(SystemFiles& files, NativeHandle file, QByteArray& prefix)
{
    prefix.clear();
    int lines = 0;
    for (qint64 offset = 0;; offset += ChunkSize) {
        QByteArray chunk;
        if (Failure failure = files.read(file, offset, ChunkSize, chunk))
            return failure;
        for (const char c : std::as_const(chunk)) {
            if (lines == 5) {
                if (c == '\n')
                    prefix.append(c);
                return {};
            }
            if (c == EndOfInput)
                return {};
            prefix.append(c);
            if (c == '\r')
                ++lines;
        }
        if (chunk.size() < ChunkSize)
            return {};
        if (prefix.size() > MaxVersionLength)
            return Failure::because(lineTooLongReason());
    }
}

class Save {
public:
    Save(SystemFiles& files, NativeHandle folder, QString path, const QList<QByteArrayView>& pieces)
        : files_(files)
        , folder_(folder)
        , path_(std::move(path))
        , name_(QFileInfo(path_).fileName())
        , pieces_(pieces)
    {
        for (const QByteArrayView piece : pieces_)
            length_ += piece.size();
    }

    // The ways of saving, in order, each taken only where the one before
    // leaves the save to go on.
    SaveOutcome run(const LoadedFile& loaded)
    {
        Entry old;
        if (Failure failure = files_.inspect(folder_, name_, old))
            return notSaved(failure).outcome;
        if (old.inTheWay)
            return notSaved(old.inTheWay).outcome;
        replaced_ = old;
        removeLeftovers();
        const Plan plan = planFor(loaded, old);

        Attempt attempt = old.keepsItsContentInPlace && plan.mayRewriteInPlace ? Attempt{{}, Attempt::Next::InPlace}
                        : plan.isPrivate                                       ? besidePrivately()
                                                                               : besideTheOld(plan.protection);
        const bool protectionNotGiven = attempt.next == Attempt::Next::InPlaceElsePrivate;
        if (attempt.next != Attempt::Next::Done && plan.mayRewriteInPlace)
            attempt = inPlace(plan.inPlaceIdentity);
        if (protectionNotGiven && attempt.next != Attempt::Next::Done && !plan.isPrivate)
            attempt = besidePrivately();
        return attempt.outcome;
    }

private:
    Plan planFor(const LoadedFile& loaded, const Entry& old) const
    {
        // Nothing was read: nothing read is at stake, and the new file is
        // as any new file there. A file that took the name meanwhile is
        // rewritten in place only where it is the saver's own: the settings
        // go into no file another planted.
        if (!loaded.identity.isKnown())
            return {.mayRewriteInPlace = old.kind == Entry::Kind::Regular && old.ownedBySaver,
                    .inPlaceIdentity = old.identity};
        const Plan privateToTheSaver{.isPrivate = true};
        // What lay behind a link lay behind folders whose reach a copy here
        // cannot carry.
        if (!loaded.atTheName)
            return privateToTheSaver;
        // The very file that was read: exactly what it has now, or, failing
        // that, rewritten where it is.
        if (old.kind == Entry::Kind::Regular && old.identity == loaded.identity && old.protection.isKnown())
            return {.protection = old.protection, .mayRewriteInPlace = true, .inPlaceIdentity = loaded.identity};
        // Another file, or none, has the name since: what was read had.
        if (loaded.protection.isKnown())
            return {.protection = loaded.protection};
        return privateToTheSaver;
    }

    // Writes a new file private to the saver, where the system can tell what
    // that is.
    Attempt besidePrivately()
    {
        const Protection protection = files_.privateProtection();
        if (!protection.isKnown())
            return notSaved(Failure::because(protectionNotKeptReason()));
        return besideTheOld(protection);
    }

    // Writes a new file with `protection` (unknown: the usual permissions)
    // and moves it over the name.
    Attempt besideTheOld(const Protection& protection)
    {
        for (const bool unnamed : {true, false}) {
            NewFile file(files_, folder_);
            if (Failure failure = createNew(file, !protection.isKnown(), unnamed))
                return notSaved(failure, failure.kind() == FailureKind::Refused ? Attempt::Next::InPlace
                                                                                : Attempt::Next::Done);
            if (protection.isKnown()) {
                Attempt given = giveExactly(file.get(), protection);
                if (given.outcome.state != SaveOutcome::State::Saved)
                    return given;
            }
            // Attributes are the file's look, not its data: a failure to
            // carry them does not fail the save.
            static_cast<void>(files_.carryAttributes(file.get(), replaced_));
            qint64 written = 0;
            if (Failure failure = files_.write(file.get(), pieces_, 0, written))
                return notSaved(failure);
            if (Failure failure = files_.flush(file.get()))
                return notSaved(failure);
            if (file.isUnnamed()) {
                if (Failure failure = giveName(file)) {
                    // Where the system will not name an unnamed file (no
                    // /proc, no right to link by descriptor), a named one
                    // is made instead.
                    if (failure.kind() == FailureKind::Unsupported || failure.kind() == FailureKind::Refused)
                        continue;
                    return notSaved(failure);
                }
            }
            return moveIntoPlace(file);
        }
        return notSaved(Failure::because(QStringLiteral("新しいファイルに名前を付けられませんでした")));
    }

    // Gives the new file exactly `protection` and reads back what it got.
    // Where it cannot have it (another owner, which this process may not
    // give; a file system that keeps less, or widens what it is given), the
    // file is not left like that.
    Attempt giveExactly(NativeHandle file, const Protection& protection)
    {
        if (Failure failure = files_.giveProtection(file, protection)) {
            if (failure.kind() == FailureKind::ProtectionNotKept)
                return notSaved(Failure::because(protectionNotKeptReason(failure.describe())),
                                Attempt::Next::InPlaceElsePrivate);
            return notSaved(failure);
        }
        Protection got;
        if (Failure failure = files_.protectionOf(file, got))
            return notSaved(failure);
        if (got != protection)
            return notSaved(Failure::because(protectionNotKeptReason()), Attempt::Next::InPlaceElsePrivate);
        return saved();
    }

    Attempt moveIntoPlace(NewFile& file)
    {
        // Where the file cannot be held so (the protection it was given
        // grants this process no more writing), its own handle makes the
        // last sync, and stands in readers' way a moment longer.
        Opened lightly;
        static_cast<void>(files_.holdForSync(file.get(), lightly));
        const Failure moved = deadline_.retryWhileBusy([&] {
            return files_.moveIntoPlace(file.get(), folder_, file.name(), name_);
        });
        if (moved) {
            // A sticky folder refuses to replace another user's file, an
            // immutable folder any file, and a file mounted over the name
            // cannot be replaced; the file itself may be writable.
            if (moved.kind() == FailureKind::Refused)
                return notSaved(moved, Attempt::Next::InPlace);
            return notSaved(moved.kind() == FailureKind::Busy ? busy(moved) : moved);
        }
        file.moved();
        if (lightly.isOpen()) {
            if (Failure failure = file.close())
                return savedUnconfirmed(failure);
            if (Failure failure = files_.syncAfterMove(lightly.get(), folder_))
                return savedUnconfirmed(failure);
            if (Failure failure = lightly.close())
                return savedUnconfirmed(failure);
            return saved();
        }
        if (Failure failure = files_.syncAfterMove(file.get(), folder_))
            return savedUnconfirmed(failure);
        if (Failure failure = file.close())
            return savedUnconfirmed(failure);
        return saved();
    }

    // Creates the new file, unnamed where allowed and possible, and holds it
    // so that no other save's sweep takes it.
    Failure createNew(NewFile& file, bool usual, bool mayBeUnnamed)
    {
        if (mayBeUnnamed) {
            Opened unnamed;
            if (!files_.createUnnamed(folder_, usual, unnamed)) {
                // Nothing else can hold a file that has no name yet; where
                // the file system has no locks, no sweep removes it either.
                static_cast<void>(files_.tryLock(unnamed.get(), LockKind::Exclusive));
                file.adopt(std::move(unnamed), {});
                return {};
            }
            // Where the file system has no unnamed files, or refuses one, a
            // named file is tried, and its failure gives the cause (a
            // removed folder refuses an unnamed file with EPERM, a named one
            // with ENOENT).
        }
        Failure lastTaken;
        for (int attempt = 0; attempt < NameAttempts; ++attempt) {
            const QString candidate = randomTemporaryName(name_);
            Opened created;
            if (Failure failure = files_.create(folder_, candidate, usual, created)) {
                if (failure.kind() != FailureKind::Exists)
                    return failure;
                lastTaken = failure;
                continue;
            }
            // Another save's sweep may take the file between its creation
            // and the lock. Where the sweep holds it, it removes it; where
            // it removed it already, the name is gone. Either way this file
            // is given up, and another name is tried. Once the lock is held
            // and the name is still this file's, no sweep can take it; on a
            // file system without locks no sweep removes anything.
            Failure locked = files_.tryLock(created.get(), LockKind::Exclusive);
            if (locked && locked.kind() == FailureKind::Busy) {
                // Removed here where the sweep has not removed it yet: no
                // file this save made is left for the next one.
                static_cast<void>(files_.remove(folder_, candidate, created.get()));
                continue;
            }
            if (locked && locked.kind() != FailureKind::NoLocks) {
                static_cast<void>(files_.remove(folder_, candidate, created.get()));
                return locked;
            }
            bool named = false;
            if (Failure failure = files_.checkNamed(folder_, candidate, created.get(), named)) {
                static_cast<void>(files_.remove(folder_, candidate, created.get()));
                return failure;
            }
            if (!named)
                continue;
            file.adopt(std::move(created), candidate);
            return {};
        }
        return lastTaken ? lastTaken : Failure::because(QStringLiteral("一時ファイルの名前を決められませんでした"));
    }

    Failure giveName(NewFile& file)
    {
        Failure lastTaken;
        for (int attempt = 0; attempt < NameAttempts; ++attempt) {
            const QString candidate = randomTemporaryName(name_);
            Failure failure = files_.giveName(file.get(), folder_, candidate);
            if (!failure) {
                file.named(candidate);
                return {};
            }
            if (failure.kind() != FailureKind::Exists)
                return failure;
            lastTaken = failure;
        }
        return lastTaken;
    }

    // Rewrites the regular file at the name in place, where it keeps its
    // own owner and protection; `expected`, where known, is the file it must
    // be. At every moment, and after any failure, a reader finds one whole
    // version: the file's head, or the version it keeps behind its content.
    Attempt inPlace(const FileIdentity& expected)
    {
        Opened file;
        if (Failure failure = deadline_.retryWhileBusy([&] { return files_.openExisting(folder_, name_, file); })) {
            if (failure.kind() == FailureKind::Busy)
                return notSaved(busy(failure));
            return notSaved(failure, failure.kind() == FailureKind::Refused ? Attempt::Next::Private
                                                                            : Attempt::Next::Done);
        }
        // The file opened must be the one the values were read from: its
        // protection is what the rewrite keeps.
        if (expected.isKnown()) {
            FileIdentity opened;
            if (Failure failure = files_.identify(file.get(), opened))
                return notSaved(failure);
            if (opened != expected)
                return notSaved(Failure::because(replacedSinceReadReason()), Attempt::Next::Private);
        }
        // Nothing is written without the lock: two saves in place one over
        // the other would leave neither version.
        if (Failure failure = deadline_.retryWhileBusy([&] { return files_.tryLock(file.get(), LockKind::Exclusive); })) {
            if (failure.kind() == FailureKind::Busy)
                return notSaved(busy(failure));
            if (failure.kind() == FailureKind::NoLocks)
                return notSaved(Failure::because(noLocksReason()));
            return notSaved(failure);
        }
        // The length as it is under the lock; another save may have changed it.
        qint64 oldLength = 0;
        if (Failure failure = files_.length(file.get(), oldLength))
            return notSaved(failure);
        // What a reader takes from the file now, which the file keeps while
        // its head is overwritten; and the bytes the overwrite covers, to
        // put back should it fail. Without them, nothing is written.
        QByteArray oldVersion;
        if (Failure failure = readableVersion(file.get(), oldLength, oldVersion))
            return notSaved(Failure::because(cannotRestoreReason(failure.describe())));
        const qint64 covered = std::min(oldLength, length_);
        QByteArray oldStart;
        if (Failure failure = files_.read(file.get(), 0, covered, oldStart))
            return notSaved(Failure::because(cannotRestoreReason(failure.describe())));
        if (oldStart.size() != covered)
            return notSaved(Failure::because(cannotRestoreReason(QStringLiteral("途中で終わりました"))));

        // The new length reserved, and the old version kept behind it.
        QByteArray newContent;
        for (const QByteArrayView piece : pieces_)
            newContent.append(piece);
        FileIdentity identity;
        if (Failure failure = files_.identify(file.get(), identity))
            return notSaved(failure);
        const QByteArray record = KeptVersion::record(oldVersion, newContent, identity);
        QList<QByteArrayView> reservation = endOfInputPadding(std::max<qint64>(length_ - oldLength, 0));
        reservation.append(record);
        qint64 written = 0;
        Failure kept = files_.write(file.get(), reservation, oldLength, written);
        if (!kept)
            kept = files_.flush(file.get());
        if (kept) {
            // Back to the old length. Should even that fail, what was added
            // lies behind EndOfInput, where no reader takes it.
            static_cast<void>(files_.setLength(file.get(), oldLength));
            return notSaved(kept);
        }

        qint64 overwritten = 0;
        if (Failure failure = files_.write(file.get(), pieces_, 0, overwritten)) {
            // The old bytes back where the overwrite reached, and the
            // reservation past them; then the kept version is cut off.
            if (overwritten > 0) {
                QList<QByteArrayView> restore{QByteArrayView(oldStart).first(std::min<qint64>(overwritten, covered))};
                restore.append(endOfInputPadding(overwritten - covered));
                qint64 restored = 0;
                Failure undone = files_.write(file.get(), restore, 0, restored);
                if (!undone)
                    undone = files_.flush(file.get());
                if (undone)
                    return keptForNextStart(failure, undone);
            }
            static_cast<void>(files_.setLength(file.get(), oldLength));
            return notSaved(failure);
        }
        // From here the file holds the new settings; what fails leaves them
        // in doubt, not the old ones in place. The kept version goes last:
        // until the new content is durable it may still be needed.
        if (Failure failure = files_.flush(file.get()))
            return savedUnconfirmed(failure);
        if (Failure failure = files_.setLength(file.get(), length_))
            return savedUnconfirmed(failure);
        if (Failure failure = files_.flush(file.get()))
            return savedUnconfirmed(failure);
        if (Failure failure = file.close())
            return savedUnconfirmed(failure);
        return saved();
    }

    // What a reader takes from the open file, `length` bytes long: the
    // version a cut-off rewrite kept, where the head is not the new content,
    // else the settings at its head.
    Failure readableVersion(NativeHandle file, qint64 length, QByteArray& version)
    {
        Failure failure;
        const std::optional<KeptVersion> kept = KeptVersion::find(files_, file, length, failure);
        if (failure)
            return failure;
        if (kept) {
            QByteArray head;
            if (Failure failure = files_.read(file, 0, kept->newLength, head))
                return failure;
            if (!kept->isNewContent(head)) {
                version = kept->oldVersion;
                return {};
            }
        }
        return readSettingsPrefix(files_, file, version);
    }

    // A holder that outlasts the wait: the file is in use, by whom where the
    // system tells.
    Failure busy(const Failure& failure) const
    {
        return {failure.kind(), failure.code(), fileBusyReason(files_.holders(path_))};
    }

    // Removes the files that saves killed half-way left under the temporary
    // name pattern; those a live save holds stay, and so does anything that
    // is not provably a dead save's. Tidying only: nothing here fails the save.
    void removeLeftovers()
    {
        QStringList names;
        if (files_.listNames(folder_, name_, names))
            return;
        for (const QString& candidate : std::as_const(names)) {
            if (!isTemporaryName(candidate, name_))
                continue;
            Opened leftover;
            if (!files_.claimLeftover(folder_, candidate, leftover))
                static_cast<void>(files_.remove(folder_, candidate, leftover.get()));
        }
    }

    SystemFiles& files_;
    NativeHandle folder_;
    QString path_;
    QString name_;
    const QList<QByteArrayView>& pieces_;
    qint64 length_ = 0;
    // What the name held when the save began, whose attributes the new
    // file carries.
    Entry replaced_;
    const Deadline deadline_;
};

SaveOutcome save(SystemFiles& files, const QString& fileName, const QList<QByteArrayView>& pieces,
                 const LoadedFile& loaded)
{
    const QFileInfo place(fileName);
    const QString name = place.fileName();
    if (name.isEmpty() || name == u"." || name == u"..")
        return notSaved(Failure::because(QStringLiteral("ファイルの名前がありません"))).outcome;
    Opened folder;
    if (Failure failure = files.openFolder(place.path(), folder))
        return notSaved(failure).outcome;
    return Save(files, folder.get(), fileName, pieces).run(loaded);
}

// The open settings file as a device for the line reader, whose read errors
// carry the system's reason.
class ReaderDevice : public QIODevice {
public:
    ReaderDevice(SystemFiles& files, Opened file)
        : files_(files)
        , file_(std::move(file))
    {
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        QByteArray bytes;
        if (Failure failure = files_.read(file_.get(), offset_, maxSize, bytes)) {
            setErrorString(failure.describe());
            return -1;
        }
        std::copy(bytes.cbegin(), bytes.cend(), data);
        offset_ += bytes.size();
        return bytes.size();
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    SystemFiles& files_;
    Opened file_;
    qint64 offset_ = 0;
};

// What the name `fileName` holds, not following a link; nothing known where
// it cannot be looked at.
Entry entryAt(SystemFiles& files, const QString& fileName)
{
    const QFileInfo place(fileName);
    Opened folder;
    Entry entry;
    if (files.openFolder(place.path(), folder) || files.inspect(folder.get(), place.fileName(), entry))
        return {};
    return entry;
}

// The record's parts (KeptVersion): the tag that opens its body, the hash
// that closes it, and the trailer at the very end of the file that leads
// back to it.
constexpr QByteArrayView RecordTag = "showflst kept 1\n";
constexpr QByteArrayView TrailerTag = "SHWFKEPT";
constexpr qsizetype HashLength = 32;
constexpr qsizetype TrailerLength = HashLength + 8 + 8;

QByteArray sha256(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

void appendNumber(QByteArray& bytes, qint64 number)
{
    const qint64 little = qToLittleEndian(number);
    bytes.append(reinterpret_cast<const char*>(&little), sizeof little);
}

qint64 numberAt(QByteArrayView bytes, qsizetype at)
{
    return qFromLittleEndian<qint64>(bytes.data() + at);
}

} // namespace

QByteArray KeptVersion::record(QByteArrayView oldVersion, QByteArrayView newContent, const FileIdentity& file)
{
    QByteArray body(RecordTag.data(), RecordTag.size());
    appendNumber(body, oldVersion.size());
    body.append(oldVersion);
    appendNumber(body, newContent.size());
    body.append(sha256(newContent));
    appendNumber(body, file.system().size());
    body.append(file.system());
    QByteArray record(1, EndOfInput);
    record.append(body);
    record.append(sha256(body));
    appendNumber(record, body.size());
    record.append(TrailerTag);
    return record;
}

std::optional<KeptVersion> KeptVersion::find(SystemFiles& files, NativeHandle file, qint64 length, Failure& failure)
{
    failure = {};
    constexpr qsizetype Fixed = RecordTag.size() + 8 + 8 + HashLength + 8;
    if (length < 1 + Fixed + TrailerLength)
        return std::nullopt;
    QByteArray trailer;
    if ((failure = files.read(file, length - TrailerLength, TrailerLength, trailer)))
        return std::nullopt;
    if (trailer.size() != TrailerLength || !trailer.endsWith(TrailerTag))
        return std::nullopt;
    const qint64 bodyLength = numberAt(trailer, HashLength);
    const qint64 bodyStart = length - TrailerLength - bodyLength;
    if (bodyLength < Fixed || bodyStart < 1 || bodyLength > MaxVersionLength + 1024)
        return std::nullopt;
    QByteArray body;
    if ((failure = files.read(file, bodyStart, bodyLength, body)))
        return std::nullopt;
    if (body.size() != bodyLength || sha256(body) != trailer.first(HashLength) || !body.startsWith(RecordTag))
        return std::nullopt;
    // The parts, each where the one before says.
    qsizetype at = RecordTag.size();
    const qint64 oldLength = numberAt(body, at);
    if (oldLength < 0 || oldLength > bodyLength - Fixed)
        return std::nullopt;
    KeptVersion kept;
    kept.oldVersion = body.mid(at + 8, oldLength);
    at += 8 + oldLength;
    kept.newLength = numberAt(body, at);
    kept.newHash = body.mid(at + 8, HashLength);
    at += 8 + HashLength;
    const qint64 identityLength = numberAt(body, at);
    if (identityLength != bodyLength - at - 8)
        return std::nullopt;
    const FileIdentity recorded(body.mid(at + 8));
    kept.recordStart = bodyStart - 1;
    if (kept.newLength < 0 || kept.newLength > kept.recordStart)
        return std::nullopt;
    // A record is this file's own: one that came with a copy, or with a
    // file that a program wrote anew keeping the old one's tail, is none.
    FileIdentity identity;
    if ((failure = files.identify(file, identity)))
        return std::nullopt;
    if (identity != recorded)
        return std::nullopt;
    return kept;
}

bool KeptVersion::isNewContent(QByteArrayView head) const
{
    return head.size() == newLength && sha256(head) == newHash;
}

QString temporaryNamePattern(const QString& name)
{
    return u'.' + name + QStringLiteral(".saving-XXXXXX");
}

QString randomTemporaryName(const QString& name)
{
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString result = temporaryNamePattern(name);
    for (qsizetype i = result.size() - 6; i < result.size(); ++i)
        result[i] = QLatin1Char(Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))]);
    return result;
}

bool isTemporaryName(const QString& candidate, const QString& name)
{
    const QString pattern = temporaryNamePattern(name);
    const QStringView prefix = QStringView(pattern).chopped(6);
    const auto isLetterOrDigit = [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
    };
    return candidate.size() == pattern.size() && candidate.startsWith(prefix)
        && std::all_of(candidate.cbegin() + prefix.size(), candidate.cend(), isLetterOrDigit);
}

QList<QByteArrayView> endOfInputPadding(qint64 count)
{
    static const QByteArray padding(qsizetype{64} * 1024, EndOfInput);
    QList<QByteArrayView> pieces;
    for (qint64 left = count; left > 0; left -= padding.size())
        pieces.append(QByteArrayView(padding).first(std::min<qint64>(left, padding.size())));
    return pieces;
}

void replaceContent(SystemFiles& files, const QString& fileName, const QList<QByteArrayView>& pieces,
                    const LoadedFile& loaded)
{
    SaveOutcome outcome;
    files.runUninterrupted([&] { outcome = save(files, fileName, pieces, loaded); });
    switch (outcome.state) {
    case SaveOutcome::State::Saved:
        return;
    case SaveOutcome::State::NotSaved:
        throw EInOutError::writing(fileName, outcome.cause.describe());
    case SaveOutcome::State::SavedUnconfirmed:
        throw EInOutError::unconfirmed(fileName, outcome.cause.describe());
    case SaveOutcome::State::KeptForNextStart:
        throw EInOutError::keptForNextStart(fileName, outcome.cause.describe(), outcome.restoreCause.describe());
    }
}

std::unique_ptr<QIODevice> openForReading(SystemFiles& files, const QString& fileName, LoadedFile* seen)
{
    // A save that holds the file for a moment is waited for, a while; and
    // so is a rewrite in place. Then the file is read as it is, so that a
    // stuck or hostile lock cannot stop the program. Where the file system
    // has no locks, there is nothing to wait for.
    const Deadline deadline;
    Opened file;
    bool regular = false;
    if (Failure failure = deadline.retryWhileBusy([&] { return files.openForReading(fileName, file, regular); })) {
        // A file that is there but cannot be read is still the file the
        // save will replace, once asked: which it is and who may read it
        // are told by the name, where it holds a regular file.
        const Entry entry = entryAt(files, fileName);
        if (seen && entry.kind == Entry::Kind::Regular) {
            seen->identity = entry.identity;
            seen->protection = entry.protection;
            seen->atTheName = entry.identity.isKnown();
        }
        const QString reason = failure.kind() == FailureKind::Busy ? fileHeldReason(files.holders(fileName))
                                                                   : failure.describe();
        throw EInOutError::openingForReading(fileName, reason);
    }
    if (!regular)
        return nullptr;
    if (seen) {
        // Which file this is, who may read it, and whether the name itself
        // holds it. What cannot be told counts as read through a link, whose
        // save is private to the saver.
        static_cast<void>(files.identify(file.get(), seen->identity));
        static_cast<void>(files.protectionOf(file.get(), seen->protection));
        const Entry atTheName = entryAt(files, fileName);
        seen->atTheName = seen->identity.isKnown() && atTheName.kind == Entry::Kind::Regular
                       && atTheName.identity == seen->identity;
    }
    static_cast<void>(deadline.retryWhileBusy([&] { return files.tryLock(file.get(), LockKind::Shared); }));
    // A rewrite in place cut off with the head neither version: the version
    // it kept is read instead.
    qint64 length = 0;
    if (Failure failure = files.length(file.get(), length))
        throw EInOutError::reading(fileName, failure.describe());
    Failure failure;
    if (const std::optional<KeptVersion> kept = KeptVersion::find(files, file.get(), length, failure)) {
        QByteArray head;
        if ((failure = files.read(file.get(), 0, kept->newLength, head)))
            throw EInOutError::reading(fileName, failure.describe());
        if (!kept->isNewContent(head)) {
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(kept->oldVersion);
            buffer->open(QIODevice::ReadOnly);
            return buffer;
        }
    }
    if (failure)
        throw EInOutError::reading(fileName, failure.describe());
    return std::make_unique<ReaderDevice>(files, std::move(file));
}

QString Failure::describe() const
{
    return text_.isEmpty() ? systemErrorText(code_) : text_;
}

Failure Opened::close()
{
    if (handle_ == NoHandle)
        return {};
    return files_->close(std::exchange(handle_, NoHandle));
}

void Opened::reset()
{
    if (handle_ != NoHandle)
        static_cast<void>(files_->close(std::exchange(handle_, NoHandle)));
}
