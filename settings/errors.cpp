#include "errors.h"


Exception::Exception(QString message)
    : message_(std::move(message))
    , utf8_(QString(message_).replace(QChar(0), QChar(0x2400)).toUtf8())
{
}

EInOutError EInOutError::openingForReading(const QString& fileName, const QString& cause)
{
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

QString fileBusyReason()
{
    return QStringLiteral("別のプログラムがこのファイルを使用中です。しばらくしてからもう一度保存してください");
}
