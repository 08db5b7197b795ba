/*
 * Reads a window's position, size and states from the X server over Qt's own xcb connection.
 * nativeWindowFrame waits for a reply to each request in turn, then converts device pixels to Qt's
 * coordinates. Losing the window before its geometry or origin is read gives no frame at all,
 * whereas a missing window manager leaves only the states empty. Each helper treats a null reply
 * as an absent value, so X errors never reach the caller.
 */
#include "platform/native_window_frame.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace velumbra {
namespace {

// xcb allocates replies with malloc and leaves them to the caller, so they need free rather than
// delete.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> owned(Reply* reply) {
    return ReplyPtr<Reply>(reply, &std::free);
}

// The 1 asks only for an atom that already exists. A name nobody has interned gives XCB_ATOM_NONE
// instead of being created on the server.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const auto reply = owned(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(qstrlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_ATOM_NONE;
}

// The window named by `owner`'s `property`, if it holds one.
std::optional<xcb_window_t> windowIn(xcb_connection_t* connection, xcb_window_t owner, xcb_atom_t property) {
    // The length is counted in 32-bit units, so 1 fetches the four bytes of one window id. A
    // missing property answers with format 0 and fails the check below.
    const auto reply = owned(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, owner, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

// A window manager that keeps the states (EWMH): its check window names itself, so a property
// left behind by one that has gone does not count.
bool managerKeepsStates(xcb_connection_t* connection, xcb_window_t root) {
    const xcb_atom_t check = atom(connection, "_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_ATOM_NONE)
        return false;
    const auto manager = windowIn(connection, root, check);
    // If the root names window 0x400001, that window's own property must also hold 0x400001. A
    // destroyed window gives no value, which doesn't equal manager.
    return manager && windowIn(connection, *manager, check) == manager;
}

Qt::WindowStates statesOf(xcb_connection_t* connection, xcb_window_t window) {
    const xcb_atom_t property = atom(connection, "_NET_WM_STATE");
    if (property == XCB_ATOM_NONE)
        return Qt::WindowNoState;
    // Reads at most 64 atoms. A window without the property answers with type None, which counts
    // as no states.
    const auto reply = owned(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 64), nullptr));
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
        return Qt::WindowNoState;
    const xcb_atom_t vertical = atom(connection, "_NET_WM_STATE_MAXIMIZED_VERT");
    const xcb_atom_t horizontal = atom(connection, "_NET_WM_STATE_MAXIMIZED_HORZ");
    const xcb_atom_t fullScreen = atom(connection, "_NET_WM_STATE_FULLSCREEN");
    const xcb_atom_t hidden = atom(connection, "_NET_WM_STATE_HIDDEN");
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes and each atom takes four: 12 bytes are 3 atoms.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    bool tall = false;
    bool wide = false;
    Qt::WindowStates states = Qt::WindowNoState;
    for (int i = 0; i < count; ++i) {
        // An atom that was never interned is XCB_ATOM_NONE; the guards keep it from matching a
        // zero entry in the list.
        tall = tall || (vertical != XCB_ATOM_NONE && atoms[i] == vertical);
        wide = wide || (horizontal != XCB_ATOM_NONE && atoms[i] == horizontal);
        if (fullScreen != XCB_ATOM_NONE && atoms[i] == fullScreen)
            states |= Qt::WindowFullScreen;
        if (hidden != XCB_ATOM_NONE && atoms[i] == hidden)
            states |= Qt::WindowMinimized;
    }
    // EWMH keeps the two directions apart; a window stretched in only one of them is not reported
    // as maximised.
    if (tall && wide)
        states |= Qt::WindowMaximized;
    return states;
}

}  // namespace

std::optional<NativeWindowFrame> nativeWindowFrame(const QWindow& window) {
    // winId() would make a native window where there is none: only one that exists is asked.
    if (!window.handle() || !qGuiApp)
        return std::nullopt;
    // Null when Qt runs on another platform, such as Wayland.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const auto geometry = owned(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr));
    if (!geometry)
        return std::nullopt;
    // The geometry's own x and y are relative to the parent, which may be the window manager's
    // frame. Translating the window's (0, 0) to the root gives the content's true corner.
    const auto origin = owned(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, id, geometry->root, 0, 0), nullptr));
    if (!origin)
        return std::nullopt;
    NativeWindowFrame frame;
    // The toolkit's coordinates are the screen's own scaled about its origin.
    const qreal scale = window.devicePixelRatio();
    const QPoint screenOrigin = window.screen() ? window.screen()->geometry().topLeft() : QPoint();
    // With a screen origin of (1920, 0), scale 2 and a corner at (2120, 100), the offset (200,
    // 100) halves to (100, 50), giving (2020, 50). Dividing the whole position would scale the
    // origin too.
    const QPoint at = screenOrigin + (QPointF(QPoint(origin->dst_x, origin->dst_y) - screenOrigin) / scale).toPoint();
    frame.content = QRect(at, (QSizeF(geometry->width, geometry->height) / scale).toSize());
    // Left unset without a manager, so callers can tell unknown states from Qt::WindowNoState.
    if (managerKeepsStates(connection, geometry->root))
        frame.states = statesOf(connection, id);
    return frame;
}

}  // namespace velumbra
