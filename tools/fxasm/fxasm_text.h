// Lexing and value parsing shared by the statement handlers of the assembler.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fxasm::detail {

// A failure inside one statement; assemble() adds "line N: " in front of the message.
struct AsmError {
    std::string message;
};
[[noreturn]] void fail(std::string message);

struct Token {
    std::string text;
    bool quoted = false;  // began with '"': always a positional word, never a field or flag
};

// Splits one source line into tokens: whitespace separates, ';' or '#' outside quotes ends the
// line, "..." is one token with \" \\ \n \t \0 and \xNN escapes.
std::vector<Token> tokenize(std::string_view line);

std::string lower(std::string_view text);

bool looksLikeInteger(std::string_view text);
// Integers: decimal or 0x hexadecimal, optionally negative.
int64_t parseInteger(std::string_view text, std::string_view what);
// An integer that must lie in [low, high]; the message names `what`.
int64_t parseRanged(std::string_view text, std::string_view what, int64_t low, int64_t high);
uint32_t parseWord(std::string_view text, std::string_view what);  // 0 .. 0xFFFFFFFF or negative
float parseFloat(std::string_view text, std::string_view what);
// A float given as a float (1.0, -2, 1e-3, inf, nan) or as its raw 0x bit pattern.
uint32_t parseFloatWord(std::string_view text, std::string_view what);

// The arguments of one statement: key=value fields, taken by key, and the other words, taken in
// order as positional arguments or by name as flags. Whatever is left at the end is reported as
// unknown, with the closest field or flag the statement asked for.
class Fields {
public:
    Fields(std::string statement, const std::vector<Token>& tokens, size_t first);

    std::optional<std::string> take(std::string_view key);
    std::string require(std::string_view key);
    bool flag(std::string_view name);
    // The next positional word; fails naming `what` when there is none.
    Token arg(std::string_view what);
    std::optional<Token> nextArg();
    std::vector<Token> restArgs();
    void finish() const;

private:
    std::string statement_;
    std::vector<std::pair<std::string, std::string>> values_;  // in source order
    std::vector<Token> args_;
    std::vector<bool> valueUsed_, argUsed_;
    std::vector<std::string> asked_;  // field and flag names the statement knows
};

// Looks a name up case-insensitively; on failure lists the closest known name.
struct NameTable {
    std::string_view what;  // "vector opcode", ...
    std::vector<std::pair<std::string_view, uint32_t>> entries;
    std::optional<uint32_t> find(std::string_view name) const;
    uint32_t lookup(std::string_view name) const;  // fails with a suggestion
    std::string_view nameOf(uint32_t value) const;
};

// A name from `table` or a number in [0, max].
uint32_t nameOrNumber(const NameTable& table, std::string_view text, uint32_t max);

std::string suggestion(std::string_view word, const std::vector<std::string_view>& known);

}  // namespace fxasm::detail
