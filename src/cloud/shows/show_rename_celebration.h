#pragma once
// The short notice offered after the show got a new name.

#include <QUuid>

#include <optional>
#include <string>

namespace velumbra {

struct ShowRenameCelebration {
    QUuid id = QUuid::createUuid();
    std::string name;
    std::optional<std::string> previousName;
    bool operator==(const ShowRenameCelebration&) const = default;
};

}  // namespace velumbra
