#pragma once

// How the settings file is saved and read, written once over the system's
// primitives (files.h). Internal to the settings library; tests call it with
// primitives of their own, which inject faults.
//
// Saving never leaves less than one whole version of the settings. It takes
// these ways, in this order, each only where the one before was refused:
//
// 1. Beside the old file: the new content goes to a file of its own in the
//    same folder (unnamed while it is written, where the system has such
//    files; else named ".<name>.saving-XXXXXX"), is given its protection,
//    read back, made durable, then replaces the old name in one step, which
//    is made durable in turn. Any failure before that step leaves the old
//    file as it was; one after it is reported as "saved, unconfirmed".
// 2. In place, where the folder refuses a new file or the rename, or where
//    the new file cannot be given its protection exactly, and the name still
//    holds the very file the values were read from (or nothing was read):
//    under an exclusive lock, the file first keeps the version it holds in a
//    record behind its content (KeptVersion), made durable; only then is its
//    head overwritten, in one write call, and made durable, and the record
//    cut off. After any single failure, and after a kill at any moment, a
//    reader finds one whole version: the head, or the kept one.
// 3. Beside the old file again, private to the saver, where the protection
//    could be given neither exactly nor by a rewrite in place.
//
// Who owns the new file and who may read it follow the file the values were
// read from (LoadedFile), judged by its identity, never by what the name
// holds at save time:
// - the name still holds that very file: the new file gets exactly what it
//   has now (owner, group, mode and ACL; on Windows owner, group and DACL);
// - the name holds another file, or none: the new file gets what the file
//   read had when it was read;
// - it was read through a link: the new file is private to the saver;
// - nothing was read: the new file gets a new file's usual permissions.
// What cannot be given exactly is rewritten in place, or saved private.
//
// Files named like a save's that no live save holds, this user's regular
// files with one link, are leftovers of a killed save and are removed.

#include "files.h"

#include <chrono>
#include <memory>
#include <optional>

class QIODevice;

// Ends the input for every reader of the settings file, as the end of the
// file does; a rewrite in place reserves the new length with it, and keeps
// the old version behind it.
constexpr char EndOfInput = '\x1a';

// How long a save (every wait of it together) or a read waits for another
// program to let go of the file (a viewer, a virus scanner, another
// instance): a stuck or hostile program must not stop this one.
constexpr std::chrono::milliseconds Patience{2000};

// Replaces the content of `fileName` with the concatenation of `pieces`, as
// told above; `loaded` is what loading saw. Throws EInOutError naming the
// file and the reason on any failure: unconfirmed() where the new content is
// in place but could not be confirmed on the disk, keptForNextStart() where
// a failed rewrite in place could not be undone and the file keeps the old
// version for the next start.
void replaceContent(SystemFiles& files, const QString& fileName, const QList<QByteArrayView>& pieces,
                    const LoadedFile& loaded);

// Opens `fileName` for reading, following a link. Gives nullptr where there
// is no regular file of that name (none, a folder, a FIFO, a device). Waits
// about two seconds at most for a rewrite in place to finish, and not at all
// where the file system has no locks. Where a rewrite in place was cut off
// with the head neither version, the device reads the version the file
// kept. `seen`, where given, learns what loading saw as soon as it sees it
// (LoadedFile; its outcome is the caller's). The device's read errors carry
// the system's reason. Throws EInOutError where the file exists but cannot
// be opened.
std::unique_ptr<QIODevice> openForReading(SystemFiles& files, const QString& fileName, LoadedFile* seen);

// The public reading and writing, with the primitives given.
bool readSettingsFile(SystemFiles& files, const QString& fileName, const SettingsReceiver& receiver,
                      LoadedFile* loaded = nullptr);
void writeSettingsFile(SystemFiles& files, const QString& fileName, const DisplaySettings& settings,
                       const LoadedFile& loaded = {});

// `count` bytes of EndOfInput, as pieces of one shared buffer.
QList<QByteArrayView> endOfInputPadding(qint64 count);

// The name of a new file for `name` while it is written: the pattern of
// temporaryNamePattern() with six random letters and digits.
QString randomTemporaryName(const QString& name);

// Whether `candidate` follows temporaryNamePattern(name).
bool isTemporaryName(const QString& candidate, const QString& name);

// The record a rewrite in place appends behind the file's content before it
// overwrites the head: the version the head held, a hash of the content
// that replaces it and which file it is, all behind an EndOfInput byte,
// with a trailer that makes it found from the file's end and a hash that
// makes a torn record count as none. No other reader takes any of it; a
// successful rewrite cuts it off. A record in another file than its own (a
// copy, or a file written anew with the old one's tail) is none.
struct KeptVersion {
    QByteArray oldVersion; // what a reader took from the file before
    qint64 newLength = 0;
    QByteArray newHash;
    qint64 recordStart = 0; // where the record begins in the file

    static QByteArray record(QByteArrayView oldVersion, QByteArrayView newContent, const FileIdentity& file);
    // The record at the end of `file`, `length` bytes long; none where its
    // end holds no whole record.
    static std::optional<KeptVersion> find(SystemFiles& files, NativeHandle file, qint64 length, Failure& failure);
    // Whether `head`, the file's first newLength bytes, is the new content.
    bool isNewContent(QByteArrayView head) const;
};
