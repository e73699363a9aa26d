#pragma once

// The look the window is drawn in by default: on Windows, the system's own
// ("windowsvista", on Windows 11 too, with the classic "Windows" style where
// its plugin is missing); elsewhere the classic "Windows" style the layout
// was designed with, whose group boxes carry their caption on the frame
// line, as on Windows. Called before the application object is made, it is
// only the default: a style the user names (the -style option,
// QT_STYLE_OVERRIDE) takes its place.
void useDesktopStyle();
