// The shape of a shader's control flow, decided before any text is written: a tree of
// structured constructs (ifs, if/else, loops) and, where forward jumps overlap without
// nesting or leave a loop, clauses under guards. Only flow that no tree can hold (calls,
// returns, backward jumps, unmatched loops) is left to the pc dispatch loop.
#pragma once

#include <cstdint>
#include <vector>

#include "translator/microcode.h"
#include "translator/opcodes.h"

namespace zushaders {

enum class ControlFlowShape : uint8_t {
    Nested,    // ifs over conditional forward jumps and loops only
    IfElse,    // also if/else, or code an unconditional jump passes over
    Guarded,   // also clauses under guards
    Dispatch,  // the pc dispatch loop
};

struct ControlFlowNode {
    enum class Kind : uint8_t {
        Exec,       // one exec clause
        Skip,       // if over the instructions a conditional jump passes over
        IfElse,     // a conditional jump over a block that ends by jumping over a second block
        Loop,       // loop start to loop end
        GuardJump,  // a jump that sets the guard of its target
    };
    Kind kind = Kind::Exec;
    uint32_t index = 0;                 // the node's first control-flow instruction
    uint32_t end = 0;                   // Skip, IfElse, GuardJump: jump target; Loop: the loop end
    uint32_t elseStart = 0;             // IfElse: first instruction of the second block
    bool guardStart = false;            // opens a guard that holds this node and the next ones
    bool guardEnd = false;              // the guard closes after this node
    bool leavesLoops = false;           // GuardJump: its target lies after every loop around it
    bool leftByJump = false;            // Loop: a jump inside it leaves it
    bool breakAfter = false;            // Loop: left by a jump that also leaves the loop around it
    bool clearsGuard = false;           // Loop: each iteration starts with the guard clear
    std::vector<ControlFlowNode> body;  // Skip, Loop, the first block of IfElse
    std::vector<ControlFlowNode> elseBody;
};

struct ControlFlowPlan {
    ControlFlowShape shape = ControlFlowShape::Nested;
    std::vector<ControlFlowNode> nodes;  // empty for Dispatch
};

ControlFlowPlan planControlFlow(const std::vector<xenos::ControlFlowInstruction>& flow);

}  // namespace zushaders
