#pragma once
// Precompiled header of the non-UI layers: the heavy, stable headers most of their files
// include. No widget header here; the UI layers add theirs in pch_ui.h. Kept small on purpose:
// every compile maps the whole precompiled file.
#include <QObject>
#include <QString>
#include <QVariant>
#include <nlohmann/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>
