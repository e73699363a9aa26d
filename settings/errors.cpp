/*
 * Builds the Japanese texts of settings-file errors. The EInOutError factories put a file name and
 * a cause into a sentence, and the reason functions make the causes they are given.
 */
#include "errors.h"

#include "settingsfile.h"


// Keeps the message as given, plus a UTF-8 copy in which each NUL character shows as U+2400, the
// symbol for null. That way the bytes hold no zero that would cut a C string short.
Exception::Exception(QString message)
    : message_(std::move(message))
    , utf8_(QString(message_).replace(QChar(0), QChar(0x2400)).toUtf8())
{
}

EInOutError EInOutError::openingForReading(const QString& fileName, const QString& cause)
{
    // The two-argument arg() fills %1 and %2 in one pass, so a file name that itself holds %2 is
    // not filled in again.
    EInOutError error(QStringLiteral("設定ファイル「%1」を読み込み用に開けません: %2").arg(fileName, cause));
    return error;
}

EInOutError EInOutError::reading(const QString& fileName, const QString& cause)
{
    EInOutError error(QStringLiteral("設定ファイル「%1」の読み込みに失敗しました: %2").arg(fileName, cause));
    return error;
}

EInOutError EInOutError::writing(const QString& fileName, const QString& cause)
{
    EInOutError error(QStringLiteral("設定ファイル「%1」の書き込みに失敗しました: %2").arg(fileName, cause));
    return error;
}

EInOutError EInOutError::unconfirmed(const QString& fileName, const QString& cause)
{
    EInOutError error(QStringLiteral("設定ファイル「%1」に新しい設定を書き込みましたが、ディスクに記録されたことを確かめられません"
                                     "でした: %2。もう一度「閉じる」を押すと保存し直します")
                          .arg(fileName, cause));
    return error;
}

EInOutError EInOutError::keptForNextStart(const QString& fileName, const QString& cause, const QString& restoreCause)
{
    EInOutError error(QStringLiteral("設定ファイル「%1」の書き換えに失敗しました: %2。元の内容にも戻せませんでした（%3）が、"
                                     "元の設定はファイルの中に残してあり、次に起動したときに読み込まれます。"
                                     "もう一度「閉じる」を押すと保存し直します")
                          .arg(fileName, cause, restoreCause));
    return error;
}

QString fileHeldReason(const QStringList& holders)
{
    // With no known holder this gives a general sentence. Otherwise the names are joined inside
    // the quotes, so A and B give 「A」と「B」がこのファイルを使用中です.
    if (holders.isEmpty())
        return QStringLiteral("別のプログラムがこのファイルを使用中です");
    return QStringLiteral("「%1」がこのファイルを使用中です").arg(holders.join(QStringLiteral("」と「")));
}

QString fileBusyReason(const QStringList& holders)
{
    return fileHeldReason(holders) + QStringLiteral("。しばらくしてからもう一度保存してください");
}

QString noLocksReason()
{
    return QStringLiteral("このファイルシステムはファイルのロックに対応していないため、ほかの保存と重ならないように"
                          "ファイルをその場で書き換えることができません");
}

QString protectionNotKeptReason(const QString& cause)
{
    const QString reason = QStringLiteral("この場所では、新しいファイルを、読み込んだファイルより多くの人が読めない形で"
                                          "作ることができません");
    // An empty cause adds no empty parentheses.
    return cause.isEmpty() ? reason : reason + QStringLiteral("（%1）").arg(cause);
}

QString replacedSinceReadReason()
{
    return QStringLiteral("設定を読み込んだ後にファイルが別のファイルに置き換えられたため、ファイルをその場で"
                          "書き換えることができません");
}

QString cannotRestoreReason(const QString& cause)
{
    return QStringLiteral("元の内容を読み戻せないため（%1）、失敗したときに元に戻せるようにファイルをその場で"
                          "書き換えることができません")
        .arg(cause);
}

QString lineTooLongReason()
{
    // The limit is shown in MiB by integer division, so any part of a MiB is dropped.
    return QStringLiteral("行が長すぎます（%1 MiB を超えています）").arg(MaxLineLength / (qsizetype{1024} * 1024));
}
