#pragma once
// The assistant's five stage tools as the language model receives them: name, description and
// the JSON schema of the arguments. The texts are instructions to the model; the argument
// names are what the assistant's dispatcher reads. Each is built once, on first use.

#include "platform/json_coding.h"

#include <vector>

namespace velumbra::StageToolSchemas {

const Json& addStageElement();
const Json& removeStageElement();
const Json& updateStageElement();
const Json& mountFixtureOnElement();
const Json& configureStage();

// The five, in the order above.
std::vector<Json> all();

}  // namespace velumbra::StageToolSchemas
