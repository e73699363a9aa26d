// The reference: the plainest dialog a Qt programmer would write for the same
// settings. The same texts at the same places in the same font (IPAPGothic,
// 12 pixels), made of stock widgets, with Qt's own style, no translation and
// no file. Its close button ends the program.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>

namespace {

void addModeButtons(QGroupBox* group, int top, int middleWidth)
{
    const QString texts[] = {
        QStringLiteral("いつも表示する"),
        QStringLiteral("チェックにかかった場合のみ表示する"),
        QStringLiteral("表示しない"),
    };
    const int widths[] = {105, middleWidth, 77};
    for (int i = 0; i < 3; ++i) {
        auto* button = new QRadioButton(texts[i], group);
        button->setGeometry(32, top + 24 * i, widths[i], 17);
        button->setChecked(i == 0);
    }
}

void addTimeEdit(QGroupBox* group, int x, QTime time)
{
    auto* edit = new QTimeEdit(time, group);
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    edit->setWrapping(true);
    edit->setToolTip(QStringLiteral("右クリックで時間が、左クリックで分が変更できます"));
    edit->setGeometry(x, 25, 57, 20);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("作業結果ファイル　自動表示設定"));
    dialog.setGeometry(194, 82, 347, 385);
    QFont font(QStringLiteral("IPAPGothic"));
    font.setPixelSize(12);
    dialog.setFont(font);

    auto* condition = new QGroupBox(QStringLiteral("表示する条件"), &dialog);
    condition->setGeometry(16, 7, 305, 98);
    addTimeEdit(condition, 24, QTime(0, 0));
    (new QLabel(QStringLiteral("から"), condition))->setGeometry(84, 29, 22, 12);
    addTimeEdit(condition, 112, QTime(23, 59));
    (new QLabel(QStringLiteral("の間なら表示する"), condition))->setGeometry(172, 29, 91, 12);
    auto* once = new QCheckBox(QStringLiteral("一度だけ表示する"), condition);
    once->setGeometry(24, 64, 121, 17);
    once->setChecked(true);

    auto* dataFile = new QGroupBox(QStringLiteral("株価データファイルの表示"), &dialog);
    dataFile->setGeometry(16, 111, 305, 98);
    addModeButtons(dataFile, 20, 213);
    auto* checkFile = new QGroupBox(QStringLiteral("持株チェック結果ファイルの表示"), &dialog);
    checkFile->setGeometry(16, 216, 305, 105);
    addModeButtons(checkFile, 24, 217);

    auto* close = new QPushButton(QStringLiteral("閉じる"), &dialog);
    close->setGeometry(245, 327, 75, 25);
    QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    dialog.show();
    return dialog.exec() == QDialog::Accepted ? 0 : 1;
}
