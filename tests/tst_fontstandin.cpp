// Which font stands in for the designed one: the font that asking the font
// database for each name in turn finds (QFontDatabase::hasFamily, as Qt
// resolves a name), under a Japanese and an English locale, in font
// configurations of the test's own. Each has a copy of IPAPGothic renamed
// at scan time to the family it plays, with that family's Japanese name as
// well, as the real fonts have: fontconfig then lists the family under the
// locale's name. Qt reads its font configuration once per process, and
// answers its first question before it has read the other-language names:
// each way of choosing runs in a child of its own (this program), as the
// first question there, as in the program.
#include "fontstandin.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

const QString Designed = u"ＭＳ Ｐゴシック"_s;
// The font every installed family here is a copy of
// (fonts-ipafont-gothic, a dependency of the program).
const QString IpaPGothicFile = u"/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf"_s;

// A family as a font names itself: in English, and where it has one, in
// Japanese.
struct FontNames {
    QString english;
    QString japanese;
};

const QList<FontNames> Fonts = {
    {u"MS PGothic"_s, u"ＭＳ Ｐゴシック"_s},
    {u"IPAPGothic"_s, u"IPA Pゴシック"_s},
    {u"IPAGothic"_s, u"IPAゴシック"_s},
    {u"VL PGothic"_s, u"VL Pゴシック"_s},
    {u"TakaoPGothic"_s, u"TakaoPゴシック"_s},
    {u"Meiryo"_s, u"メイリオ"_s},
    {u"Yu Gothic"_s, u"游ゴシック"_s},
    {u"Noto Sans CJK JP"_s, {}},
};

// The child's part: the family chosen, by installedFamilyFor() or by
// asking for each name in turn, and the family of the font a QFont of it
// draws with, one a line.
int printChoice(int argc, char* argv[], bool oneByOne)
{
    QGuiApplication application(argc, argv);
    QString chosen = Designed;
    if (oneByOne) {
        const QStringList candidates = familyAndStandIns(Designed);
        const auto found = std::find_if(candidates.cbegin(), candidates.cend(), QFontDatabase::hasFamily);
        if (found != candidates.cend())
            chosen = *found;
    } else {
        chosen = installedFamilyFor(Designed);
    }
    const QString drawnWith = QFontInfo(QFont(chosen)).family();
    std::printf("%s\n%s\n", chosen.toUtf8().constData(), drawnWith.toUtf8().constData());
    return 0;
}

} // namespace

class TestFontStandIn : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void chosenAsAskingNameByName_data();
    void chosenAsAskingNameByName();

private:
    QTemporaryDir work_;
    int rows_ = 0;

    // A font configuration with the given copies installed, the system's
    // own rules and `rules` of the row's own; the path of its file, named
    // `name`.
    QString configuration(const QString& name, const QList<FontNames>& installed, const QString& rules) const;
};

void TestFontStandIn::initTestCase()
{
    QVERIFY2(QFile::exists(IpaPGothicFile), "IPAPGothic (fonts-ipafont-gothic) is not installed");
    QVERIFY(work_.isValid());
}

QString TestFontStandIn::configuration(const QString& name, const QList<FontNames>& installed,
                                       const QString& rules) const
{
    QString xml = u"<?xml version=\"1.0\"?>\n"
                  u"<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"_s;
    for (const FontNames& font : installed) {
        // A folder of its own for each font as it is named: fontconfig
        // caches what it read a folder at a time, for every row to share.
        const QString folder = work_.filePath(u"fonts/"_s + font.english + u'.' + font.japanese);
        const QString file = folder + u"/font.ttf"_s;
        if (!QFile::exists(file)) {
            QDir().mkpath(folder);
            QFile::link(IpaPGothicFile, file);
        }
        xml += u"<dir>"_s + folder.toHtmlEscaped() + u"</dir>\n"_s;
        xml += u"<match target=\"scan\"><test name=\"file\"><string>"_s + file.toHtmlEscaped() +
               u"</string></test>\n <edit name=\"family\" mode=\"assign_replace\"><string>"_s +
               font.english.toHtmlEscaped() + u"</string>"_s;
        if (!font.japanese.isEmpty())
            xml += u"<string>"_s + font.japanese.toHtmlEscaped() + u"</string>"_s;
        xml += u"</edit>\n <edit name=\"familylang\" mode=\"assign_replace\"><string>en</string>"_s;
        if (!font.japanese.isEmpty())
            xml += u"<string>ja</string>"_s;
        xml += u"</edit>\n</match>\n"_s;
    }
    xml += u"<cachedir>"_s + work_.filePath(u"cache"_s).toHtmlEscaped() + u"</cachedir>\n"_s;
    xml += u"<include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n"_s + rules + u"</fontconfig>\n"_s;

    QString path = work_.filePath(name + u".conf"_s);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(xml.toUtf8()) < 0)
        return {};
    return path;
}

void TestFontStandIn::chosenAsAskingNameByName_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<bool>("systemConfiguration");
    QTest::addColumn<QList<FontNames>>("installed");
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("expected");

    const FontNames& ms = Fonts.at(0);
    const FontNames& ipaP = Fonts.at(1);
    const FontNames& ipa = Fonts.at(2);
    for (const QByteArray& locale : {"ja_JP.UTF-8"_ba, "C.UTF-8"_ba}) {
        const auto row = [&](const QString& name) -> QTestData& {
            return QTest::newRow((locale + ": "_ba + name.toUtf8()).constData());
        };
        // Each family of the list installed alone is the one chosen, under
        // the name it is asked for: the designed family's own font by its
        // Japanese name, which it has, in either locale (asked for each
        // name in turn, Qt's first question comes before it has read the
        // fonts' other-language names, and finds it by its English name
        // under English: the same font); by its English name where that is
        // all it has.
        row(u"only "_s + Designed) << locale << false << QList<FontNames>{ms} << QString() << Designed;
        row(u"only MS PGothic, named in English alone"_s)
            << locale << false << QList<FontNames>{{ms.english, {}}} << QString() << ms.english;
        for (const FontNames& font : Fonts.sliced(1))
            row(u"only "_s + font.english) << locale << false << QList<FontNames>{font} << QString() << font.english;
        row(u"all of them"_s) << locale << false << Fonts << QString() << Designed;
        row(u"IPA's two"_s) << locale << false << QList<FontNames>{ipa, ipaP} << QString() << ipaP.english;
        // A rule of the configuration makes a missing family stand for an
        // installed one: asked for alone, the name resolves to it. Qt looks
        // the English name fontconfig resolves it to up among the listed
        // names: found in English, missed in Japanese (「IPAゴシック」).
        row(u"MS PGothic an alias of IPAGothic"_s)
            << locale << false << QList<FontNames>{ipa, ipaP}
            << u"<alias binding=\"same\"><family>MS PGothic</family>"
               u"<prefer><family>IPAGothic</family></prefer></alias>"_s
            << (locale.startsWith("ja") ? ipaP.english : ms.english);
        // A rule puts a missing family before an installed one: in English,
        // Qt then resolves IPAPGothic to the missing one and passes it over;
        // in Japanese it resolves it to its Japanese name first, and keeps it.
        row(u"a missing family preferred to IPAPGothic"_s)
            << locale << false << QList<FontNames>{ipa, ipaP}
            << u"<alias binding=\"strong\"><family>IPAPGothic</family>"
               u"<prefer><family>Nowhere Gothic</family></prefer></alias>"_s
            << (locale.startsWith("ja") ? ipaP.english : ipa.english);
        row(u"none of them"_s) << locale << false << QList<FontNames>{} << QString() << Designed;
        // This system's own configuration and fonts, whatever they are: the
        // same font, by whichever name.
        row(u"the system's own fonts"_s) << locale << true << QList<FontNames>{} << QString() << QString();
    }
}

void TestFontStandIn::chosenAsAskingNameByName()
{
    QFETCH(QByteArray, locale);
    QFETCH(bool, systemConfiguration);
    QFETCH(QList<FontNames>, installed);
    QFETCH(QString, rules);
    QFETCH(QString, expected);

    const QString config = systemConfiguration ? QString() : configuration(QString::number(++rows_), installed, rules);
    QVERIFY(systemConfiguration || !config.isEmpty());
    const auto choose = [&](const QString& way) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (systemConfiguration)
            environment.remove(u"FONTCONFIG_FILE"_s);
        else
            environment.insert(u"FONTCONFIG_FILE"_s, config);
        environment.insert(u"LANG"_s, QString::fromLatin1(locale));
        environment.insert(u"LC_ALL"_s, QString::fromLatin1(locale));
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {way});
        if (!child.waitForFinished(60000) || child.exitCode() != 0)
            return QStringList();
        return QString::fromUtf8(child.readAllStandardOutput()).split(u'\n');
    };
    const QStringList chosen = choose(u"--choose"_s);
    const QStringList askedOneByOne = choose(u"--ask-one-by-one"_s);
    QCOMPARE(chosen.size(), 3);
    QCOMPARE(askedOneByOne.size(), 3);
    // The same font; by the same name, but where the first question missed
    // the name in the other language (the designed family's own font,
    // listed in English, is asked for by its Japanese name).
    QCOMPARE(chosen.at(1), askedOneByOne.at(1));
    if (!expected.isEmpty())
        QCOMPARE(chosen.at(0), expected);
}

int main(int argc, char* argv[])
{
    if (argc == 2 && (qstrcmp(argv[1], "--choose") == 0 || qstrcmp(argv[1], "--ask-one-by-one") == 0))
        return printChoice(argc, argv, qstrcmp(argv[1], "--ask-one-by-one") == 0);
    QCoreApplication application(argc, argv);
    TestFontStandIn test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fontstandin.moc"
