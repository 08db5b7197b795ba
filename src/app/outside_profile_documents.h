/*
 * Builds a profile document with a single mode from a list of channels and writes it as a JSON
 * file named after its id. The callers cache their documents before they make the application
 * state, then look each profile up by that same id.
 */
#pragma once
// Fixture profile documents as they arrive from outside, written where the profile library's
// cache keeps them, for tests that patch them over the real decoder and application state.

#include "fixtures/library/fixture_profile_store.h"
#include "platform/app_paths.h"
#include "platform/json_coding.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velumbra::testing {

// The bounds are written out as given, so a table may run backwards, with min above max.
struct ProfileRange {
    int min;
    int max;
    std::string text;
};
// With `ranges` left empty the channel's JSON has no "ranges" key at all, rather than an empty
// list.
struct ProfileChannel {
    std::string name;
    int byDefault;
    std::vector<ProfileRange> ranges = {};
};

inline Json outsideProfileDocument(const std::string& id, const std::string& category, const std::vector<ProfileChannel>& channels) {
    Json list = Json::array();
    for (std::size_t i = 0; i < channels.size(); ++i) {
        // The index counts from 0 in list order, so the order of `channels` decides each channel's
        // offset from the fixture's address.
        Json channel{{"index", i}, {"name", channels[i].name}, {"label", channels[i].name},
                     {"defaultValue", channels[i].byDefault}};
        if (!channels[i].ranges.empty()) {
            Json ranges = Json::array();
            for (const auto& range : channels[i].ranges)
                ranges.push_back(Json{{"min", range.min}, {"max", range.max}, {"label", range.text},
                                      {"description", range.text}});
            channel["ranges"] = ranges;
        }
        list.push_back(channel);
    }
    return Json{{"id", id},
                {"name", id},
                {"manufacturer", "Elsewhere"},
                {"category", category},
                {"modes", Json{{"std", Json{{"id", "std"}, {"label", "Standard"}, {"channelCount", channels.size()},
                                            {"channels", list}}}}}};
}

// Returns void because the fatal assertions need it; a failed one leaves this function only, and
// the calling test runs on.
inline void cacheOutsideProfile(const Json& profile) {
    const QString folder = AppPaths::appSubfolder(QStringLiteral("FixtureProfileCache"));
    QDir().mkpath(folder);
    QFile marker(folder + "/" + FixtureProfileStore::schemaVersionFileName);
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write("1");
    marker.close();
    // The id becomes the file name, so a second document with the same id replaces the first.
    QFile file(folder + "/" + QString::fromStdString(profile["id"].get<std::string>()) + ".json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(profile.dump()));
}

}  // namespace velumbra::testing
