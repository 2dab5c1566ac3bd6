/*
 * Turns one line of assembler source into tokens, then into named fields, flags, positional words,
 * numbers and table values. A line goes through tokenize, and a Fields object sorts the tokens
 * into key=value pairs and other words, marking each one as it is taken. The text taken out can
 * then go to the parse functions or to a NameTable. Fields::finish has to come last, because it
 * rejects whatever no earlier call has taken. Errors leave as an AsmError thrown by fail, while
 * find, take and nextArg report a missing item as an empty optional.
 */
#include "fxasm_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

namespace fxasm::detail {

// Does not return, and callers lean on that: the default branch of the escape switch has no break
// and NameTable::lookup ends without a return.
void fail(std::string message) {
    throw AsmError{std::move(message)};
}

namespace {

// Gives -1 for a character that is no hexadecimal digit, so callers test the sign before they use
// the result.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A newline is not in the set, so tokenize expects a line that has already been cut at its end.
// The carriage return is, which lets lines with CRLF endings through.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Edits between two words, a swap of neighbours counting as one (the commonest typo).
size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    // The borders are the distances to an empty word: i deletions or j insertions.
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = (a[i - 1] == b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Looks two letters back, which is why i and j must both exceed 1. For "dpo" against
            // "dop" the last two letters are crossed, so the result is d[1][1] + 1 = 1, where
            // plain substitutions would give 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

}  // namespace

// Checks the form only, not the size, so a number that parseInteger finds too large still counts
// as an integer here.
bool looksLikeInteger(std::string_view text) {
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        text.remove_prefix(1);
    // Needs at least one character after the prefix. A bare "0x" stays decimal and then fails on
    // the 'x', as it does in parseInteger.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (hex)
        text.remove_prefix(2);
    if (text.empty())
        return false;
    for (char c : text)
        if (!(c >= '0' && c <= '9') && !(hex && hexDigit(c) >= 0))
            return false;
    return true;
}

// Folds ASCII letters by hand, so the result does not depend on the locale and bytes outside A to
// Z stay as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<Token> tokenize(std::string_view line) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (isSpace(c)) {
            ++i;
            continue;
        }
        // Reached only between tokens. The inner loop stops at the same two characters, so a
        // comment may follow a word with no space, while inside quotes they are ordinary text.
        if (c == ';' || c == '#')
            break;
        Token token;
        // A token may start plain and continue with a quoted part (key="text").
        while (i < line.size() && !isSpace(line[i]) && line[i] != ';' && line[i] != '#') {
            if (line[i] != '"') {
                token.text.push_back(line[i++]);
                continue;
            }
            // Only a quote at the very start marks the token, so "a=b" in quotes remains one
            // positional word and is not split at its '='.
            if (token.text.empty())
                token.quoted = true;  // key="text" stays a key=value field
            // The closing quote does not end the token: text right after it is joined on, up to a
            // space or a comment sign.
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char q = line[i++];
                if (q == '"') {
                    closed = true;
                    break;
                }
                if (q != '\\') {
                    token.text.push_back(q);
                    continue;
                }
                // A backslash as the last character leaves closed false, so the line is reported
                // as an unclosed string.
                if (i >= line.size())
                    break;
                char e = line[i++];
                switch (e) {
                    case 'n':
                        token.text.push_back('\n');
                        break;
                    case 't':
                        token.text.push_back('\t');
                        break;
                    // Takes one digit and no more: \012 is a zero byte followed by the characters
                    // 1 and 2.
                    case '0':
                        token.text.push_back('\0');
                        break;
                    case '"':
                        token.text.push_back('"');
                        break;
                    case '\\':
                        token.text.push_back('\\');
                        break;
                    case 'x': {
                        // Both digits are checked against the end of the line before they are
                        // read. Exactly two are used, so \x414 is the letter A followed by 4.
                        int hi = i < line.size() ? hexDigit(line[i]) : -1;
                        int lo = i + 1 < line.size() ? hexDigit(line[i + 1]) : -1;
                        if (hi < 0 || lo < 0)
                            fail("\\x in a string needs two hexadecimal digits");
                        token.text.push_back(static_cast<char>(hi * 16 + lo));
                        i += 2;
                        break;
                    }
                    default:
                        fail(fmt::format("unknown escape \\{} in a string", e));
                }
            }
            if (!closed)
                fail("string is not closed (missing '\"')");
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// The sign and the 0x prefix are removed by hand, because from_chars accepts neither a plus sign
// nor a prefix. The full text including the sign is kept for the messages.
int64_t parseInteger(std::string_view text, std::string_view what) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // An out-of-range result is let through here so that a long row of digits is reported as too
    // large and not as malformed. The end check rejects trailing characters such as the 'z' in
    // 12z.
    if (digits.empty() || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
        end != digits.data() + digits.size())
        fail(fmt::format("{} '{}' is not a number", what, text));
    // The limit of 48 bits keeps the cast to int64_t and the negation below free of overflow.
    // Narrower ranges are for the callers to check.
    if (ec == std::errc::result_out_of_range || value > 0xFFFFFFFFFFFFull)
        fail(fmt::format("{} {} is too large", what, text));
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

int64_t parseRanged(std::string_view text, std::string_view what, int64_t low, int64_t high) {
    int64_t value = parseInteger(text, what);
    if (value < low || value > high)
        fail(fmt::format("{} {} is out of range ({} to {})", what, text, low, high));
    return value;
}

uint32_t parseWord(std::string_view text, std::string_view what) {
    int64_t value = parseInteger(text, what);
    // Accepts both the signed and the unsigned reading of a 32-bit word: -1 becomes 0xFFFFFFFF and
    // -2147483648 becomes 0x80000000.
    if (value < -static_cast<int64_t>(0x80000000) || value > 0xFFFFFFFF)
        fail(fmt::format("{} {} does not fit in 32 bits", what, text));
    return static_cast<uint32_t>(value);
}

float parseFloat(std::string_view text, std::string_view what) {
    // Folding the case lets INF, NaN and 1E-3 through the same comparisons and the same parser.
    std::string folded = lower(text);
    std::string_view body = folded;
    bool negative = false;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    float value = 0.0f;
    if (body == "inf") {
        value = std::numeric_limits<float>::infinity();
    } else if (body == "nan") {
        value = std::numeric_limits<float>::quiet_NaN();
    } else {
        auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                         std::chars_format::general);
        // A value beyond the range of float, such as 1e50, fails here as well; it does not turn
        // into infinity.
        if (body.empty() || ec != std::errc() || end != body.data() + body.size())
            fail(fmt::format("{} '{}' is not a number", what, text));
    }
    // Negating the value, not subtracting it from zero, keeps the sign of -0 and sets the sign bit
    // of -nan.
    return negative ? -value : value;
}

// The prefix decides the reading: 1 gives the bits of 1.0, 0x3F800000, while 0x1 gives the word 1.
uint32_t parseFloatWord(std::string_view text, std::string_view what) {
    std::string_view body = text;
    if (!body.empty() && body[0] == '-')
        body.remove_prefix(1);
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
        // The sizes differ only when a minus sign was removed above. A raw bit pattern carries its
        // sign in the top bit, so a second sign would be ambiguous.
        if (body.size() != text.size())
            fail(fmt::format("{} '{}': a raw word cannot be negative", what, text));
        return parseWord(text, what);
    }
    return std::bit_cast<uint32_t>(parseFloat(text, what));
}

// Handles the tokens from index first onwards; the ones before it are ignored. A duplicate key
// already fails here, before any field is taken.
Fields::Fields(std::string statement, const std::vector<Token>& tokens, size_t first)
    : statement_(std::move(statement)) {
    for (size_t i = first; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        size_t equals = token.quoted ? std::string::npos : token.text.find('=');
        // An '=' in first place leaves no key, so such a word stays positional. The split is at
        // the first '=', so a=b=c has the key a and the value b=c. The key is folded to lower case
        // and the value keeps its case.
        if (equals != std::string::npos && equals > 0) {
            std::string key = lower(std::string_view(token.text).substr(0, equals));
            for (const auto& entry : values_)
                if (entry.first == key)
                    fail(fmt::format("{} field '{}=' given twice", statement_, key));
            values_.emplace_back(key, token.text.substr(equals + 1));
        } else {
            args_.push_back(token);
        }
    }
    // One mark per item, so the marks can be sized only after both lists are complete.
    valueUsed_.assign(values_.size(), false);
    argUsed_.assign(args_.size(), false);
}

std::optional<std::string> Fields::take(std::string_view key) {
    // The name is noted even when the field is absent, since finish draws its suggestions from
    // this list. The added '=' tells fields from flags there.
    asked_.emplace_back(std::string(key) + "=");
    // Keys are stored in lower case, so key has to be passed in lower case too.
    for (size_t i = 0; i < values_.size(); ++i)
        if (values_[i].first == key) {
            valueUsed_[i] = true;
            return values_[i].second;
        }
    return std::nullopt;
}

std::string Fields::require(std::string_view key) {
    auto value = take(key);
    if (!value)
        fail(fmt::format("{} needs {}=", statement_, key));
    return *value;
}

// Takes its word out of the positional list. A flag has to be asked for before nextArg, arg or
// restArgs, or one of them may take the word as an argument. The name must be in lower case.
bool Fields::flag(std::string_view name) {
    asked_.emplace_back(name);
    bool found = false;
    // The scan goes on after a match so that a repeated flag is reported as given twice and not as
    // an unexpected word.
    for (size_t i = 0; i < args_.size(); ++i)
        if (!argUsed_[i] && !args_[i].quoted && lower(args_[i].text) == name) {
            if (found)
                fail(fmt::format("{} flag '{}' given twice", statement_, name));
            argUsed_[i] = true;
            found = true;
        }
    return found;
}

std::optional<Token> Fields::nextArg() {
    for (size_t i = 0; i < args_.size(); ++i)
        if (!argUsed_[i]) {
            argUsed_[i] = true;
            return args_[i];
        }
    return std::nullopt;
}

Token Fields::arg(std::string_view what) {
    auto token = nextArg();
    if (!token)
        fail(fmt::format("{} needs {}", statement_, what));
    return *token;
}

std::vector<Token> Fields::restArgs() {
    std::vector<Token> rest;
    while (auto token = nextArg())
        rest.push_back(*token);
    return rest;
}

// Reports the first leftover only, fields before words. Flags and fields must all have been asked
// for by then, or a valid one would be called unknown.
void Fields::finish() const {
    std::vector<std::string_view> known(asked_.begin(), asked_.end());
    for (size_t i = 0; i < values_.size(); ++i)
        if (!valueUsed_[i]) {
            std::string key = values_[i].first + "=";
            fail(fmt::format("unknown field '{}' for {}{}", key, statement_,
                             suggestion(key, known)));
        }
    // A stray word is most likely a misspelt flag.
    std::stable_partition(known.begin(), known.end(),
                          [](std::string_view name) { return name.back() != '='; });
    for (size_t i = 0; i < args_.size(); ++i)
        if (!argUsed_[i])
            fail(fmt::format("unexpected '{}' for {}{}", args_[i].text, statement_,
                             suggestion(args_[i].text, known)));
}

// Scans in table order, so if a name occurs twice the first entry wins; nameOf does the same for
// values.
std::optional<uint32_t> NameTable::find(std::string_view name) const {
    std::string folded = lower(name);
    for (const auto& [entry, value] : entries)
        if (lower(entry) == folded)
            return value;
    return std::nullopt;
}

uint32_t NameTable::lookup(std::string_view name) const {
    if (auto value = find(name))
        return *value;
    std::vector<std::string_view> known;
    for (const auto& entry : entries)
        known.push_back(entry.first);
    fail(fmt::format("unknown {} '{}'{}", what, name, suggestion(name, known)));
}

// An empty result means that no entry has this value.
std::string_view NameTable::nameOf(uint32_t value) const {
    for (const auto& [entry, v] : entries)
        if (v == value)
            return entry;
    return {};
}

uint32_t nameOrNumber(const NameTable& table, std::string_view text, uint32_t max) {
    // Names are tried before numbers, so a table entry that looks like a number keeps its meaning.
    if (auto value = table.find(text))
        return *value;
    if (looksLikeInteger(text))
        return static_cast<uint32_t>(parseRanged(text, table.what, 0, max));
    // The name has already been missed by find, so this call serves to throw the error with its
    // suggestion.
    return table.lookup(text);
}

std::string suggestion(std::string_view word, const std::vector<std::string_view>& known) {
    std::string folded = lower(word);
    std::string_view best;
    size_t bestDistance = std::numeric_limits<size_t>::max();
    for (std::string_view candidate : known) {
        size_t distance = editDistance(folded, lower(candidate));
        if (distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    // Allows two edits, or a third of the length for longer words: 4 edits for 12 letters.
    // Anything further away gives an empty string, which callers can append to a message as it is.
    if (best.empty() || bestDistance > std::max<size_t>(2, folded.size() / 3))
        return {};
    return fmt::format(" (did you mean '{}'?)", best);
}

}  // namespace fxasm::detail
