/*
 * Defines the context's virtual destructor, which adds nothing to QObject's.
 */
#include "stage/layout/stage_editing_context.h"

namespace velumbra {

StageEditingContext::~StageEditingContext() = default;

}  // namespace velumbra
