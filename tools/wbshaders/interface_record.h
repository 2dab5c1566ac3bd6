// One line of interface.jsonl: a shader's constants, inputs, samplers, interpolators and counts
// as a compact JSON object.
#pragma once

#include <string>
#include <string_view>

#include "run_batch.h"
#include "zushaders/container.h"
#include "zushaders/translator.h"

namespace wbshaders {

// The line for a translated container, without a line end.
std::string buildInterfaceRecord(const RunRecord& record,
                                 const zushaders::ShaderContainer& container,
                                 const zushaders::TranslationResult& translation);

// Names are written in their stored bytes: backslash and double quote get a backslash before
// them, control bytes 0x00-0x1F become one space, everything else is copied.
void appendEscapedName(std::string& out, std::string_view name);

}  // namespace wbshaders
