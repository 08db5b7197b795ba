#pragma once
// The show's stage layouts on this machine: the user default "stageLayouts" holds the whole
// list as a JSON array; "activeLayoutId" and "userSetLayoutId" name the active and the
// explicitly chosen layout. Unreadable data never stops the program: loading answers with the
// default layout and leaves the stored bytes alone until the next save replaces them.

#include "platform/clock.h"
#include "platform/log.h"
#include "stage/layout/stage_layout.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velumbra {

class UserDefaults;

class LayoutStorage {
public:
    static constexpr const char* layoutsKey = "stageLayouts";
    static constexpr const char* activeLayoutIdKey = "activeLayoutId";
    static constexpr const char* userSetLayoutIdKey = "userSetLayoutId";

    // Over the process's user defaults and steady clock unless given others.
    explicit LayoutStorage(UserDefaults* defaults = nullptr, std::shared_ptr<const MonotonicClock> clock = nullptr);

    // Never empty: nothing stored, an empty array or undecodable data give the default layout.
    std::vector<StageLayout> loadLayouts();
    // Whether a list of at least one layout is stored (loading gives the placeholder otherwise).
    bool hasSavedLayouts() const;
    // Writes the whole list; a list that cannot be encoded (a NaN or an infinity) is refused,
    // logged, and the stored value kept. Returns whether it was written.
    bool saveLayouts(const std::vector<StageLayout>& layouts);
    // Removes the layout and repairs the two stored identifiers.
    void deleteLayout(const std::string& id);
    // Forgets the list and both identifiers (when the current show changes).
    void clearAll();

    UserDefaults& defaults() const { return *defaults_; }

    // The JSON array form of the stored list (compact; dates as seconds since 2001).
    static std::string encode(const std::vector<StageLayout>& layouts);
    // Throws DecodeError.
    static std::vector<StageLayout> decode(std::string_view json);

private:
    // Debug messages at most once every 5 s, sharing one time stamp; errors are never throttled.
    void logThrottled(const QString& message);

    UserDefaults* defaults_;
    std::shared_ptr<const MonotonicClock> clock_;
    std::optional<double> lastLogTime_;
    Logger log_{"com.velumbra", "LayoutStorage"};
};

}  // namespace velumbra
