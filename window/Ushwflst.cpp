/*
 * Builds the main window: it makes the controls from the layout in the designed font, places the
 * window, wires each control's signal to a handler through guard(), and then loads showflst.dat.
 * The settings fill two time fields, a check box and two radio groups. Closing asks before it
 * replaces a file that could not be read, saves the controls' values back and ends the event loop.
 * Each time field steps by a minute with the up-down's arrows, and an hour forward with its right
 * button. The keys press the up-down, except Page Down.
 */
#include "Ushwflst.h"

#include "ui_Ushwflst.h"

#include "errorreport.h"
#include "fontstandin.h"
#include "placement.h"
#include "radiobuttontab.h"
#include "settingsfile.h"
#include "steptime.h"

#include <QCoreApplication>
#include <QPixmap>

// The application icon, 32 x 32 in 16 colours, compiled in: reading it
// needs no image-format plugin at start-up.
#include "icons/showflst.xpm"

ThjsForm* hjsForm = nullptr;
// Set by FormCreate before the first load, and empty until then.
QString SettingsFileName;

namespace {

// Any other value checks no button and leaves the group as it was.
void checkModeButton(DisplayMode mode, QRadioButton* hyoji1, QRadioButton* hyoji2, QRadioButton* nohyoji)
{
    switch (mode) {
    case DisplayMode::Always:
        return hyoji1->setChecked(true);
    case DisplayMode::OnlyWhenFlagged:
        return hyoji2->setChecked(true);
    case DisplayMode::Never:
        return nohyoji->setChecked(true);
    }
}

// Never is returned whenever neither of the first two is checked, even if no button in the group
// is.
DisplayMode checkedMode(const QRadioButton* hyoji1, const QRadioButton* hyoji2)
{
    if (hyoji1->isChecked())
        return DisplayMode::Always;
    return hyoji2->isChecked() ? DisplayMode::OnlyWhenFlagged : DisplayMode::Never;
}

} // namespace

ThjsForm::ThjsForm(QWidget* parent)
    : QWidget(parent)
{
    // 12-pixel characters, the form's own, which every control inherits.
    // They are in place before the controls are made, so that each lays its
    // text out in them from the first.
    QFont designed(installedFamilyFor(QStringLiteral("ＭＳ Ｐゴシック")));
    designed.setPixelSize(12);
    setFont(designed);
    // The layout object is local; only the widget pointers copied below outlive it, as children of
    // this form.
    Ui::ThjsForm layout;
    makeInFont(designed, [&] { layout.setupUi(this); });
    GroupBox3 = layout.GroupBox3;
    dt_hyoji1_RBtn = layout.dt_hyoji1_RBtn;
    dt_hyoji2_RBtn = layout.dt_hyoji2_RBtn;
    dt_nohyoji_RBtn = layout.dt_nohyoji_RBtn;
    GroupBox5 = layout.GroupBox5;
    ck_hyoji1_RBtn = layout.ck_hyoji1_RBtn;
    ck_hyoji2_RBtn = layout.ck_hyoji2_RBtn;
    ck_nohyoji_RBtn = layout.ck_nohyoji_RBtn;
    GroupBox1 = layout.GroupBox1;
    kara_Edit = layout.kara_Edit;
    kara_UD = layout.kara_UD;
    kara_Lbl = layout.kara_Lbl;
    made_Edit = layout.made_Edit;
    made_UD = layout.made_UD;
    aida_Lbl = layout.aida_Lbl;
    ikkai_CBox = layout.ikkai_CBox;
    close_Btn = layout.close_Btn;

    setWindowIcon(QPixmap(showflst_icon));
    // Comes after setupUi, because the outer size kept is the size the layout has just given, and
    // the least client size comes from the controls made there.
    placeAsDesigned(this, QPoint(194, 82));
    // Needs the radio buttons already made, since only existing direct children are found.
    tabToCheckedRadioButtonOnly(GroupBox3);
    tabToCheckedRadioButtonOnly(GroupBox5);

    // The signal's arguments, captured by reference, stay valid because guard runs the handler at
    // once.
    connect(close_Btn, &QPushButton::clicked, this, [this] { guard([this] { close_BtnClick(close_Btn); }); });
    connect(kara_UD, &UpDown::click, this,
            [this](TUDBtnType button) { guard([&] { kara_UDClick(kara_UD, button); }); });
    connect(kara_UD, &UpDown::mouseDown, this, [this](Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
        guard([&] { kara_UDMouseDown(kara_UD, button, shift, x, y); });
    });
    connect(made_UD, &UpDown::click, this,
            [this](TUDBtnType button) { guard([&] { made_UDClick(made_UD, button); }); });
    connect(made_UD, &UpDown::mouseDown, this, [this](Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
        guard([&] { made_UDMouseDown(made_UD, button, shift, x, y); });
    });
    connect(kara_Edit, &TimeField::stepRequested, this,
            [this](TimeStep step) { guard([&] { StepByKey(step, kara_Edit, kara_UD); }); });
    connect(made_Edit, &TimeField::stepRequested, this,
            [this](TimeStep step) { guard([&] { StepByKey(step, made_Edit, made_UD); }); });
    // Runs after the toggled connections, so checking the loaded modes also moves each group's tab
    // stop.
    guard([this] { FormCreate(this); });
}

void ThjsForm::close_BtnClick(QObject*)
{
    // Answering No leaves the window open and the file untouched.
    if (!ConfirmReplacingUnreadFile())
        return;
    SaveSettings();
    QCoreApplication::exit(0);
}

void ThjsForm::kara_UDClick(QObject*, TUDBtnType Button)
{
    // The next arrow adds one minute; the other takes one away.
    StepField(kara_Edit, Button == TUDBtnType::btNext ? 1 : -1);
}

void ThjsForm::kara_UDMouseDown(QObject*, Qt::MouseButton Button, Qt::KeyboardModifiers, int, int)
{
    // A right press anywhere on the up-down adds an hour, whichever arrow it is on.
    if (Button == Qt::RightButton)
        StepField(kara_Edit, 60);
}

void ThjsForm::made_UDClick(QObject*, TUDBtnType Button)
{
    StepField(made_Edit, Button == TUDBtnType::btNext ? 1 : -1);
}

void ThjsForm::made_UDMouseDown(QObject*, Qt::MouseButton Button, Qt::KeyboardModifiers, int, int)
{
    if (Button == Qt::RightButton)
        StepField(made_Edit, 60);
}

void ThjsForm::FormCreate(QObject*)
{
    SettingsFileName = QStringLiteral("showflst.dat");
    LoadSettings();
}

bool ThjsForm::LoadSettings()
{
    // LoadedFrom is filled here; SaveSettings and ConfirmReplacingUnreadFile read it later.
    return readSettingsFile(SettingsFileName, {
        .fromTime = [this](const QByteArray& text) { kara_Edit->setBytes(text); },
        .toTime = [this](const QByteArray& text) { made_Edit->setBytes(text); },
        .showOnce = [this](bool yes) { ikkai_CBox->setChecked(yes); },
        .dataFileMode = [this](DisplayMode mode) {
            checkModeButton(mode, dt_hyoji1_RBtn, dt_hyoji2_RBtn, dt_nohyoji_RBtn);
        },
        .checkFileMode = [this](DisplayMode mode) {
            checkModeButton(mode, ck_hyoji1_RBtn, ck_hyoji2_RBtn, ck_nohyoji_RBtn);
        },
    }, &LoadedFrom);
}

void ThjsForm::SaveSettings()
{
    writeSettingsFile(SettingsFileName, {
        .fromTime = kara_Edit->bytes(),
        .toTime = made_Edit->bytes(),
        .showOnce = ikkai_CBox->isChecked(),
        .dataFileMode = checkedMode(dt_hyoji1_RBtn, dt_hyoji2_RBtn),
        .checkFileMode = checkedMode(ck_hyoji1_RBtn, ck_hyoji2_RBtn),
    }, LoadedFrom);
}

bool ThjsForm::ConfirmReplacingUnreadFile()
{
    // Any other outcome saves without asking.
    if (LoadedFrom.outcome != LoadedFile::Outcome::Failed)
        return true;
    return askYesOrNo(QStringLiteral("設定ファイル「%1」は、起動したときに読み込めませんでした。この画面の設定は、"
                                     "そのファイルに保存されていた設定ではありません。\n\n"
                                     "ファイルを、この画面に表示されている設定で置き換えますか？")
                          .arg(SettingsFileName));
}

QString ThjsForm::StepTime(const QString& S, qint16 Delta)
{
    // The global qualifier calls the free StepTime, not this member, which would call itself.
    return ::StepTime(S, Delta);
}

void ThjsForm::StepField(TimeField* Field, qint16 Delta)
{
    // The whole stored bytes are stepped, not the shortened text shown, and the result is stored
    // back as Latin-1 bytes.
    Field->setBytes(StepTime(Field->decodedText(), Delta).toLatin1());
}

void ThjsForm::StepByKey(TimeStep Step, TimeField* Field, UpDown* Beside)
{
    switch (Step) {
    case TimeStep::MinuteForward:
        // The keys press the up-down, so stepping follows the same handlers the mouse reaches.
        return Beside->press(Qt::LeftButton, TUDBtnType::btNext);
    case TimeStep::MinuteBack:
        return Beside->press(Qt::LeftButton, TUDBtnType::btPrev);
    case TimeStep::HourForward:
        return Beside->press(Qt::RightButton, TUDBtnType::btNext);
    case TimeStep::HourBack:
        // No mouse button steps back an hour, so the field is stepped directly.
        return StepField(Field, -60);
    }
}
