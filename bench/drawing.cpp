#include "drawing.h"

#include <cstring>

// The DAMAGE extension spoken through Xlib directly: its two requests and its
// one event are all the benchmark needs, and its client library's headers are
// not installed with Xlib's. Xlib's internal header last: its min and max
// macros break the C++ headers.
#include <X11/Xlibint.h>
#include <X11/extensions/damageproto.h>

namespace {

// An event of the extension, as Xlib hands it out: the fields every event
// starts with, then the drawn rectangle.
struct DamageEvent {
    int type;
    unsigned long serial;
    Bool sendEvent;
    Display* display;
    Drawable drawable;
    DrawnArea area;
};
static_assert(sizeof(DamageEvent) <= sizeof(XEvent));

int damageEventBase = -1;

Bool fromWire(Display* display, XEvent* event, xEvent* wire)
{
    const auto* notify = reinterpret_cast<const xDamageNotifyEvent*>(wire);
    const DamageEvent damage{
        .type = notify->type & 0x7f,
        .serial = _XSetLastRequestRead(display, reinterpret_cast<xGenericReply*>(wire)),
        .sendEvent = (notify->type & 0x80) != 0,
        .display = display,
        .drawable = notify->drawable,
        .area = {.x = notify->area.x, .y = notify->area.y, .width = notify->area.width, .height = notify->area.height},
    };
    std::memcpy(event, &damage, sizeof damage);
    return True;
}

} // namespace

// Xlib's request macros name the display `dpy`.
bool reportDrawing(Display* dpy)
{
    int opcode = 0;
    int errorBase = 0;
    if (!XQueryExtension(dpy, DAMAGE_NAME, &opcode, &damageEventBase, &errorBase))
        return false;
    XESetWireToEvent(dpy, damageEventBase + XDamageNotify, fromWire);

    LockDisplay(dpy);
    xDamageQueryVersionReq* version = nullptr;
    GetReq(DamageQueryVersion, version);
    version->reqType = opcode;
    version->damageReqType = X_DamageQueryVersion;
    version->majorVersion = DAMAGE_MAJOR;
    version->minorVersion = DAMAGE_MINOR;
    xDamageQueryVersionReply reply;
    const bool answered = _XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xTrue) != 0;
    if (answered) {
        // Drawing in a window changes the screen beneath it, so a damage
        // object on the root window reports what every window draws.
        xDamageCreateReq* create = nullptr;
        GetReq(DamageCreate, create);
        create->reqType = opcode;
        create->damageReqType = X_DamageCreate;
        create->damage = XAllocID(dpy);
        create->drawable = DefaultRootWindow(dpy);
        create->level = XDamageReportRawRectangles;
    }
    UnlockDisplay(dpy);
    SyncHandle();
    return answered;
}

std::optional<DrawnArea> drawnArea(const XEvent& event)
{
    if (damageEventBase < 0 || event.type != damageEventBase + XDamageNotify)
        return std::nullopt;
    DamageEvent damage;
    std::memcpy(&damage, &event, sizeof damage);
    return damage.area;
}
