/*
 * Builds virtual console grid pages and turns them into JSON and back. The constructor bounds the
 * grid size, while decoding assigns the fields directly. Both JSON directions share one UUID text
 * form, written in upper case and checked for length on reading.
 */
#include "model/vc_page.h"

#include <algorithm>

namespace velumbra {

// Out-of-range sizes move to the nearest bound: 40 columns become 32, and 0 rows become 1.
VCPage::VCPage(QUuid id_, std::string name_, std::int64_t sortOrder_, std::int64_t columns_, std::int64_t rows_)
    : id(id_),
      name(std::move(name_)),
      sortOrder(sortOrder_),
      columns(std::clamp<std::int64_t>(columns_, 1, 32)),
      rows(std::clamp<std::int64_t>(rows_, 1, 24)) {}

const VCPage& VCPage::defaultPage() {
    static const VCPage page(QUuid(QStringLiteral("00000000-0000-0000-0000-000000000001")), "Page 1", 0, 12, 8);
    return page;
}

VCPage VCPage::makeNewLayoutPage() {
    return VCPage(QUuid::createUuid(), "Page 1", 0, 12, 8);
}

std::string consoleUUIDText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

QUuid requireConsoleUUID(const Json& object, std::string_view key) {
    const auto text = requireField<QString>(object, key);
    const QUuid id(text);
    // QUuid turns unreadable text into a null id, so null passes only when the text spells it out.
    // The length check refuses forms QUuid also reads, such as one in braces (38 characters).
    if (text.size() != 36 || (id.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000")))
        throw DecodeError("Field \"" + std::string(key) + "\": not a UUID: " + text.toStdString());
    return id;
}

void to_json(Json& j, const VCPage& page) {
    j = Json::object();
    j["id"] = consoleUUIDText(page.id);
    j["name"] = page.name;
    j["sortOrder"] = page.sortOrder;
    j["columns"] = page.columns;
    j["rows"] = page.rows;
}

void from_json(const Json& j, VCPage& page) {
    // Reading does not clamp: a stored page keeps its size.
    page.id = requireConsoleUUID(j, "id");
    page.name = requireField<std::string>(j, "name");
    page.sortOrder = requireField<std::int64_t>(j, "sortOrder");
    page.columns = requireField<std::int64_t>(j, "columns");
    page.rows = requireField<std::int64_t>(j, "rows");
}

}  // namespace velumbra
