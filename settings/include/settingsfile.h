#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <utility>

class QIODevice;

// How one result file is displayed. In the settings file the three modes are
// the keywords "hyoji1", "hyoji2" and "nohyoji".
enum class DisplayMode {
    Always,          // "hyoji1"
    OnlyWhenFlagged, // "hyoji2": only when the check flagged something
    Never,           // "nohyoji"
};

QByteArrayView displayModeKeyword(DisplayMode mode);

// "hyoji1" and "hyoji2" compare exactly over the whole line; anything else is Never.
DisplayMode displayModeFromLine(QByteArrayView line);

// The five display settings in their fixed order, one line of the file each.
// A default-constructed value is what a file of five empty lines reads as.
// The two times are bytes: they are written back exactly as they were read.
struct DisplaySettings {
    QByteArray fromTime;
    QByteArray toTime;
    bool showOnce = false;
    DisplayMode dataFileMode = DisplayMode::Never;
    DisplayMode checkFileMode = DisplayMode::Never;

    friend bool operator==(const DisplaySettings&, const DisplaySettings&) = default;
};

// Receives the values one by one, in line order, each as soon as its line has
// been read, so that a failure part-way leaves the earlier values handed over.
struct SettingsReceiver {
    std::function<void(const QByteArray&)> fromTime;
    std::function<void(const QByteArray&)> toTime;
    std::function<void(bool)> showOnce;
    std::function<void(DisplayMode)> dataFileMode;
    std::function<void(DisplayMode)> checkFileMode;
};

// A receiver that stores every value it is handed into `settings`.
SettingsReceiver storeInto(DisplaySettings& settings);

// A value in one system's own terms, as bytes: opaque outside that system's
// code, where the rest only keeps it, passes it on and tells whether two are
// the same. `Kind` keeps the kinds of value apart.
template <typename Kind>
class SystemValue {
public:
    SystemValue() = default; // unknown
    explicit SystemValue(QByteArray system)
        : system_(std::move(system))
    {
    }

    bool isKnown() const { return !system_.isEmpty(); }
    const QByteArray& system() const { return system_; }

    friend bool operator==(const SystemValue&, const SystemValue&) = default;

private:
    QByteArray system_;
};

// Who may read a file: on POSIX systems its owner, group, mode and access
// ACL; on Windows its owner, group and DACL, with whether the DACL inherits
// from the folder.
using Protection = SystemValue<struct ProtectionKind>;

// Which file a file is (its device and inode; its volume and file ID): two
// names lead to the same file exactly where their identities are equal.
using FileIdentity = SystemValue<struct FileIdentityKind>;

// What loading saw of the settings file, for the save that follows it: which
// file the values were read from, who could read it then, whether the name
// itself held it or a link led to it, and whether its five lines were read
// whole. The save decides by it who owns the new file and who may read it,
// never by what the name holds by then. Default-made where there was no file
// to read.
struct LoadedFile {
    enum class Outcome {
        Absent,    // no regular file of that name: nothing was read
        ReadWhole, // the five lines were read
        Failed,    // a file was there, but it could not be opened or read whole
    };
    Outcome outcome = Outcome::Absent;
    // Known once the file was open, before any value was handed over.
    FileIdentity identity;
    Protection protection;
    bool atTheName = false; // the name itself held the file, not a link to it
};

// The longest line a reader takes: far beyond any time text or keyword, and
// it keeps a file without a practical end from exhausting memory.
constexpr qsizetype MaxLineLength = qsizetype{64} * 1024 * 1024;

// Reads the settings file `fileName` (following a symbolic link) into
// `receiver`. Returns false, handing nothing over, when there is no regular
// file of that name (none at all, a directory, a FIFO, a socket or a device).
// Throws EInOutError when the file exists but cannot be opened or read, or
// when one of its first five lines is longer than MaxLineLength; the values
// handed over before stay handed over. Where `loaded` is given, it learns
// what loading saw (LoadedFile), whether the reading succeeds or throws.
bool readSettingsFile(const QString& fileName, const SettingsReceiver& receiver, LoadedFile* loaded = nullptr);

// Reads the five lines from an open device. `fileName` names the file in error
// messages. Throws EInOutError when the device reports a read error.
void readSettings(QIODevice& device, const QString& fileName, const SettingsReceiver& receiver);

// The exact bytes of the settings file: five lines, each ending in CR LF.
QByteArray settingsFileContent(const DisplaySettings& settings);

// Replaces the settings file `fileName` with `settings`, so that the file
// holds one whole version, the old settings or the new ones, whatever fails
// and whenever the program is killed; on a failure, EInOutError is thrown.
// Who owns the new file and who may read it follow `loaded`, the file the
// values were read from. How, including the rewrite in place and links, is
// told in save/policy.h.
void writeSettingsFile(const QString& fileName, const DisplaySettings& settings, const LoadedFile& loaded = {});

// The name pattern of the files a save writes before they replace `name`,
// with X for each of the six random letters or digits. Such files are the
// program's own: a save that was killed can leave one, and the next save
// removes it.
QString temporaryNamePattern(const QString& name);
