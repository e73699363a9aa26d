/*
 * Lets Tab reach each radio button directly under `parent` only while it is checked; its focus
 * policy follows every toggle, with click focus otherwise.
 */
#include "radiobuttontab.h"

#include <QRadioButton>

void tabToCheckedRadioButtonOnly(QWidget* parent)
{
    for (QRadioButton* button : parent->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) {
        const auto follow = [button](bool checked) {
            button->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
        };
        follow(button->isChecked());
        QObject::connect(button, &QAbstractButton::toggled, button, follow);
    }
}
