#pragma once
// One page of the virtual console's grid, and the page a new console layout starts with.

#include "platform/json_coding.h"

#include <QUuid>

#include <cstdint>
#include <string>
#include <string_view>

namespace velumbra {

struct VCPage {
    QUuid id;
    std::string name;
    std::int64_t sortOrder = 0;
    std::int64_t columns = 12;
    std::int64_t rows = 8;

    VCPage() = default;
    // Clamps columns to 1...32 and rows to 1...24; sortOrder is kept.
    VCPage(QUuid id, std::string name, std::int64_t sortOrder, std::int64_t columns, std::int64_t rows);

    // The built-in page "00000000-0000-0000-0000-000000000001".
    static const VCPage& defaultPage();
    // The only page of a new console layout: "Page 1", 12 x 8, with a new random identifier.
    static VCPage makeNewLayoutPage();

    bool operator==(const VCPage&) const = default;
};

// The console's UUID text: 36 characters, hyphenated, upper case.
std::string consoleUUIDText(const QUuid& id);
// Reads a UUID field in either case; anything else throws DecodeError.
QUuid requireConsoleUUID(const Json& object, std::string_view key);

void to_json(Json& j, const VCPage& page);
void from_json(const Json& j, VCPage& page);

}  // namespace velumbra
