// Name tables of the text form: opcodes, formats, usages, export registers.
#pragma once

#include "fxasm_text.h"

namespace fxasm::detail {

const NameTable& vectorOpcodes();       // 0-29
const NameTable& scalarOpcodes();       // 0-50 (41 has no name)
const NameTable& vertexFormats();       // vertex fetch data formats
const NameTable& usages();              // Direct3D 9 declaration usages 0-13
const NameTable& fetchOpcodes();        // texture fetch opcodes by name
const NameTable& controlFlowOpcodes();  // 0-15
// The control-flow opcodes that run a clause: exec, exece, cexec, cexece, pexec, pexece, cexec2
// and cexece2 (1-6, 13 and 14).
bool isExecFamily(uint32_t opcode);
const NameTable& textureDims();      // 1d 2d 3d cube
const NameTable& constantSets();     // bool int4 float4 sampler
const NameTable& constantClasses();  // D3DXPARAMETER_CLASS
const NameTable& constantTypes();    // D3DXPARAMETER_TYPE
const NameTable& allocKinds();       // position interpolators colors

// Export register number from a number 0-63 or an alias (oPos, oC0, o5, ...).
uint32_t exportRegister(std::string_view text);

}  // namespace fxasm::detail
