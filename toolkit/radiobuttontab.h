#pragma once

class QWidget;

// Tab visits only the checked radio button of each group among `parent`'s
// children, as on the classic desktop; the arrow keys still move the check.
void tabToCheckedRadioButtonOnly(QWidget* parent);
