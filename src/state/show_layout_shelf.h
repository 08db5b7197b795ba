#pragma once
// Each show's stage layouts while the show sync keeps no per-show copy of its own: the working
// layout keys ("stageLayouts", "activeLayoutId", "userSetLayoutId") belong to one show at a
// time. At a switch they are put aside under that show and the new show's are put back, so each
// show keeps its own layouts, stage size and elements. The user default "showStageLayouts"
// holds {"workingShowId": id, "shows": {id: {key: value or null}}}; the stored layout list is
// kept as its text, never re-encoded.

#include "stage/layout/layout_storage.h"

#include <string>

namespace velumbra {

class ShowLayoutShelf {
public:
    static constexpr const char* shelfKey = "showStageLayouts";

    explicit ShowLayoutShelf(LayoutStorage storage) : storage_(std::move(storage)) {}

    // Makes the working keys the show's. Keys that already are its own stay as they are; keys
    // no show owned yet (stored before shows kept their own) become this show's.
    void switchTo(const std::string& showId);

private:
    LayoutStorage storage_;
    Logger log_{"com.velumbra", "SyncManager"};
};

}  // namespace velumbra
