/*
 * Tests the settings-file reader and writer, and the StepTime conversion, against fixed byte
 * sequences and texts. Each test starts in an emptied temporary directory and works on the single
 * path path_. It then compares one of three things: the values handed to a receiver, the bytes on
 * disk, or the text StepTime returns. The data rows set the line rules: CR or CR LF ends a line, a
 * bare LF is text, a 0x1A byte ends the input, only five lines count, and keywords must match a
 * whole line exactly. Failures surface as EInOutError for file I/O and EConvertError for time
 * text, and their messages are checked too.
 */
#include "errors.h"
#include "settingsfile.h"
#include "steptime.h"

#include "testsupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A device that delivers `data` and then reports a read error.
class FailingDevice : public QIODevice {
public:
    // Opens itself read-only at once, so the reader under test can read from the device without
    // calling open.
    explicit FailingDevice(QByteArray data)
        : data_(std::move(data))
    {
        open(QIODevice::ReadOnly);
    }

protected:
    // Hands out up to max of the remaining bytes and removes them, so successive calls walk
    // through the data. Once nothing is left, every further call fails with -1 rather than
    // reporting the end of input with 0.
    qint64 readData(char* out, qint64 max) override
    {
        if (data_.isEmpty()) {
            // readErrorKeepsTheValuesReadBefore checks that the reader's error message contains
            // this text.
            setErrorString(u"Input/output error"_s);
            return -1;
        }
        const qint64 n = std::min<qint64>(max, data_.size());
        std::memcpy(out, data_.constData(), size_t(n));
        data_.remove(0, n);
        return n;
    }
    // Writes are refused; the device only serves reads.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
};

} // namespace

// Lets DisplaySettings be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(DisplaySettings)

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void init();

    void readsLinesByTheFileRules_data();
    void readsLinesByTheFileRules();
    void handsValuesOverInLineOrder();
    void readErrorKeepsTheValuesReadBefore();

    void writesTheExactBytes_data();
    void writesTheExactBytes();
    void readsBackWhatItWrote_data();
    void readsBackWhatItWrote();
    void writeDropsLinesAfterTheFifth();
    void writeIntoADirectoryInTheWayFails();
    void readStopsAtALineTooLong_data();
    void readStopsAtALineTooLong();
    void readTakesALineOfTheLongestLength();

    void stepsTimes_data();
    void stepsTimes();
    void rejectsTextThatIsNoTime_data();
    void rejectsTextThatIsNoTime();
    void acceptsTheLocaleDesignators();

private:

    // Created once for the whole test object; init empties it before each test, so no test sees
    // files another one left.
    QTemporaryDir dir_;
    QString path_;
};

void TestSettings::init()
{
    QVERIFY(dir_.isValid());
    // Removes every entry. Real directories go recursively; everything else goes with
    // QFile::remove, including symbolic links to directories, so the link itself is deleted and
    // its target is left alone.
    for (const QString& name : entries(dir_.path())) {
        const QString path = dir_.filePath(name);
        QFileInfo(path).isDir() && !QFileInfo(path).isSymLink() ? void(QDir(path).removeRecursively())
                                                                : void(QFile::remove(path));
    }
    // Every test uses this one path, the name that error messages and directory listings are
    // checked against.
    path_ = dir_.filePath(u"showflst.dat"_s);
}

void TestSettings::readsLinesByTheFileRules_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<DisplaySettings>("expected");

    using enum DisplayMode;
    const QByteArray longLine(100'000, 'x');
    // A CR that is the last byte of one read, with its LF first in the next.
    const QByteArray crAtReadBoundary(64 * 1024 - 1, '7');

    // The third line gives true only for ikkai. The fourth and fifth map hyoji1 to Always, hyoji2
    // to OnlyWhenFlagged and anything else to Never, as the rows below show.
    QTest::newRow("typical file") << "08:00\r\n17:00\r\nnoikkai\r\nhyoji2\r\nhyoji1\r\n"_ba
                                  << makeSettings("08:00", "17:00", false, OnlyWhenFlagged, Always);
    QTest::newRow("initial settings") << "00:00\r\n23:59\r\nikkai\r\nhyoji1\r\nhyoji1\r\n"_ba << InitialSettings;
    QTest::newRow("never in both") << "1\r\n2\r\nikkai\r\nnohyoji\r\nnohyoji\r\n"_ba
                                   << makeSettings("1", "2", true, Never, Never);
    // Missing lines read as empty text, so an empty file gives empty times, a false flag and Never
    // twice, overwriting the non-default start values.
    QTest::newRow("empty file reads as five empty lines") << QByteArray() << DisplaySettings{};
    QTest::newRow("two lines only") << "08:30\r\n17:00\r\n"_ba << makeSettings("08:30", "17:00", false, Never, Never);
    QTest::newRow("last line without line end") << "a\r\nb\r\nikkai\r\nhyoji1\r\nhyoji2"_ba
                                                << makeSettings("a", "b", true, Always, OnlyWhenFlagged);
    QTest::newRow("lone CR ends a line") << "a\rb\rikkai\rhyoji2\rhyoji1\r"_ba
                                         << makeSettings("a", "b", true, OnlyWhenFlagged, Always);
    QTest::newRow("CR CR is an empty line") << "a\r\rikkai\r\n"_ba << makeSettings("a", "", true, Never, Never);
    // The CR LF ends line one, and the next LF is not part of any line end, so it starts line two,
    // giving "\nb".
    QTest::newRow("only one LF belongs to the line end") << "a\r\n\nb\r\n"_ba << makeSettings("a", "\nb", false, Never, Never);
    // Without a CR the whole input, LFs included, is one first line, and the second line stays
    // empty.
    QTest::newRow("LF only is text") << "08:00\n17:00\nikkai\nhyoji1\nhyoji1\n"_ba
                                     << makeSettings("08:00\n17:00\nikkai\nhyoji1\nhyoji1\n", "", false, Never, Never);
    QTest::newRow("LF CR: LF is text, CR ends") << "a\n\rb\r\n"_ba << makeSettings("a\n", "b", false, Never, Never);
    // Everything from 0x1A on is dropped, so the second line is "17" and lines three to five are
    // missing.
    QTest::newRow("0x1A ends the input") << "08:00\r\n17\x1a:00\r\nikkai\r\nhyoji1\r\nhyoji1\r\n"_ba
                                         << makeSettings("08:00", "17", false, Never, Never);
    // The 0x1A after the lone CR ends the input before the LF, so the ikkai after it is never read
    // and the flag stays false.
    QTest::newRow("0x1A right after a CR") << "08:00\r\x1a\nikkai\r\n"_ba << makeSettings("08:00", "", false, Never, Never);
    // Split into two literals so the escape \x1a does not take the following 0 and 8 as more hex
    // digits.
    QTest::newRow("0x1A first") << "\x1a" "08:00\r\n"_ba << DisplaySettings{};
    QTest::newRow("lines after the fifth are ignored")
        << "a\r\nb\r\nikkai\r\nhyoji2\r\nhyoji2\r\nhyoji1\r\nsix\r\n"_ba
        << makeSettings("a", "b", true, OnlyWhenFlagged, OnlyWhenFlagged);
    QTest::newRow("keywords are case-sensitive") << "a\r\nb\r\nIKKAI\r\nHyoji1\r\nHYOJI2\r\n"_ba
                                                 << makeSettings("a", "b", false, Never, Never);
    QTest::newRow("keywords compare over the whole line") << "a\r\nb\r\n ikkai\r\nhyoji1 \r\nhyoji22\r\n"_ba
                                                          << makeSettings("a", "b", false, Never, Never);
    QTest::newRow("unknown keywords") << "a\r\nb\r\nnoikkai\r\nhyoji3\r\nhyoji\r\n"_ba
                                      << makeSettings("a", "b", false, Never, Never);
    // A line keeps its LF, so "ikkai\n" and "hyoji1\n" match no keyword, while the plain fifth
    // line still gives Always.
    QTest::newRow("keyword with an LF in it") << "a\r\nb\r\nikkai\n\r\nhyoji1\n\r\nhyoji1\r\n"_ba
                                              << makeSettings("a", "b", false, Never, Always);
    // Time lines are kept as raw bytes, NUL and high bytes alike, without any decoding.
    QTest::newRow("time texts are bytes") << raw("\0\x80\xff\x82\xa0\r\nabc\r\n")
                                          << makeSettings(raw("\0\x80\xff\x82\xa0"), "abc", false, Never, Never);
    QTest::newRow("long line") << longLine + "\r\n17:00\r\nikkai\r\n"
                               << makeSettings(longLine, "17:00", true, Never, Never);
    // 65535 bytes of '7' plus the CR make exactly 65536 bytes, one 64 KiB block.
    QTest::newRow("CR LF split across reads") << crAtReadBoundary + "\r\n17:00\r\nikkai\r\n"
                                              << makeSettings(crAtReadBoundary, "17:00", true, Never, Never);
}

void TestSettings::readsLinesByTheFileRules()
{
    QFETCH(QByteArray, content);
    QFETCH(DisplaySettings, expected);
    writeFile(path_, content);

    // Starts from values unlike every expected row, so a field the reader leaves unset shows up as
    // a mismatch even where the expected value is the default.
    DisplaySettings read = makeSettings("unset", "unset", true, DisplayMode::Always, DisplayMode::Always);
    QVERIFY(readSettingsFile(path_, storeInto(read)));
    QCOMPARE(read, expected);
}

void TestSettings::handsValuesOverInLineOrder()
{
    // Even a one-line file hands over every value in line order, so the receiver also gets the
    // missing lines.
    writeFile(path_, "08:00\r\n");
    ReceiverLog log;
    QVERIFY(readSettingsFile(path_, log.receiver()));
    QCOMPARE(log.calls, AllValuesInOrder);
}

void TestSettings::readErrorKeepsTheValuesReadBefore()
{
    // The read error cuts off the third line, so the receiver must have had only the first two
    // values when the exception leaves readSettings.
    FailingDevice device("08:00\r\n17:00\r\nikk"_ba);
    ReceiverLog log;
    try {
        readSettings(device, u"showflst.dat"_s, log.receiver());
        QFAIL("a read error must raise EInOutError");
    } catch (const EInOutError& e) {
        // The message names the file, the device's error string and a fixed Japanese phrase.
        QVERIFY2(e.message().contains(u"showflst.dat"), qPrintable(e.message()));
        QVERIFY2(e.message().contains(u"Input/output error"), qPrintable(e.message()));
        QVERIFY2(e.message().contains(u"読み込み"), qPrintable(e.message()));
    }
    QCOMPARE(log.calls, (QStringList{u"fromTime"_s, u"toTime"_s}));
    QCOMPARE(log.values.fromTime, "08:00"_ba);
    QCOMPARE(log.values.toTime, "17:00"_ba);
}

void TestSettings::writesTheExactBytes_data()
{
    QTest::addColumn<DisplaySettings>("settings");
    QTest::addColumn<QByteArray>("bytes");
    using enum DisplayMode;
    const QByteArray longLine(100'000, '9');

    // Five lines of 7, 7, 7, 8 and 8 bytes, each ended by CR LF, make 37.
    QTest::newRow("initial settings: the 37 bytes")
        << InitialSettings << "00:00\r\n23:59\r\nikkai\r\nhyoji1\r\nhyoji1\r\n"_ba;
    QTest::newRow("no, never, never") << makeSettings("08:00", "17:00", false, Never, Never)
                                      << "08:00\r\n17:00\r\nnoikkai\r\nnohyoji\r\nnohyoji\r\n"_ba;
    QTest::newRow("only when flagged") << makeSettings("09:01", "17:00", false, OnlyWhenFlagged, Never)
                                       << "09:01\r\n17:00\r\nnoikkai\r\nhyoji2\r\nnohyoji\r\n"_ba;
    QTest::newRow("time texts as held") << makeSettings("abc", "", true, Always, OnlyWhenFlagged)
                                        << "abc\r\n\r\nikkai\r\nhyoji1\r\nhyoji2\r\n"_ba;
    QTest::newRow("bytes are not re-encoded")
        << makeSettings(raw("\0\x82\xa0\xff"), "a\nb", true, Always, Always)
        << raw("\0\x82\xa0\xff\r\na\nb\r\nikkai\r\nhyoji1\r\nhyoji1\r\n");
    QTest::newRow("long line") << makeSettings(longLine, "17:00", true, Always, Always)
                               << longLine + "\r\n17:00\r\nikkai\r\nhyoji1\r\nhyoji1\r\n";
}

void TestSettings::writesTheExactBytes()
{
    QFETCH(DisplaySettings, settings);
    QFETCH(QByteArray, bytes);
    // Checks the in-memory content first. It then checks that the write puts the same bytes on
    // disk and leaves nothing but showflst.dat in the directory.
    QCOMPARE(settingsFileContent(settings), bytes);
    writeSettingsFile(path_, settings);
    QCOMPARE(fileContent(path_), bytes);
    QCOMPARE(entries(dir_.path()), QStringList{u"showflst.dat"_s});
}

void TestSettings::readsBackWhatItWrote_data()
{
    // Reuses the write rows; only the settings column is fetched here, so every written value must
    // read back equal.
    writesTheExactBytes_data();
}

void TestSettings::readsBackWhatItWrote()
{
    QFETCH(DisplaySettings, settings);
    writeSettingsFile(path_, settings);
    DisplaySettings read;
    QVERIFY(readSettingsFile(path_, storeInto(read)));
    QCOMPARE(read, settings);
}

void TestSettings::writeDropsLinesAfterTheFifth()
{
    // Lines six and seven exist only in the file; the settings hold five values, so the rewrite
    // has exactly five lines.
    writeFile(path_, "a\r\nb\r\nikkai\r\nhyoji2\r\nhyoji2\r\nsix\r\nseven\r\n");
    DisplaySettings settings;
    QVERIFY(readSettingsFile(path_, storeInto(settings)));
    writeSettingsFile(path_, settings);
    QCOMPARE(fileContent(path_), "a\r\nb\r\nikkai\r\nhyoji2\r\nhyoji2\r\n"_ba);
}

void TestSettings::writeIntoADirectoryInTheWayFails()
{
    // A directory holding a file sits where the settings file goes. The write must throw and leave
    // the directory, its content and the listing as they were.
    QVERIFY(QDir().mkdir(path_));
    writeFile(path_ + u"/inside"_s, "kept");
    QVERIFY_THROWS_EXCEPTION(EInOutError, writeSettingsFile(path_, InitialSettings));
    QVERIFY(QFileInfo(path_).isDir());
    QCOMPARE(fileContent(path_ + u"/inside"_s), "kept"_ba);
    QCOMPARE(entries(dir_.path()), QStringList{u"showflst.dat"_s});
}

void TestSettings::readStopsAtALineTooLong_data()
{
    QTest::addColumn<int>("longLine");
    QTest::addColumn<QStringList>("handedOver");
    QTest::newRow("the first line") << 1 << QStringList();
    QTest::newRow("the third line") << 3 << QStringList{u"fromTime"_s, u"toTime"_s};
}

void TestSettings::readStopsAtALineTooLong()
{
    QFETCH(int, longLine);
    QFETCH(QStringList, handedOver);
    QByteArray content;
    // Every line but the chosen one is hyoji2; the chosen one is MaxLineLength + 1 bytes, one over
    // the limit.
    for (int line = 1; line <= 5; ++line)
        content += (line == longLine ? QByteArray(MaxLineLength + 1, 'x') : "hyoji2"_ba) + "\r\n";
    writeFile(path_, content);
    content.clear();
    ReceiverLog log;
    try {
        readSettingsFile(path_, log.receiver());
        QFAIL("a line this long must stop the read");
    } catch (const EInOutError& e) {
        QVERIFY2(e.message().contains(path_) && e.message().contains(u"行が長すぎます"), qPrintable(e.message()));
    }
    QCOMPARE(log.calls, handedOver);
}

void TestSettings::readTakesALineOfTheLongestLength()
{
    // Exactly MaxLineLength bytes is still accepted; this is the boundary next to the failing case
    // above.
    writeFile(path_, QByteArray(MaxLineLength, '1') + "\r\n17:00\r\n");
    DisplaySettings read;
    QVERIFY(readSettingsFile(path_, storeInto(read)));
    QCOMPARE(read.fromTime.size(), MaxLineLength);
    QCOMPARE(read.toTime, "17:00"_ba);
}

void TestSettings::stepsTimes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("delta");
    QTest::addColumn<QString>("stepped");

    // Results wrap around a day of 1440 minutes and come back as two-digit hours and minutes.
    QTest::newRow("up to midnight") << u"23:59"_s << 1 << u"00:00"_s;
    QTest::newRow("down past midnight") << u"00:00"_s << -1 << u"23:59"_s;
    QTest::newRow("hour past midnight") << u"23:30"_s << 60 << u"00:30"_s;
    QTest::newRow("hour forward") << u"00:10"_s << 60 << u"01:10"_s;
    QTest::newRow("minute forward") << u"08:00"_s << 1 << u"08:01"_s;
    QTest::newRow("result is padded") << u"7:5"_s << 1 << u"07:06"_s;
    // 12:34:56 plus one minute gives 12:35, not 12:36, because the seconds are dropped before
    // stepping.
    QTest::newRow("seconds are dropped, not rounded") << u"12:34:56"_s << 1 << u"12:35"_s;
    QTest::newRow("last second of the day") << u"23:59:59"_s << 1 << u"00:00"_s;
    QTest::newRow("hours only") << u"9"_s << 1 << u"09:01"_s;
    QTest::newRow("PM adds twelve") << u"9:00 PM"_s << 1 << u"21:01"_s;
    QTest::newRow("12 AM is midnight") << u"12:15 AM"_s << -1 << u"00:14"_s;
    QTest::newRow("12 PM is noon") << u"12:00 PM"_s << -1 << u"11:59"_s;
    QTest::newRow("marker in any case, no blank") << u"1:30pm"_s << 1 << u"13:31"_s;
    QTest::newRow("marker after seconds") << u"11:59:59 am"_s << 1 << u"12:00"_s;
    QTest::newRow("blanks before each part and at the end") << u"  9 :05 :07  Pm  "_s << 1 << u"21:06"_s;
    QTest::newRow("blank before the separator") << u"9 :30"_s << 1 << u"09:31"_s;
    QTest::newRow("leading zeros") << u"0000000000000000000007:0005"_s << 1 << u"07:06"_s;
    QTest::newRow("a whole day forward") << u"10:00"_s << 1440 << u"10:00"_s;
    QTest::newRow("a whole day back") << u"10:00"_s << -1440 << u"10:00"_s;
    // 32767 minutes is 22 whole days (31680) plus 1087 minutes, and 1087 minutes is 18:07.
    QTest::newRow("largest delta") << u"00:00"_s << 32767 << u"18:07"_s;
    // -32768 plus 23 days (33120) leaves 352 minutes, which is 05:52.
    QTest::newRow("smallest delta") << u"00:00"_s << -32768 << u"05:52"_s;
}

void TestSettings::stepsTimes()
{
    QFETCH(QString, text);
    QFETCH(int, delta);
    QFETCH(QString, stepped);
    // The delta is passed as qint16, so the rows stay within -32768 to 32767.
    QCOMPARE(StepTime(text, qint16(delta)), stepped);
}

void TestSettings::rejectsTextThatIsNoTime_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QString();
    QTest::newRow("blanks only") << u"   "_s;
    QTest::newRow("letters") << u"abc"_s;
    QTest::newRow("hour 24") << u"24:00"_s;
    QTest::newRow("minute 60") << u"7:60"_s;
    QTest::newRow("second 60") << u"7:00:60"_s;
    QTest::newRow("separator without minutes") << u"9:"_s;
    QTest::newRow("minutes without hours") << u":30"_s;
    QTest::newRow("doubled separator") << u"9::00"_s;
    QTest::newRow("blank after the separator") << u"9: 30"_s;
    QTest::newRow("blank after the second separator") << u"9:30: 15"_s;
    QTest::newRow("too many parts") << u"1:02:03:04"_s;
    QTest::newRow("other separator") << u"9.30"_s;
    QTest::newRow("trailing text") << u"9:00x"_s;
    QTest::newRow("unknown marker") << u"9:00 XM"_s;
    QTest::newRow("two markers") << u"9:00 AM PM"_s;
    QTest::newRow("marker before the time") << u"PM 9:00"_s;
    // With a marker the hour must be 1 to 12, so 13 and 0 are both rejected.
    QTest::newRow("hour 13 with a marker") << u"13:00 PM"_s;
    QTest::newRow("hour 0 with a marker") << u"0:30 AM"_s;
    QTest::newRow("tab is not a blank") << u"\t9:00"_s;
    QTest::newRow("full-width digits") << u"９:００"_s;
    QTest::newRow("negative hour") << u"-1:00"_s;
    // 4294967305 is 2^32 + 9; an unsigned 32-bit wrap would read it as hour 9.
    QTest::newRow("hour wraps 32 bits") << u"4294967305:00"_s;
    // 2^64 + 9, a lone hour part that a 64-bit wrap would read as 9.
    QTest::newRow("hour wraps 64 bits") << u"18446744073709551625"_s;
    // 2^32, which a 32-bit wrap would read as minute 0.
    QTest::newRow("minute wraps 32 bits") << u"9:4294967296"_s;
    QTest::newRow("NUL inside") << QString(u"9:00\0"_s);
    // 10000 characters, longer than the 200 that the message quotes.
    QTest::newRow("long enough to be quoted in part") << QString(10'000, u'x');
}

void TestSettings::rejectsTextThatIsNoTime()
{
    QFETCH(QString, text);
    try {
        StepTime(text, 1);
        QFAIL("the text must be rejected");
    } catch (const EConvertError& e) {
        // Texts over 200 characters appear as their first 200 followed by an ellipsis; shorter
        // ones, the empty text included, appear in full.
        const QString quoted = text.size() > 200 ? text.first(200) + u"…"_s : text;
        QCOMPARE(e.message(), u"'%1' は時刻ではありません"_s.arg(quoted));
    }
}

void TestSettings::acceptsTheLocaleDesignators()
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // Restores the default locale however the function returns, including after a failing QCOMPARE
    // returns early, so later tests run under the old locale.
    const auto restore = qScopeGuard([&] { QLocale::setDefault(previous); });
    // The designator in this call adds twelve hours, the one in the next makes 12 midnight, and
    // the English PM is still accepted under this locale.
    QCOMPARE(StepTime(u"9:00 午後"_s, 1), u"21:01"_s);
    QCOMPARE(StepTime(u"12:00午前"_s, -1), u"23:59"_s);
    QCOMPARE(StepTime(u"9:00 PM"_s, 1), u"21:01"_s);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
