#pragma once
// What the layout coordinator needs of the cloud sync: marking layouts for upload or removal,
// starting an upload, and the layout lists the sync has merged from remote changes. The base
// does nothing; the cloud sync fills it in.

#include "stage/layout/stage_layout.h"

#include <QObject>

#include <string>
#include <vector>

namespace velumbra {

class LayoutSyncService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Adds the layout to the pending uploads (the upload reads it from the stored list).
    virtual void markUpsert(const std::string& layoutId) { (void)layoutId; }
    // Adds the layout to the pending deletions and drops it from the pending uploads.
    virtual void markDelete(const std::string& layoutId) { (void)layoutId; }
    // Uploads what is pending.
    virtual void save() {}

Q_SIGNALS:
    // The whole list after a batch of remote changes was merged into the stored list.
    void layoutsChanged(const std::vector<velumbra::StageLayout>& layouts);
};

}  // namespace velumbra
