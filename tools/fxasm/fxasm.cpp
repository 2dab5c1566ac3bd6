// Statements of the text form and the byte layout of the container they describe.
#include "fxasm.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <map>
#include <optional>

#include "fxasm_code.h"
#include "fxasm_names.h"
#include "fxasm_text.h"

namespace fxasm {

namespace {

using namespace detail;

constexpr uint32_t kHeaderSize = 24;
constexpr uint32_t kFloatConstantBase = 0x0300;
constexpr uint32_t kBoolConstantBase = 0x2300;
constexpr uint32_t kLoopConstantBase = 0x2320;

struct RegisterWrite {
    uint32_t address = 0;
    std::vector<uint32_t> words;
    std::optional<uint32_t> mask;  // a zero-count entry followed by its mask word
};

struct Constant {
    std::string name;
    uint32_t set = 0, reg = 0, count = 1;
    uint32_t typeClass = 0, type = 0, rows = 1, columns = 1, elements = 1;
    std::optional<uint32_t> nameOffset, typeOffset;
};

struct VertexBinding {
    int line = 0;
    std::optional<std::string> label;
    uint32_t slot = 0, usage = 0, index = 0, spare = 0, high = 0;
};

struct InterpolatorEntry {
    uint32_t usage = 0, index = 0, reg = 0, spare = 0, high = 0;
};

struct Label {
    bool controlFlow = false;  // names a control-flow index rather than an instruction slot
    uint32_t index = 0;
    int line = 0;
};

struct CfEntry {
    int line = 0;
    ControlFlowStatement cf;
};

struct HeaderOverrides {
    std::optional<uint32_t> magic, flags, virtualSize, physicalSize, regblock, consttable, bindings;
};

struct Patch {
    int line = 0;
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
};

class Assembler {
public:
    std::vector<uint8_t> run(std::string_view source);

private:
    void line(std::string_view text);
    void statement(std::string_view keyword, const std::vector<Token>& tokens, size_t first);
    void shaderStatement(Fields& fields);
    void containerStatement(std::string_view keyword, Fields& fields);

    // The statements that describe the container around the code, with the parser of each.
    // Those marked once may be given only once.
    struct ContainerStatement {
        std::string_view keyword;
        bool once;
        void (Assembler::*parse)(Fields& fields);
    };
    static const ContainerStatement kContainerStatements[];
    // Every statement keyword, for the suggestion after a misspelt one.
    static std::vector<std::string_view> knownStatements();
    // The parsers, one per container statement.
    void literalStatement(Fields& fields);
    void constantWordStatement(Fields& fields, bool isBool);
    void boolwordStatement(Fields& fields);
    void loopconstStatement(Fields& fields);
    void regwriteStatement(Fields& fields);
    void regwriteMaskedStatement(Fields& fields);
    void regblockStatement(Fields& fields);
    void constantStatement(Fields& fields);
    void targetStatement(Fields& fields);
    void consttableStatement(Fields& fields);
    void consttableBytesStatement(Fields& fields);
    void vfetchBindingStatement(Fields& fields);
    void interpolatorStatement(Fields& fields);
    void readsVposStatement(Fields& fields);
    void headerStatement(Fields& fields);
    void bindingWordsStatement(Fields& fields);
    void bindingWordStatement(Fields& fields);
    void trailingStatement(Fields& fields);
    void truncateStatement(Fields& fields);
    void rawBytesAtStatement(Fields& fields);
    void codeStatement(std::string_view keyword, Fields& fields);
    void settleLabels(bool controlFlow, uint32_t index);
    const Label& findLabel(const std::string& name, int line, bool controlFlow) const;

    std::vector<uint8_t> layout();
    void writeRegisterBlock(std::vector<uint8_t>& out);
    void writeConstantTable(std::vector<uint8_t>& out);
    std::vector<uint32_t> bindingTable();
    std::vector<uint32_t> canonicalBindingTable();
    std::vector<uint32_t> microcode();

    int line_ = 0;
    bool haveStage_ = false;
    bool vertex_ = false;
    bool inCode_ = false;
    std::vector<std::string> seen_;  // statements that may appear only once

    std::vector<RegisterWrite> writes_;
    bool forceRegblock_ = false;
    std::optional<uint32_t> listSizeOverride_;
    std::vector<Constant> constants_;
    std::optional<std::string> target_;
    bool forceConsttable_ = false;
    std::optional<uint32_t> tableSizeOverride_, countOverride_, targetOffsetOverride_;
    std::optional<std::vector<uint8_t>> tableBytes_;  // consttable_bytes: the table as stored
    int tableBytesLine_ = 0;
    std::vector<VertexBinding> vertexBindings_;
    std::vector<InterpolatorEntry> interpolators_;
    bool readsVPos_ = false;
    std::optional<std::vector<uint32_t>> bindingWords_;
    std::map<uint32_t, uint32_t> bindingWordOverrides_;  // binding_word: dword index -> value
    HeaderOverrides header_;
    uint32_t trailing_ = 0;
    std::optional<uint64_t> truncate_;
    int truncateLine_ = 0;
    std::vector<Patch> patches_;

    std::vector<CfEntry> controlFlow_;
    std::vector<std::pair<int, SlotWords>> slots_;
    std::map<std::string, Label> labels_;
    std::vector<std::pair<std::string, int>> pendingLabels_;
};

void putBe32(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 24));
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void putBe16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void setBe32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value >> 24);
    out[at + 1] = static_cast<uint8_t>(value >> 16);
    out[at + 2] = static_cast<uint8_t>(value >> 8);
    out[at + 3] = static_cast<uint8_t>(value);
}

void padTo4(std::vector<uint8_t>& out) {
    while (out.size() % 4 != 0)
        out.push_back(0);
}

bool isLabelDefinition(const Token& token) {
    return !token.quoted && token.text.size() > 2 && token.text[0] == '@' &&
           token.text.back() == ':';
}

void checkLabelName(std::string_view name) {
    bool good = !name.empty();
    for (char c : name)
        good = good && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '.');
    if (!good)
        fail(fmt::format("label '@{}' may hold only letters, digits, '_' and '.'", name));
}

// "c12", "s0", "b3", "i1" or a plain number.
uint32_t parseConstantRegister(std::string_view text, std::string_view what, int64_t max) {
    std::string_view digits = text;
    if (!digits.empty() && std::string_view("csbiCSBI").find(digits[0]) != std::string_view::npos)
        digits.remove_prefix(1);
    return static_cast<uint32_t>(parseRanged(digits, what, 0, max));
}

// consttable_bytes: one token of hexadecimal digit pairs ("0000001c", "ab").
void appendHexBytes(std::string_view text, std::vector<uint8_t>& out) {
    auto digit = [&](char c) -> uint32_t {
        if (c >= '0' && c <= '9')
            return static_cast<uint32_t>(c - '0');
        if (c >= 'a' && c <= 'f')
            return static_cast<uint32_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return static_cast<uint32_t>(c - 'A' + 10);
        fail(fmt::format("consttable_bytes '{}': '{}' is not a hexadecimal digit", text, c));
    };
    if (text.size() % 2 != 0)
        fail(fmt::format("consttable_bytes '{}' has an odd number of digits", text));
    for (size_t i = 0; i < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(digit(text[i]) << 4 | digit(text[i + 1])));
}

uint32_t parseUsage(std::string_view text) {
    return nameOrNumber(usages(), text, 15);
}

std::vector<uint8_t> Assembler::run(std::string_view source) {
    size_t start = 0;
    while (start <= source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string_view::npos)
            end = source.size();
        ++line_;
        try {
            line(source.substr(start, end - start));
        } catch (const AsmError& error) {
            throw AsmError{fmt::format("line {}: {}", line_, error.message)};
        }
        start = end + 1;
    }
    if (!haveStage_)
        throw AsmError{"line 1: the text has no 'shader vertex' or 'shader pixel' statement"};
    settleLabels(false, static_cast<uint32_t>(slots_.size()));
    return layout();
}

void Assembler::line(std::string_view text) {
    std::vector<Token> tokens = tokenize(text);
    size_t first = 0;
    while (first < tokens.size() && isLabelDefinition(tokens[first])) {
        if (!inCode_)
            fail("a label belongs after 'code'");
        std::string name = tokens[first].text.substr(1, tokens[first].text.size() - 2);
        checkLabelName(name);
        if (labels_.count(name) != 0 ||
            std::any_of(pendingLabels_.begin(), pendingLabels_.end(),
                        [&](const auto& pending) { return pending.first == name; }))
            fail(fmt::format("label '@{}' is defined twice", name));
        pendingLabels_.emplace_back(name, line_);
        ++first;
    }
    if (first < tokens.size()) {
        if (tokens[first].quoted)
            fail("a statement cannot start with a string");
        if (tokens[first].text[0] == '@')
            fail(fmt::format("label '{0}' needs a colon: {0}:", tokens[first].text));
        statement(lower(tokens[first].text), tokens, first + 1);
    }
}

void Assembler::statement(std::string_view keyword, const std::vector<Token>& tokens,
                          size_t first) {
    Fields fields{std::string(keyword), tokens, first};
    if (keyword == "shader") {
        shaderStatement(fields);
    } else if (!haveStage_) {
        fail(
            fmt::format("the first statement must be 'shader vertex' or 'shader pixel', not "
                        "'{}'",
                        keyword));
    } else if (isControlFlowKeyword(keyword) || isInstructionKeyword(keyword)) {
        codeStatement(keyword, fields);
    } else if (keyword == "code") {
        if (inCode_)
            fail("'code' given twice");
        inCode_ = true;
    } else {
        containerStatement(keyword, fields);
    }
    fields.finish();
}

void Assembler::shaderStatement(Fields& fields) {
    if (haveStage_)
        fail("'shader' given twice");
    Token stage = fields.arg("a stage (vertex or pixel)");
    std::string name = lower(stage.text);
    if (name != "vertex" && name != "pixel")
        fail(fmt::format("shader stage '{}' must be vertex or pixel{}", stage.text,
                         suggestion(stage.text, {"vertex", "pixel"})));
    vertex_ = name == "vertex";
    haveStage_ = true;
}

const Assembler::ContainerStatement Assembler::kContainerStatements[] = {
    {"literal", false, &Assembler::literalStatement},
    {"boolword", false, &Assembler::boolwordStatement},
    {"loopconst", false, &Assembler::loopconstStatement},
    {"regwrite", false, &Assembler::regwriteStatement},
    {"regwrite_masked", false, &Assembler::regwriteMaskedStatement},
    {"regblock", true, &Assembler::regblockStatement},
    {"constant", false, &Assembler::constantStatement},
    {"target", true, &Assembler::targetStatement},
    {"consttable", true, &Assembler::consttableStatement},
    {"vfetch_binding", false, &Assembler::vfetchBindingStatement},
    {"interpolator", false, &Assembler::interpolatorStatement},
    {"reads_vpos", true, &Assembler::readsVposStatement},
    {"header", true, &Assembler::headerStatement},
    {"binding_words", true, &Assembler::bindingWordsStatement},
    {"trailing", true, &Assembler::trailingStatement},
    {"truncate", true, &Assembler::truncateStatement},
    {"raw_bytes_at", false, &Assembler::rawBytesAtStatement},
    {"consttable_bytes", false, &Assembler::consttableBytesStatement},
    {"binding_word", false, &Assembler::bindingWordStatement},
};

std::vector<std::string_view> Assembler::knownStatements() {
    std::vector<std::string_view> known = {"shader"};
    for (const ContainerStatement& statement : kContainerStatements)
        known.push_back(statement.keyword);
    known.push_back("code");
    for (const auto& [name, opcode] : controlFlowOpcodes().entries)
        known.push_back(name);
    known.push_back(kCfRawKeyword);
    known.insert(known.end(), std::begin(kInstructionKeywords), std::end(kInstructionKeywords));
    return known;
}

void Assembler::containerStatement(std::string_view keyword, Fields& fields) {
    for (const ContainerStatement& statement : kContainerStatements) {
        if (statement.keyword != keyword)
            continue;
        if (statement.once) {
            if (std::find(seen_.begin(), seen_.end(), keyword) != seen_.end())
                fail(fmt::format("'{}' given twice", keyword));
            seen_.emplace_back(keyword);
        }
        (this->*statement.parse)(fields);
        return;
    }
    fail(fmt::format("unknown statement '{}'{}", keyword, suggestion(keyword, knownStatements())));
}

void Assembler::literalStatement(Fields& fields) {
    Token reg = fields.arg("a constant register (c<n>)");
    if (reg.text.empty() || (reg.text[0] != 'c' && reg.text[0] != 'C'))
        fail(fmt::format("literal register '{}' must be c<n>", reg.text));
    uint32_t index = parseConstantRegister(reg.text, "literal register", 255);
    RegisterWrite write;
    write.address = kFloatConstantBase + 16 * ((vertex_ ? 0 : 256) + index);
    for (int i = 0; i < 4; ++i)
        write.words.push_back(parseFloatWord(fields.arg("four values").text, "literal value"));
    writes_.push_back(std::move(write));
}

// boolword and loopconst: one word of the bool or loop constants.
void Assembler::constantWordStatement(Fields& fields, bool isBool) {
    uint32_t index = static_cast<uint32_t>(parseRanged(
        fields.arg("an index").text, isBool ? "boolword" : "loopconst", 0, isBool ? 7 : 31));
    RegisterWrite write;
    write.address = (isBool ? kBoolConstantBase : kLoopConstantBase) + 4 * index;
    write.words.push_back(parseWord(fields.arg("a value").text, "value"));
    writes_.push_back(std::move(write));
}

void Assembler::boolwordStatement(Fields& fields) {
    constantWordStatement(fields, true);
}

void Assembler::loopconstStatement(Fields& fields) {
    constantWordStatement(fields, false);
}

void Assembler::regwriteStatement(Fields& fields) {
    RegisterWrite write;
    write.address =
        static_cast<uint32_t>(parseRanged(fields.arg("an address").text, "address", 0, 0xFFFF));
    for (const Token& word : fields.restArgs())
        write.words.push_back(parseWord(word.text, "word"));
    if (write.words.size() > 0xFFFF)
        fail("regwrite has more than 65535 words");
    writes_.push_back(std::move(write));
}

void Assembler::regwriteMaskedStatement(Fields& fields) {
    RegisterWrite write;
    write.address =
        static_cast<uint32_t>(parseRanged(fields.arg("an address").text, "address", 0, 0xFFFF));
    write.mask = static_cast<uint32_t>(parseRanged(fields.arg("a mask").text, "mask", 0, 0xFFFF));
    writes_.push_back(std::move(write));
}

void Assembler::regblockStatement(Fields& fields) {
    forceRegblock_ = true;
    if (auto size = fields.take("list_size"))
        listSizeOverride_ = parseWord(*size, "list_size");
}

void Assembler::constantStatement(Fields& fields) {
    Constant constant;
    constant.name = fields.arg("a name").text;
    constant.set = nameOrNumber(constantSets(), fields.arg("a register set").text, 255);
    constant.reg =
        parseConstantRegister(fields.arg("a register").text, "constant register", 0xFFFF);
    const ConstantTypeFields defaults = constantTypeDefaults(constant.set);
    constant.typeClass = defaults.typeClass;
    constant.type = defaults.type;
    constant.rows = defaults.rows;
    constant.columns = defaults.columns;
    constant.elements = defaults.elements;
    if (auto count = fields.take("count"))
        constant.count = static_cast<uint32_t>(parseRanged(*count, "count", 0, 0xFFFF));
    if (auto value = fields.take("class"))
        constant.typeClass = nameOrNumber(constantClasses(), *value, 0xFFFF);
    if (auto value = fields.take("type"))
        constant.type = nameOrNumber(constantTypes(), *value, 0xFFFF);
    struct Plain {
        const char* key;
        uint32_t Constant::*field;
    };
    for (Plain plain : {Plain{"rows", &Constant::rows}, Plain{"columns", &Constant::columns},
                        Plain{"elements", &Constant::elements}})
        if (auto value = fields.take(plain.key))
            constant.*plain.field =
                static_cast<uint32_t>(parseRanged(*value, plain.key, 0, 0xFFFF));
    if (auto value = fields.take("name_offset"))
        constant.nameOffset = parseWord(*value, "name_offset");
    if (auto value = fields.take("type_offset"))
        constant.typeOffset = parseWord(*value, "type_offset");
    constants_.push_back(std::move(constant));
}

void Assembler::targetStatement(Fields& fields) {
    target_ = fields.arg("a quoted text").text;
}

void Assembler::consttableStatement(Fields& fields) {
    forceConsttable_ = true;
    if (auto value = fields.take("size"))
        tableSizeOverride_ = parseWord(*value, "size");
    if (auto value = fields.take("count"))
        countOverride_ = parseWord(*value, "count");
    if (auto value = fields.take("target_offset"))
        targetOffsetOverride_ = parseWord(*value, "target_offset");
}

void Assembler::consttableBytesStatement(Fields& fields) {
    if (!tableBytes_) {
        tableBytes_.emplace();
        tableBytesLine_ = line_;
    }
    for (const Token& token : fields.restArgs())
        appendHexBytes(token.text, *tableBytes_);
}

void Assembler::vfetchBindingStatement(Fields& fields) {
    if (!vertex_)
        fail("vfetch_binding belongs to a vertex shader");
    VertexBinding binding;
    binding.line = line_;
    Token slot = fields.arg("an instruction slot or @label");
    if (!slot.text.empty() && slot.text[0] == '@')
        binding.label = slot.text.substr(1);
    else
        binding.slot =
            static_cast<uint32_t>(parseRanged(slot.text, "vfetch_binding slot", 0, 4095));
    binding.usage = parseUsage(fields.arg("a usage").text);
    binding.index =
        static_cast<uint32_t>(parseRanged(fields.arg("a usage index").text, "usage index", 0, 15));
    if (auto spare = fields.take("spare"))
        binding.spare = static_cast<uint32_t>(parseRanged(*spare, "spare", 0, 15));
    if (auto high = fields.take("high"))
        binding.high = static_cast<uint32_t>(parseRanged(*high, "high", 0, 0xFF));
    vertexBindings_.push_back(std::move(binding));
}

void Assembler::interpolatorStatement(Fields& fields) {
    InterpolatorEntry entry;
    entry.usage = parseUsage(fields.arg("a usage").text);
    entry.index =
        static_cast<uint32_t>(parseRanged(fields.arg("a usage index").text, "usage index", 0, 15));
    // r<n> names the register; a vertex output may also be written as its export o<n>.
    Token reg = fields.arg("a register (r<n>)");
    uint32_t index = 0;
    if (vertex_ && reg.text.size() > 1 && (reg.text[0] == 'o' || reg.text[0] == 'O'))
        index = static_cast<uint32_t>(
            parseRanged(std::string_view(reg.text).substr(1), "interpolator register", 0, 63));
    else
        index = parseRegister(reg.text, "interpolator", false).index;
    if (index > 15)
        fail(fmt::format("interpolator register {} is out of range (0 to 15)", reg.text));
    entry.reg = index;
    if (auto spare = fields.take("spare"))
        entry.spare = static_cast<uint32_t>(parseRanged(*spare, "spare", 0, 15));
    if (auto high = fields.take("high"))
        entry.high = static_cast<uint32_t>(parseRanged(*high, "high", 0, 0xFFFF));
    if (interpolators_.size() == 16)
        fail("more than 16 interpolators (write the table with binding_words)");
    interpolators_.push_back(entry);
}

void Assembler::readsVposStatement(Fields& /*fields*/) {
    if (vertex_)
        fail("reads_vpos belongs to a pixel shader");
    readsVPos_ = true;
}

void Assembler::headerStatement(Fields& fields) {
    struct Override {
        const char* key;
        std::optional<uint32_t> HeaderOverrides::*field;
        int64_t max;
    };
    for (Override o : {Override{"magic", &HeaderOverrides::magic, 0xFFFFFF},
                       Override{"flags", &HeaderOverrides::flags, 0xFF},
                       Override{"virtual_size", &HeaderOverrides::virtualSize, 0xFFFFFFFF},
                       Override{"physical_size", &HeaderOverrides::physicalSize, 0xFFFFFFFF},
                       Override{"regblock", &HeaderOverrides::regblock, 0xFFFFFFFF},
                       Override{"consttable", &HeaderOverrides::consttable, 0xFFFFFFFF},
                       Override{"bindings", &HeaderOverrides::bindings, 0xFFFFFFFF}})
        if (auto value = fields.take(o.key))
            header_.*o.field = static_cast<uint32_t>(parseRanged(*value, o.key, 0, o.max));
}

void Assembler::bindingWordsStatement(Fields& fields) {
    std::vector<uint32_t> words;
    for (const Token& word : fields.restArgs())
        words.push_back(parseWord(word.text, "binding word"));
    bindingWords_ = std::move(words);
}

void Assembler::bindingWordStatement(Fields& fields) {
    uint32_t index = static_cast<uint32_t>(
        parseRanged(fields.arg("a dword index").text, "binding_word index", 0, 0xFFFF));
    uint32_t value = parseWord(fields.arg("a value").text, "binding word");
    if (!bindingWordOverrides_.emplace(index, value).second)
        fail(fmt::format("binding_word {} given twice", index));
}

void Assembler::trailingStatement(Fields& fields) {
    trailing_ =
        static_cast<uint32_t>(parseRanged(fields.arg("a byte count").text, "trailing", 0, 1 << 24));
}

void Assembler::truncateStatement(Fields& fields) {
    truncateLine_ = line_;
    truncate_ = static_cast<uint64_t>(
        parseRanged(fields.arg("a byte count").text, "truncate", 0, 0xFFFFFFFF));
}

void Assembler::rawBytesAtStatement(Fields& fields) {
    Patch patch;
    patch.line = line_;
    patch.offset =
        static_cast<uint64_t>(parseRanged(fields.arg("an offset").text, "offset", 0, 0xFFFFFFFF));
    for (const Token& byte : fields.restArgs())
        patch.bytes.push_back(static_cast<uint8_t>(parseRanged(byte.text, "byte", 0, 255)));
    if (patch.bytes.empty())
        fail("raw_bytes_at needs at least one byte");
    patches_.push_back(std::move(patch));
}

void Assembler::codeStatement(std::string_view keyword, Fields& fields) {
    if (!inCode_)
        fail(fmt::format("'{}' belongs after 'code'", keyword));
    if (isControlFlowKeyword(keyword)) {
        if (!slots_.empty())
            fail(
                fmt::format("control-flow instruction '{}' after the first ALU or fetch "
                            "instruction (control flow comes first)",
                            keyword));
        settleLabels(true, static_cast<uint32_t>(controlFlow_.size()));
        controlFlow_.push_back({line_, encodeControlFlow(keyword, fields)});
        return;
    }
    settleLabels(false, static_cast<uint32_t>(slots_.size()));
    slots_.emplace_back(line_, encodeInstruction(keyword, fields));
}

// Labels seen since the last instruction name this one: a control-flow index, or the position of
// an instruction among the ALU and fetch instructions (its slot is fixed once the control-flow
// program's length is known).
void Assembler::settleLabels(bool controlFlow, uint32_t index) {
    for (const auto& [name, line] : pendingLabels_)
        labels_[name] = Label{controlFlow, index, line};
    pendingLabels_.clear();
}

const Label& Assembler::findLabel(const std::string& name, int line, bool controlFlow) const {
    auto it = labels_.find(name);
    if (it == labels_.end()) {
        std::vector<std::string_view> known;
        for (const auto& entry : labels_)
            known.push_back(entry.first);
        throw AsmError{
            fmt::format("line {}: unknown label '@{}'{}", line, name, suggestion(name, known))};
    }
    if (it->second.controlFlow != controlFlow)
        throw AsmError{fmt::format(
            "line {}: label '@{}' names {}, not {}", line, name,
            it->second.controlFlow ? "a control-flow instruction" : "an instruction slot",
            controlFlow ? "a control-flow instruction" : "an instruction slot")};
    return it->second;
}

uint32_t controlFlowSlots(size_t count) {
    return static_cast<uint32_t>((count + 1) / 2);
}

std::vector<uint32_t> Assembler::microcode() {
    uint32_t base = controlFlowSlots(controlFlow_.size());
    std::vector<uint64_t> cf;
    for (CfEntry& entry : controlFlow_) {
        uint64_t bits = entry.cf.bits;
        if (entry.cf.slotLabel) {
            uint32_t slot = base + findLabel(*entry.cf.slotLabel, entry.line, false).index;
            if (slot >= (1u << kCfAddressWidth))
                throw AsmError{fmt::format("line {}: slot {} does not fit the 12-bit address",
                                           entry.line, slot)};
            bits = (bits & ~uint64_t{0xFFF}) | slot;
        }
        if (entry.cf.cfLabel) {
            uint32_t index = findLabel(*entry.cf.cfLabel, entry.line, true).index;
            bits = (bits & ~uint64_t{0x1FFF}) | index;
        }
        cf.push_back(bits);
    }
    if (cf.size() % 2 != 0)
        cf.push_back(0);  // the second half of the last slot is a nop
    std::vector<uint32_t> words;
    for (size_t i = 0; i < cf.size(); i += 2) {
        uint64_t first = cf[i], second = cf[i + 1];
        words.push_back(static_cast<uint32_t>(first));
        words.push_back(static_cast<uint32_t>((first >> 32) & 0xFFFF) |
                        static_cast<uint32_t>((second & 0xFFFF) << 16));
        words.push_back(static_cast<uint32_t>(second >> 16));
    }
    for (const auto& [line, slot] : slots_)
        words.insert(words.end(), slot.begin(), slot.end());
    return words;
}

void Assembler::writeRegisterBlock(std::vector<uint8_t>& out) {
    std::vector<uint8_t> list;
    for (const RegisterWrite& write : writes_) {
        putBe16(list, write.address);
        putBe16(list, static_cast<uint32_t>(write.words.size()));
        for (uint32_t word : write.words)
            putBe32(list, word);
        if (write.mask)
            putBe32(list, *write.mask);
    }
    out.insert(out.end(), 16, 0);
    putBe32(out, listSizeOverride_.value_or(static_cast<uint32_t>(list.size())));
    putBe32(out, 0);
    out.insert(out.end(), list.begin(), list.end());
}

// The Direct3D 9 table: a 28-byte header, the 20-byte entries, the 16-byte type records, then
// the names and the target string.
void Assembler::writeConstantTable(std::vector<uint8_t>& out) {
    if (tableBytes_) {
        if (!constants_.empty() || target_ || countOverride_ || targetOffsetOverride_)
            throw AsmError{fmt::format(
                "line {}: consttable_bytes gives the whole table; it takes no constant, target, "
                "consttable count= or target_offset=",
                tableBytesLine_)};
        putBe32(out, tableSizeOverride_.value_or(static_cast<uint32_t>(tableBytes_->size())));
        out.insert(out.end(), tableBytes_->begin(), tableBytes_->end());
        return;
    }
    constexpr uint32_t kTableHeader = 28;
    const uint32_t count = static_cast<uint32_t>(constants_.size());
    const uint32_t typesAt = kTableHeader + 20 * count;
    uint32_t stringsAt = typesAt + 16 * count;
    std::vector<uint8_t> strings;
    std::vector<uint32_t> nameOffsets;
    for (const Constant& constant : constants_) {
        nameOffsets.push_back(stringsAt + static_cast<uint32_t>(strings.size()));
        strings.insert(strings.end(), constant.name.begin(), constant.name.end());
        strings.push_back(0);
    }
    uint32_t targetOffset = 0;
    if (target_) {
        targetOffset = stringsAt + static_cast<uint32_t>(strings.size());
        strings.insert(strings.end(), target_->begin(), target_->end());
        strings.push_back(0);
    }

    std::vector<uint8_t> table;
    putBe32(table, kTableHeader);
    putBe32(table, 0);  // creator
    putBe32(table, vertex_ ? 0xFFFE0300u : 0xFFFF0300u);
    putBe32(table, countOverride_.value_or(count));
    putBe32(table, kTableHeader);
    putBe32(table, 0);  // flags
    putBe32(table, targetOffsetOverride_.value_or(targetOffset));
    for (uint32_t l = 0; l < count; ++l) {
        const Constant& constant = constants_[l];
        putBe32(table, constant.nameOffset.value_or(nameOffsets[l]));
        putBe16(table, constant.set);
        putBe16(table, constant.reg);
        putBe16(table, constant.count);
        putBe16(table, 0);
        putBe32(table, constant.typeOffset.value_or(typesAt + 16 * l));
        putBe32(table, 0);  // default value
    }
    for (const Constant& constant : constants_) {
        for (uint32_t value : {constant.typeClass, constant.type, constant.rows, constant.columns,
                               constant.elements})
            putBe16(table, value);
        putBe16(table, 0);  // members
        putBe32(table, 0);  // member info
    }
    table.insert(table.end(), strings.begin(), strings.end());
    padTo4(table);
    putBe32(out, tableSizeOverride_.value_or(static_cast<uint32_t>(table.size())));
    out.insert(out.end(), table.begin(), table.end());
}

std::vector<uint32_t> Assembler::bindingTable() {
    std::vector<uint32_t> words = canonicalBindingTable();
    for (const auto& [index, value] : bindingWordOverrides_) {
        if (index >= words.size())
            words.resize(index + 1, 0);
        words[index] = value;
    }
    return words;
}

std::vector<uint32_t> Assembler::canonicalBindingTable() {
    if (bindingWords_)
        return *bindingWords_;
    std::vector<uint32_t> words;
    const uint32_t interpolators = static_cast<uint32_t>(interpolators_.size());
    auto interpolatorWord = [](const InterpolatorEntry& e) {
        return e.index | (e.usage << 4) | (e.reg << 8) | (e.spare << 12) | (e.high << 16);
    };
    if (!vertex_) {
        words.assign(8, 0);
        words[0] = readsVPos_ ? (1u << 18) : 0u;
        words[1] = interpolators << 8;
        words[6] = (1u << interpolators) - 1u;
        for (const InterpolatorEntry& entry : interpolators_)
            words.push_back(interpolatorWord(entry));
        return words;
    }
    uint32_t base = controlFlowSlots(controlFlow_.size());
    words.assign(10, 0);
    words[0] = interpolators == 0 ? 0u : (interpolators - 1) << 20;
    words[6] = 0;  // the lists start at dword 10
    words[7] = static_cast<uint32_t>(vertexBindings_.size());
    words[8] = interpolators;
    for (const VertexBinding& binding : vertexBindings_) {
        uint32_t slot = binding.slot;
        if (binding.label)
            slot = base + findLabel(*binding.label, binding.line, false).index;
        if (slot > 0xFFF)
            throw AsmError{
                fmt::format("line {}: slot {} does not fit a vfetch binding", binding.line, slot)};
        words.push_back(slot | (binding.usage << 12) | (binding.index << 16) |
                        (binding.spare << 20) | (binding.high << 24));
    }
    for (const InterpolatorEntry& entry : interpolators_)
        words.push_back(interpolatorWord(entry));
    if (words.size() < 11)
        words.resize(11, 0);
    return words;
}

std::vector<uint8_t> Assembler::layout() {
    std::vector<uint8_t> out(kHeaderSize, 0);
    uint32_t regblock = 0, consttable = 0;
    if (!writes_.empty() || forceRegblock_) {
        regblock = static_cast<uint32_t>(out.size());
        writeRegisterBlock(out);
    }
    if (!constants_.empty() || target_ || forceConsttable_ || tableBytes_) {
        consttable = static_cast<uint32_t>(out.size());
        writeConstantTable(out);
    }
    uint32_t bindings = static_cast<uint32_t>(out.size());
    for (uint32_t word : bindingTable())
        putBe32(out, word);
    uint32_t virtualSize = static_cast<uint32_t>(out.size());
    std::vector<uint32_t> code = microcode();
    for (uint32_t word : code)
        putBe32(out, word);
    uint32_t physicalSize = static_cast<uint32_t>(code.size() * 4);

    uint32_t magic = header_.magic.value_or(0x102A0E);
    out[0] = static_cast<uint8_t>(magic >> 16);
    out[1] = static_cast<uint8_t>(magic >> 8);
    out[2] = static_cast<uint8_t>(magic);
    out[3] = static_cast<uint8_t>(header_.flags.value_or(vertex_ ? 1 : 0));
    setBe32(out, 4, header_.virtualSize.value_or(virtualSize));
    setBe32(out, 8, header_.physicalSize.value_or(physicalSize));
    setBe32(out, 12, header_.regblock.value_or(regblock));
    setBe32(out, 16, header_.consttable.value_or(consttable));
    setBe32(out, 20, header_.bindings.value_or(bindings));

    out.insert(out.end(), trailing_, 0);
    for (const Patch& patch : patches_) {
        if (patch.offset + patch.bytes.size() > out.size())
            throw AsmError{
                fmt::format("line {}: raw_bytes_at {} runs past the end of the "
                            "container ({} bytes)",
                            patch.line, patch.offset, out.size())};
        std::copy(patch.bytes.begin(), patch.bytes.end(), out.begin() + patch.offset);
    }
    if (truncate_) {
        if (*truncate_ > out.size())
            throw AsmError{
                fmt::format("line {}: truncate {} is longer than the container ({} "
                            "bytes)",
                            truncateLine_, *truncate_, out.size())};
        out.resize(*truncate_);
    }
    return out;
}

}  // namespace

AssembleResult assemble(std::string_view source) {
    AssembleResult result;
    Assembler assembler;
    try {
        result.bytes = assembler.run(source);
        result.ok = true;
    } catch (const AsmError& error) {
        result.bytes.clear();
        result.error = error.message;
    }
    return result;
}

ConstantTypeFields constantTypeDefaults(uint32_t set) {
    ConstantTypeFields d;
    switch (set) {
        case 0:  // bool
            d.typeClass = 0, d.type = 1;
            break;
        case 1:  // int4
            d.typeClass = 1, d.type = 2, d.columns = 4;
            break;
        case 2:  // float4
            d.typeClass = 1, d.type = 3, d.columns = 4;
            break;
        case 3:  // sampler
            d.typeClass = 4, d.type = 12;
            break;
        default:
            break;
    }
    return d;
}

}  // namespace fxasm
