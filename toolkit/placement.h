#pragma once

#include <QPoint>

class QWidget;

// Places a main window with its frame's top left at `framePosition`, and keeps
// the size the layout gave it as its outer size, frame included, once the
// window system reports the frame. The client area never shrinks below what
// its controls need.
void placeAsDesigned(QWidget* window, QPoint framePosition);
