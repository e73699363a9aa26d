#pragma once

// How the settings file is saved and read, written once over the system's
// primitives (files.h). Internal to the settings library; tests call
// it with primitives of their own, which inject faults.
//
// Saving never leaves less than one whole version of the settings:
//
// - The new content goes to a file of its own in the same folder (unnamed
//   while it is written, where the system has such files; else named
//   ".<name>.saving-XXXXXX"), held so that no other save takes it, is given
//   the protection of the file it replaces (owner, group, permissions) and
//   made durable, then replaces the old name in one step, which is made
//   durable in turn. Any failure before that step leaves the old file as it
//   was; one after it is reported as "saved, unconfirmed".
// - The new file is no more readable than the file it replaces, nor than
//   the file the values were read from (SettingsSource). A link, a FIFO or a
//   device of that name is replaced by a regular file; nothing outside the
//   folder is created or written.
// - Where the folder refuses new files or the rename, or the new file cannot
//   keep the old one's owner, and the old name is a regular file, the file is
//   rewritten in place: under an exclusive lock (waited for about two
//   seconds; none at all on a file system without locks, where it refuses),
//   with its old first bytes read back first, so that they can be restored;
//   its new length is reserved with EndOfInput bytes, then the new content
//   overwrites it in one write call and is made durable, and only then is
//   the rest cut off. A failed overwrite puts the old bytes back; where even
//   that fails, the report says the file may hold a mix.
// - Files named like a save's that no live save holds, this user's regular
//   files with one link, are leftovers of a killed save and are removed.

#include "files.h"

#include <chrono>
#include <memory>

class QIODevice;

// Ends the input for every reader of the settings file, as the end of the
// file does; an in-place rewrite reserves the new length with it.
constexpr char EndOfInput = '\x1a';

// How long a save waits for another program to let go of the file (a viewer,
// a virus scanner, another instance) and a reader for a rewrite in place: a
// stuck or hostile program must not stop this one.
constexpr std::chrono::milliseconds Patience{2000};

// Replaces the content of `fileName` with the concatenation of `pieces`, as
// told above; `readFrom` is the protection of the file the values were read
// from. Throws EInOutError naming the file and the reason on any failure:
// unconfirmed() where the new content is in place but could not be confirmed
// on the disk, possiblyMixed() where a failed rewrite in place could not be
// undone.
void replaceContent(SystemFiles& files, const QString& fileName, const QList<QByteArrayView>& pieces,
                    const Protection& readFrom);

// Opens `fileName` for reading, following a link. Gives nullptr where there
// is no regular file of that name (none, a folder, a FIFO, a device). Waits
// about two seconds at most for a rewrite in place to finish, and not at all
// where the file system has no locks. `seen`, where given, learns who may
// read the file. The device's read errors carry the system's reason. Throws
// EInOutError where the file exists but cannot be opened.
std::unique_ptr<QIODevice> openForReading(SystemFiles& files, const QString& fileName, Protection* seen);

// The public reading and writing, with the primitives given.
bool readSettingsFile(SystemFiles& files, const QString& fileName, const SettingsReceiver& receiver,
                      SettingsSource* source = nullptr);
void writeSettingsFile(SystemFiles& files, const QString& fileName, const DisplaySettings& settings,
                       const SettingsSource& source = {});

// `count` bytes of EndOfInput, as pieces of one shared buffer.
QList<QByteArrayView> endOfInputPadding(qint64 count);

// The name of a new file for `name` while it is written: the pattern of
// temporaryNamePattern() with six random letters and digits.
QString randomTemporaryName(const QString& name);

// Whether `candidate` follows temporaryNamePattern(name).
bool isTemporaryName(const QString& candidate, const QString& name);
