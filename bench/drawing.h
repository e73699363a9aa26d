#pragma once

#include <X11/Xlib.h>

#include <optional>

// What a program draws on the screen, as the X server's DAMAGE extension
// reports it: each rectangle of the screen that a request changed.
struct DrawnArea {
    int x;
    int y;
    int width;
    int height;
};

// Asks the server to report everything drawn on the screen to `display`,
// the windows on it included; false where the server has no DAMAGE.
bool reportDrawing(Display* display);

// The area an event reports drawn; nothing for any other event.
std::optional<DrawnArea> drawnArea(const XEvent& event);
