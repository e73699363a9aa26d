#pragma once

// The settings file as the operating system holds it: what differs between
// systems, behind one small interface. systemfile_unix.cpp and
// systemfile_windows.cpp each implement it; the build picks one. Internal to
// the settings library.

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <memory>

class QIODevice;

// Ends the input for every reader of the settings file, as the end of the
// file does; an in-place rewrite reserves the new length with it.
constexpr char EndOfInput = '\x1a';

// Opens `fileName` for reading, following a symbolic link. Gives nullptr
// where there is no regular file of that name (none at all, a directory, a
// FIFO, a device). The device's read errors carry the system's reason.
// Shares reading and writing with other programs, and waits at most about
// two seconds for a rewrite in place to finish, reading anyway after that.
// Throws EInOutError where the file exists but cannot be opened.
std::unique_ptr<QIODevice> openForReading(const QString& fileName);

// Replaces the content of `fileName` with the concatenation of `pieces`, so
// that at every instant the file holds either its old content or the new one:
//
// - The new content goes to a file of its own in the same directory, is made
//   durable, and then replaces the old name. A link (or, on Unix, a FIFO or
//   device) of that name is replaced by a regular file that is no more
//   readable than the file it led to; nothing outside the directory is
//   created or written.
// - Where the directory refuses new files but the old name is a writable
//   regular file, the file is rewritten in place under an exclusive lock:
//   first its size is reserved for the new length (with EndOfInput bytes),
//   then the new content overwrites it from the start and is made durable,
//   and only then is the file cut to the new length. Any failure before the
//   overwrite is complete puts the old bytes back. Where the lock cannot be
//   had within about two seconds, the save fails and nothing is written.
// - A file being written is named ".<name>.saving-XXXXXX" while it has a
//   name at all; a save removes such files that no live save holds, left by
//   one that was killed.
//
// Throws EInOutError naming the file and the system's reason on any failure;
// EInOutError::unconfirmed where the new content is in place but could not be
// confirmed on the disk.
void replaceContent(const QString& fileName, const QList<QByteArrayView>& pieces);

// `count` bytes of EndOfInput, as pieces of one shared buffer: what a
// rewrite in place appends to reserve the new length.
QList<QByteArrayView> endOfInputPadding(qint64 count);

// The name of a new file for `name` while it is written: the pattern of
// temporaryNamePattern() with six random letters and digits.
QString randomTemporaryName(const QString& name);

// Whether `candidate` follows temporaryNamePattern(name).
bool isTemporaryName(const QString& candidate, const QString& name);

