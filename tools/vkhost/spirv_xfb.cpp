/*
 * Rewrites a vertex module so that its outputs can be captured, and reports which output locations
 * a module uses. Both jobs start with readModule, which collects ids, decorations and section
 * boundaries into ModuleFacts in one walk. The rewriter then accepts only modules whose boundaries
 * are present and in order, gives each capturable output a byte offset, and splices new
 * instructions in at three places. Nothing existing is altered and no new id is made, so the
 * header stays valid as it is.
 */
#include "vkhost/spirv_xfb.h"

#include "vkhost/spirv_words.h"

#include <map>
#include <optional>

namespace zushaders::vkhost {

namespace {

using namespace spirv;

// Enumerants and decorations of the SPIR-V binary format that the rewriter reads and adds.
constexpr uint32_t kCapabilityTransformFeedback = 53;
constexpr uint32_t kExecutionModeXfb = 11;
constexpr uint32_t kExecutionModelVertex = 0;
constexpr uint32_t kStorageClassOutput = 3;
constexpr uint32_t kDecorationBuiltIn = 11;
constexpr uint32_t kDecorationLocation = 30;
constexpr uint32_t kDecorationOffset = 35;
constexpr uint32_t kDecorationXfbBuffer = 36;
constexpr uint32_t kDecorationXfbStride = 37;
constexpr uint32_t kBuiltInPosition = 0;
constexpr uint32_t kBuiltInPointSize = 1;
constexpr uint32_t kBuiltInClipDistance = 3;

// The opcodes treated as decorations. The first one met marks where the new decorations are
// inserted.
bool isAnnotation(uint32_t opcode) {
    return (opcode >= 71 && opcode <= 75) || opcode == 332 || opcode == 5632 || opcode == 5633;
}

// Builds an instruction's first word, with the length in the high half: instruction(4,
// kOpDecorate) is 0x00040047. The count includes this word.
uint32_t instruction(uint32_t wordCount, uint32_t opcode) {
    return (wordCount << 16) | opcode;
}

// What one walk over a module finds. The positions are word indices into the original module; 0
// can mean "none" because the header occupies the first words.
struct ModuleFacts {
    size_t afterCapabilities = 0;  // word index where a new capability goes
    size_t afterModes = 0;         // after the last entry point or execution mode
    size_t firstAnnotation = 0;    // 0: none seen
    std::optional<uint32_t> vertexEntry;
    bool hasXfbCapability = false;
    bool hasMemberBuiltIn = false;
    std::vector<uint32_t> outputs;           // Output variable ids in module order
    std::map<uint32_t, uint32_t> locations;  // id -> Location
    std::map<uint32_t, uint32_t> builtIns;   // id -> BuiltIn
};

bool fail(std::string* error, const std::string& message) {
    if (error != nullptr)
        *error = message;
    return false;
}

// Walks every instruction and notes what the rewriter needs; false on words that are no module.
bool readModule(const std::vector<uint32_t>& words, ModuleFacts& facts, std::string* error) {
    std::vector<Instruction> list;
    if (!listInstructions(words, list, error))
        return false;
    for (const Instruction& instruction : list) {
        const size_t at = instruction.at;
        const uint32_t count = instruction.count;
        const uint32_t opcode = instruction.opcode;
        const uint32_t* op = &words[at];
        switch (opcode) {
            case kOpCapability:
                // Overwritten at each capability, so it ends up just past the last one. afterModes
                // works the same way.
                facts.afterCapabilities = at + count;
                if (count >= 2 && op[1] == kCapabilityTransformFeedback)
                    facts.hasXfbCapability = true;
                break;
            case kOpEntryPoint:
                // Only the first vertex entry point is kept; the Xfb mode is later added to that
                // one alone.
                if (count >= 3 && op[1] == kExecutionModelVertex && !facts.vertexEntry)
                    facts.vertexEntry = op[2];
                facts.afterModes = at + count;
                break;
            case kOpExecutionMode:
            case kOpExecutionModeId:
                facts.afterModes = at + count;
                break;
            case kOpVariable:
                if (count >= 4 && op[3] == kStorageClassOutput)
                    facts.outputs.push_back(op[2]);
                break;
            case kOpDecorate:
                // Decorations come before the variables they refer to, so they are stored for
                // every id and matched with the outputs after the walk.
                if (count >= 4 && op[2] == kDecorationLocation)
                    facts.locations[op[1]] = op[3];
                if (count >= 4 && op[2] == kDecorationBuiltIn)
                    facts.builtIns[op[1]] = op[3];
                break;
            case kOpMemberDecorate:
                // A built-in on a struct member has no variable of its own to look up by id, so
                // the module is only flagged here and readVertexModule rejects it.
                if (count >= 5 && op[3] == kDecorationBuiltIn)
                    facts.hasMemberBuiltIn = true;
                break;
            default:
                break;
        }
        if (isAnnotation(opcode) && facts.firstAnnotation == 0)
            facts.firstAnnotation = at;
    }
    return true;
}

// Adds the conditions that only the rewriter needs; outputLocationMask calls readModule directly
// and so also takes other shader stages.
bool readVertexModule(const std::vector<uint32_t>& words, ModuleFacts& facts, std::string* error) {
    if (!readModule(words, facts, error))
        return false;
    if (!facts.vertexEntry)
        return fail(error, "SPIR-V module has no vertex entry point");
    if (facts.afterCapabilities == 0 || facts.firstAnnotation == 0)
        return fail(error, "SPIR-V module has no capabilities or no decorations");
    // The copy in addTransformFeedback uses these positions as range ends, so each must not lie
    // before the previous one. Equal positions are fine and give an empty range.
    if (facts.afterCapabilities > facts.afterModes || facts.afterModes > facts.firstAnnotation)
        return fail(error, "SPIR-V module sections are out of order");
    if (facts.hasMemberBuiltIn)
        return fail(error, "SPIR-V vertex outputs in a block are not supported");
    return true;
}

// The byte offset of one output in the captured vertex, if it is captured.
std::optional<uint32_t> captureOffset(const ModuleFacts& facts, uint32_t id) {
    // A built-in decoration decides alone: an output with an unlisted built-in is not captured,
    // even if it also has a Location.
    if (auto b = facts.builtIns.find(id); b != facts.builtIns.end()) {
        switch (b->second) {
            case kBuiltInPosition:
                return kXfbPositionOffset;
            case kBuiltInClipDistance:
                return kXfbClipOffset;
            case kBuiltInPointSize:
                return kXfbPointSizeOffset;
            default:
                return std::nullopt;
        }
    }
    // Location 19 gives 16 + 16 * 19 = 320 and its 16 bytes end at 336, where the clip distances
    // begin; a higher location would overlap them.
    if (auto l = facts.locations.find(id); l != facts.locations.end() && l->second < 20)
        return kXfbSlotOffset + 16 * l->second;
    return std::nullopt;
}

}  // namespace

bool addTransformFeedback(const std::vector<uint32_t>& module, std::vector<uint32_t>& patched,
                          std::string* error) {
    ModuleFacts facts;
    if (!readVertexModule(module, facts, error))
        return false;

    std::vector<uint32_t> decorations;
    for (uint32_t id : facts.outputs) {
        const std::optional<uint32_t> offset = captureOffset(facts, id);
        if (!offset)
            continue;
        // Twelve words per captured output. Buffer and stride are the same for all of them; only
        // the offset differs.
        decorations.insert(decorations.end(),
                           {instruction(4, kOpDecorate), id, kDecorationXfbBuffer, 0,
                            instruction(4, kOpDecorate), id, kDecorationXfbStride, kXfbStride,
                            instruction(4, kOpDecorate), id, kDecorationOffset, *offset});
    }

    // The three insertion points are in module order: capabilities, modes, annotations.
    patched.clear();
    // The extra 5 words are the capability (2) and the execution mode (3). module is still read
    // below, so patched must be a different vector.
    patched.reserve(module.size() + decorations.size() + 5);
    patched.insert(patched.end(), module.begin(), module.begin() + facts.afterCapabilities);
    // Added only when absent, so the capability is not declared twice.
    if (!facts.hasXfbCapability)
        patched.insert(patched.end(),
                       {instruction(2, kOpCapability), kCapabilityTransformFeedback});
    patched.insert(patched.end(), module.begin() + facts.afterCapabilities,
                   module.begin() + facts.afterModes);
    patched.insert(patched.end(),
                   {instruction(3, kOpExecutionMode), *facts.vertexEntry, kExecutionModeXfb});
    patched.insert(patched.end(), module.begin() + facts.afterModes,
                   module.begin() + facts.firstAnnotation);
    patched.insert(patched.end(), decorations.begin(), decorations.end());
    // The new decorations go right before the first existing one, which keeps them inside the
    // annotation section and ahead of the variables they name.
    patched.insert(patched.end(), module.begin() + facts.firstAnnotation, module.end());
    return true;
}

uint32_t outputLocationMask(const std::vector<uint32_t>& module) {
    ModuleFacts facts;
    if (!readModule(module, facts, nullptr))
        return 0;
    uint32_t mask = 0;
    for (uint32_t id : facts.outputs) {
        // Shifting a 32-bit value by 32 or more is undefined, hence the limit. Outputs at
        // locations 0 and 2 give 0b101 = 5; outputs without a Location, such as built-ins, add
        // nothing.
        if (auto l = facts.locations.find(id); l != facts.locations.end() && l->second < 32)
            mask |= 1u << l->second;
    }
    return mask;
}

}  // namespace zushaders::vkhost
