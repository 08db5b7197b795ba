#pragma once
// Precompiled header of the UI layers (ui, the */ui/ views, app).
#include "pch.h"

#include <QWidget>
