#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>

// Base of the errors this program raises. Each carries the message for the
// user. message() is exact; what() is its UTF-8 form for the error report,
// where a NUL character in quoted text shows as the symbol "␀" rather than
// cutting the C string short.
class Exception : public std::exception {
public:
    explicit Exception(QString message);

    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// Any failure on the settings file: opening, reading, writing or replacing it.
// Each message names the file, what failed and why.
class EInOutError : public Exception {
public:
    using Exception::Exception;

    static EInOutError openingForReading(const QString& fileName, const QString& cause);
    static EInOutError reading(const QString& fileName, const QString& cause);
    static EInOutError writing(const QString& fileName, const QString& cause);
    // The new settings are in the file, but the system could not confirm
    // that they reached the disk; saving again retries.
    static EInOutError unconfirmed(const QString& fileName, const QString& cause);
    // A rewrite in place failed part-way, and the old bytes could not be put
    // back: other programs may find parts of both versions at its head, but
    // the file keeps the old version, which the next start reads; saving
    // again retries.
    static EInOutError keptForNextStart(const QString& fileName, const QString& cause, const QString& restoreCause);
};

// The reason a save gives where another program holds the settings file
// (saving it, or reading it without end) past the bounded wait; `holders`
// names the programs where the system tells them.
QString fileBusyReason(const QStringList& holders = {});

// The reason a read gives where another program holds the settings file
// past the bounded wait; `holders` as above.
QString fileHeldReason(const QStringList& holders = {});

// The reason a save gives where it would have to rewrite the file in place
// and the file system has no locks, so that another save could interleave.
QString noLocksReason();

// The reason a save gives where the new file cannot be given exactly the
// protection it must have (another owner, which this process may not give;
// a file system that keeps less, or more); `cause`, where given, is the
// system's reason.
QString protectionNotKeptReason(const QString& cause = {});

// The reason a save gives where it would have to rewrite the file in place
// and the name holds another file than the one the values were read from.
QString replacedSinceReadReason();

// The reason a save gives where it would have to rewrite the file in place
// and cannot read the old content back, to keep it should a write fail.
QString cannotRestoreReason(const QString& cause);

// The reason a read gives where a line is longer than MaxLineLength.
QString lineTooLongReason();

// A text that is not a time of day.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The system's description of the error number `error` (errno on Unix, a
// GetLastError() code on Windows), in Japanese: the interface is Japanese
// whatever the user's locale. Never empty.
//
// On Unix it comes from the C library under the ja_JP.UTF-8 locale, or
// untranslated where that locale or the Japanese catalogue is missing; the C
// library takes the language of its messages from the LANGUAGE variable ahead
// of any locale, so the program clears that variable at start-up (see
// app/main.cpp). On Windows it comes from FormatMessageW in Japanese, or in the
// user's language where the Japanese text is not installed.
QString systemErrorText(int error);
