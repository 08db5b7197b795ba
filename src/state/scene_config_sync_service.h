#pragma once
// The scene-program sync as the application state holds it; the interface lives beside the
// scene-program catalogue so that lower layers can name it too.

#include "show/programs/model/scene_config_sync_service.h"
