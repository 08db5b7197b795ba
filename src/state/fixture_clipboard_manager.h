#pragma once
// The application's own fixture clipboard: copy holds the selected fixtures in memory (never
// on the system clipboard), paste patches new fixtures of the same types beside them on the
// stage. Main thread only; nothing is persisted.

#include "model/fixture_position.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class AppState;
class LayoutProvider;

class FixtureClipboardManager : public QObject {
    Q_OBJECT
public:
    struct CopiedFixtureData {
        std::string profileId;
        std::string name;
        std::optional<std::string> selectedModeId;
        std::optional<QByteArray> settingsData;
        FixturePosition position;
        std::int64_t universe = 1;
        bool operator==(const CopiedFixtureData&) const = default;
    };

    // What a paste did: the new fixtures' ids, and the names of the entries left out because
    // their universe had no free address for them.
    struct PasteResult {
        std::vector<std::string> pastedIds;
        std::vector<std::string> skippedFullUniverse;
    };

    using QObject::QObject;

    const std::vector<CopiedFixtureData>& entries() const { return entries_; }

    // The stage whose active layout copy reads and paste writes; none: no layout is active.
    // Non-owning; the provider outlives the clipboard or is reset first.
    void setLayoutProvider(LayoutProvider* provider) { layouts_ = provider; }

    // Replaces the entries with the selected fixtures; nothing selected keeps them.
    void copy(AppState& state);
    // Patches a copy of every entry. Does nothing without entries or without an active layout.
    PasteResult paste(AppState& state);

    // How far right each paste lands from the last one.
    static constexpr double pasteOffset = 0.03;

Q_SIGNALS:
    void entriesChanged();

private:
    LayoutProvider* layouts_ = nullptr;
    std::vector<CopiedFixtureData> entries_;
};

}  // namespace velumbra
