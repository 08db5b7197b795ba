#pragma once

#include <QRect>
#include <Qt>

#include <optional>

class QWindow;

namespace velumbra {

// A top-level window as the window system holds it at this moment, asked directly: a move, a
// resize or a state change it has already made is here even while its notice still waits in
// the event queue. Asking runs nothing else (no events, no timers).
struct NativeWindowFrame {
    // The content area (no title bar or borders), in screen coordinates.
    QRect content;
    // Maximised, minimised or full screen, where a window manager keeps them (none does on a
    // bare X server, where only the program's own requests would count).
    std::optional<Qt::WindowStates> states;
};

// None where the platform cannot be asked (not X11, no native window yet, the window gone).
std::optional<NativeWindowFrame> nativeWindowFrame(const QWindow& window);

}  // namespace velumbra
