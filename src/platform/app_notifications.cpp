#include "platform/app_notifications.h"

namespace velumbra {

AppNotifications& AppNotifications::shared() {
    static auto* center = new AppNotifications;  // lives as long as the process
    return *center;
}

void AppNotifications::post(const QString& name, const QVariant& object) {
    emit posted(name, object);
}

}  // namespace velumbra
