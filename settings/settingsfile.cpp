#include "settingsfile.h"

#include "errors.h"
#include "save/policy.h"

#include <QIODevice>
#include <QScopeGuard>

#include <algorithm>
#include <memory>

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr qint64 ChunkSize = qint64{64} * 1024;

constexpr QByteArrayView ShowOnceKeyword = "ikkai";
constexpr QByteArrayView NotOnceKeyword = "noikkai";
constexpr QByteArrayView LineEnd = "\r\n";

// Splits a device's bytes into lines: a CR ends a line and swallows one LF right
// after it, a lone LF is text, and a 0x1A byte ends the input like the end of
// the file. Past the end, every line reads as empty. A line longer than
// MaxLineLength stops the reading: no time text or keyword comes near it, and
// it keeps a file without a practical end from exhausting memory.
class LineReader {
public:
    LineReader(QIODevice& device, const QString& fileName)
        : device_(device)
        , fileName_(fileName)
    {
    }

    QByteArray next()
    {
        if (lfMayFollow_) {
            lfMayFollow_ = false;
            if (fill() && chunk_.at(pos_) == LF)
                ++pos_;
        }
        QByteArray line;
        while (fill()) {
            const auto begin = chunk_.cbegin() + pos_;
            const auto stop = std::find_if(begin, chunk_.cend(),
                                           [](char c) { return c == CR || c == EndOfInput; });
            if (line.size() + (stop - begin) > MaxLineLength)
                throw EInOutError::reading(fileName_, lineTooLongReason());
            line.append(QByteArrayView(begin, stop));
            pos_ = stop - chunk_.cbegin();
            if (stop == chunk_.cend())
                continue;
            if (*stop == EndOfInput) {
                ended_ = true;
                chunk_.clear();
                pos_ = 0;
            } else {
                ++pos_;
                lfMayFollow_ = true;
            }
            break;
        }
        return line;
    }

private:
    // Makes sure an unread byte is buffered; false at the end of the input.
    bool fill()
    {
        if (pos_ < chunk_.size())
            return true;
        if (ended_)
            return false;
        chunk_.resize(ChunkSize);
        const qint64 count = device_.read(chunk_.data(), ChunkSize);
        if (count < 0)
            throw EInOutError::reading(fileName_, device_.errorString());
        chunk_.resize(count);
        pos_ = 0;
        ended_ = count == 0;
        return !ended_;
    }

    QIODevice& device_;
    const QString& fileName_;
    QByteArray chunk_;
    qsizetype pos_ = 0;
    bool ended_ = false;
    bool lfMayFollow_ = false;
};

void readLines(LineReader& lines, const SettingsReceiver& receiver)
{
    receiver.fromTime(lines.next());
    receiver.toTime(lines.next());
    receiver.showOnce(lines.next() == ShowOnceKeyword);
    receiver.dataFileMode(displayModeFromLine(lines.next()));
    receiver.checkFileMode(displayModeFromLine(lines.next()));
}

} // namespace

QByteArrayView displayModeKeyword(DisplayMode mode)
{
    switch (mode) {
    case DisplayMode::Always:
        return "hyoji1";
    case DisplayMode::OnlyWhenFlagged:
        return "hyoji2";
    case DisplayMode::Never:
        break;
    }
    return "nohyoji";
}

DisplayMode displayModeFromLine(QByteArrayView line)
{
    if (line == displayModeKeyword(DisplayMode::Always))
        return DisplayMode::Always;
    if (line == displayModeKeyword(DisplayMode::OnlyWhenFlagged))
        return DisplayMode::OnlyWhenFlagged;
    return DisplayMode::Never;
}

SettingsReceiver storeInto(DisplaySettings& settings)
{
    return {
        .fromTime = [&settings](const QByteArray& text) { settings.fromTime = text; },
        .toTime = [&settings](const QByteArray& text) { settings.toTime = text; },
        .showOnce = [&settings](bool yes) { settings.showOnce = yes; },
        .dataFileMode = [&settings](DisplayMode mode) { settings.dataFileMode = mode; },
        .checkFileMode = [&settings](DisplayMode mode) { settings.checkFileMode = mode; },
    };
}

void readSettings(QIODevice& device, const QString& fileName, const SettingsReceiver& receiver)
{
    LineReader lines(device, fileName);
    readLines(lines, receiver);
}

bool readSettingsFile(SystemFiles& files, const QString& fileName, const SettingsReceiver& receiver,
                      LoadedFile* loaded)
{
    // Until the five lines are read, a file that is there counts as one
    // that could not be read; what loading saw is told whatever happens.
    LoadedFile seen;
    seen.outcome = LoadedFile::Outcome::Failed;
    const auto tell = qScopeGuard([&] {
        if (loaded)
            *loaded = seen;
    });
    const std::unique_ptr<QIODevice> file = openForReading(files, fileName, &seen);
    if (!file) {
        seen = {};
        return false;
    }
    readSettings(*file, fileName, receiver);
    seen.outcome = LoadedFile::Outcome::ReadWhole;
    return true;
}

bool readSettingsFile(const QString& fileName, const SettingsReceiver& receiver, LoadedFile* loaded)
{
    return readSettingsFile(systemFiles(), fileName, receiver, loaded);
}

namespace {

// The file's bytes as pieces: each line's bytes and its line end, in order.
QList<QByteArrayView> settingsFilePieces(const DisplaySettings& settings)
{
    return {
        settings.fromTime, LineEnd,
        settings.toTime, LineEnd,
        settings.showOnce ? ShowOnceKeyword : NotOnceKeyword, LineEnd,
        displayModeKeyword(settings.dataFileMode), LineEnd,
        displayModeKeyword(settings.checkFileMode), LineEnd,
    };
}

} // namespace

QByteArray settingsFileContent(const DisplaySettings& settings)
{
    QByteArray content;
    for (const QByteArrayView piece : settingsFilePieces(settings))
        content.append(piece);
    return content;
}

void writeSettingsFile(SystemFiles& files, const QString& fileName, const DisplaySettings& settings,
                       const LoadedFile& loaded)
{
    // Written from the settings' own bytes, so that long lines are never copied.
    replaceContent(files, fileName, settingsFilePieces(settings), loaded);
}

void writeSettingsFile(const QString& fileName, const DisplaySettings& settings, const LoadedFile& loaded)
{
    writeSettingsFile(systemFiles(), fileName, settings, loaded);
}
