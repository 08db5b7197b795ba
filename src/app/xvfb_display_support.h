#pragma once
// For process tests that run a windowed copy: a private Xvfb display (it picks a free number)
// and xdotool on it to find windows, click, type and press keys as a user does.

#include "test_environment.h"

#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

namespace velumbra::window_test {

struct XvfbDisplay {
    QProcess xvfb;
    QString name;

    bool start() {
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                            QStringLiteral("tcp")});
        if (!xvfb.waitForStarted())
            return false;
        QByteArray number;
        if (!testing::waitUntil(
                [&] {
                    number += xvfb.readAllStandardOutput();
                    return number.contains('\n');
                },
                std::chrono::seconds(20)))
            return false;
        name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        return true;
    }

    QString xdotool(const QStringList& arguments) const {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), name);
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("xdotool"), arguments);
        tool.waitForFinished(20000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

    // The visible windows named `title` of width × height, first found first.
    QString window(const QString& title, int width, int height) const {
        const QStringList ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                         QStringLiteral("^%1$").arg(title)})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& id : ids) {
            const QString shape = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
            if ((width == 0 || shape.contains(QStringLiteral("WIDTH=%1\n").arg(width)))
                && (height == 0 || shape.contains(QStringLiteral("HEIGHT=%1").arg(height))))
                return id;
        }
        return {};
    }

    QStringList visibleWindows() const {
        return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral(".*")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // A window that is visible now and was not in `before`, of the given size.
    QString newWindow(const QStringList& before, QSize size) const {
        for (const QString& id : visibleWindows()) {
            if (before.contains(id))
                continue;
            const QString shape = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
            if (shape.contains(QStringLiteral("WIDTH=%1\n").arg(size.width()))
                && shape.contains(QStringLiteral("HEIGHT=%1").arg(size.height())))
                return id;
        }
        return {};
    }

    // Gives `window` the input focus and returns once the server has moved it there. Keys go
    // to the window that has the focus when they are sent, and an application sets the focus
    // on a window it has just shown only once it has handled the window's mapping, which a
    // loaded machine delays: typed before that, they reach the window behind (a modal sheet's
    // parent, which drops them). Moved first, the application hears the focus change before
    // the keys.
    void focus(const QString& window) const {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    }

    // Text typed on the keyboard into `window`.
    void type(const QString& window, const QString& text) const {
        focus(window);
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
    }

    // Keys pressed on the keyboard ("ctrl+q") with `window` given the focus first.
    void press(const QString& window, const QString& keys) const {
        focus(window);
        xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
    }

    void click(const QString& window, QPoint at) const {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(at.x()),
                 QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    }

    ~XvfbDisplay() {
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    }
};

}  // namespace velumbra::window_test
