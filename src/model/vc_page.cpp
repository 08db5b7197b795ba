#include "model/vc_page.h"

#include <algorithm>

namespace velumbra {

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

void to_json(Json& j, const VCPage& page) {
    j = Json::object();
    j["id"] = page.id.toString(QUuid::WithoutBraces).toUpper().toStdString();
    j["name"] = page.name;
    j["sortOrder"] = page.sortOrder;
    j["columns"] = page.columns;
    j["rows"] = page.rows;
}

void from_json(const Json& j, VCPage& page) {
    const auto idText = requireField<QString>(j, "id");
    const QUuid id(idText);
    if (idText.size() != 36 || (id.isNull() && idText != QLatin1String("00000000-0000-0000-0000-000000000000")))
        throw DecodeError("Field \"id\": not a UUID: " + idText.toStdString());
    // Reading does not clamp: a stored page keeps its size.
    page.id = id;
    page.name = requireField<std::string>(j, "name");
    page.sortOrder = requireField<std::int64_t>(j, "sortOrder");
    page.columns = requireField<std::int64_t>(j, "columns");
    page.rows = requireField<std::int64_t>(j, "rows");
}

}  // namespace velumbra
