#pragma once
// Precompiled header: the heavy, stable headers almost every file includes.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QTimer>
#include <QWidget>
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
