#pragma once

// Helpers the test programs share: files as bytes, byte literals that may
// hold NUL, and a readable form of the display settings for failed
// comparisons.

#include "errors.h"
#include "settingsfile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>

// The bytes of a literal, NUL bytes included.
template <qsizetype N>
QByteArray raw(const char (&bytes)[N])
{
    return QByteArray(bytes, N - 1);
}

// The whole content of a file, or "<absent>" when it cannot be read.
inline QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

inline void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

// Every entry of a directory, hidden ones included.
inline QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// What the window starts with, and what a save of it writes.
inline const DisplaySettings InitialSettings{"00:00", "23:59", true, DisplayMode::Always, DisplayMode::Always};

// The settings file's tests: an earlier file, and the settings a save writes
// over it.
inline const QByteArray OldContent = QByteArrayLiteral("08:00\r\n17:00\r\nikkai\r\nhyoji1\r\nhyoji2\r\n");
inline const DisplaySettings NewSettings{"09:01", "17:00", false, DisplayMode::OnlyWhenFlagged, DisplayMode::Never};

// The message of the EInOutError that `action` throws; empty where it
// throws none.
template <typename Action>
QString failureOf(Action action)
{
    try {
        action();
    } catch (const EInOutError& e) {
        return e.message();
    }
    return {};
}

inline DisplaySettings makeSettings(QByteArray from, QByteArray to, bool once, DisplayMode data, DisplayMode check)
{
    return {std::move(from), std::move(to), once, data, check};
}

// Saves as the program does: over the file as it read it at its start,
// here just before, whether or not that reading succeeded.
inline void saveOverWhatWasRead(const QString& path, const DisplaySettings& settings)
{
    LoadedFile loaded;
    DisplaySettings ignored;
    try {
        readSettingsFile(path, storeInto(ignored), &loaded);
    } catch (const EInOutError&) {
    }
    writeSettingsFile(path, settings, loaded);
}

// Records which values a read handed over, in order.
struct ReceiverLog {
    QStringList calls;
    DisplaySettings values;

    SettingsReceiver receiver()
    {
        SettingsReceiver store = storeInto(values);
        return {
            .fromTime = [this, store](const QByteArray& t) { calls << QStringLiteral("fromTime"); store.fromTime(t); },
            .toTime = [this, store](const QByteArray& t) { calls << QStringLiteral("toTime"); store.toTime(t); },
            .showOnce = [this, store](bool yes) { calls << QStringLiteral("showOnce"); store.showOnce(yes); },
            .dataFileMode = [this, store](DisplayMode m) { calls << QStringLiteral("dataFileMode"); store.dataFileMode(m); },
            .checkFileMode = [this, store](DisplayMode m) { calls << QStringLiteral("checkFileMode"); store.checkFileMode(m); },
        };
    }
};

inline const QStringList AllValuesInOrder = {QStringLiteral("fromTime"), QStringLiteral("toTime"),
                                             QStringLiteral("showOnce"), QStringLiteral("dataFileMode"),
                                             QStringLiteral("checkFileMode")};

// Found by QCOMPARE through argument-dependent lookup.
inline char* toString(const DisplaySettings& settings)
{
    const auto mode = [](DisplayMode m) { return displayModeKeyword(m).toByteArray(); };
    const auto shown = [](const QByteArray& bytes) {
        return bytes.size() > 40 ? bytes.first(40).toPercentEncoding() + "...(" + QByteArray::number(bytes.size()) + " bytes)"
                                 : bytes.toPercentEncoding();
    };
    return qstrdup("{" + shown(settings.fromTime) + ", " + shown(settings.toTime) + ", "
                   + (settings.showOnce ? "ikkai" : "noikkai") + ", " + mode(settings.dataFileMode) + ", "
                   + mode(settings.checkFileMode) + "}");
}
