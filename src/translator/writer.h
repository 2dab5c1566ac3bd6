// The one text writer of the translator. Every line carries its own depth, relative to the
// writer it was written into, so one writer's lines can be appended to another at whatever depth
// the other has reached; the tabs are written only when the text is taken.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace zushaders {

class HlslWriter {
public:
    // One line at the current depth.
    template <typename... Args>
    void line(fmt::format_string<Args...> format, Args&&... args) {
        const size_t start = chars_.size();
        fmt::format_to(std::back_inserter(chars_), format, std::forward<Args>(args)...);
        lines_.push_back({depth_, start, chars_.size() - start, false});
    }
    // A line with nothing on it (and no tabs).
    void blankLine() { verbatim("\n"); }

    // "{" at the current depth, then one level deeper; closeBlock goes back and writes the
    // closing text ("}" or "};").
    void openBlock() {
        line("{{");
        ++depth_;
    }
    void closeBlock(std::string_view closing = "}") {
        --depth_;
        line("{}", closing);
    }

    // A block that closes itself when the scope ends.
    class [[nodiscard]] Block {
    public:
        Block(HlslWriter& writer, std::string_view closing) : writer_(writer), closing_(closing) {
            writer_.openBlock();
        }
        ~Block() { writer_.closeBlock(closing_); }
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;

    private:
        HlslWriter& writer_;
        std::string_view closing_;
    };
    Block block(std::string_view closing = "}") { return Block(*this, closing); }

    // One level deeper without braces, for a parameter list, the single statement of a braceless
    // if or for, or the statements under a case label.
    class [[nodiscard]] Indent {
    public:
        explicit Indent(HlslWriter& writer) : writer_(writer) { ++writer_.depth_; }
        ~Indent() { --writer_.depth_; }
        Indent(const Indent&) = delete;
        Indent& operator=(const Indent&) = delete;

    private:
        HlslWriter& writer_;
    };
    Indent indented() { return Indent(*this); }

    // Another writer's lines, each at the current depth plus its own.
    void append(const HlslWriter& other) {
        const size_t base = chars_.size();
        chars_ += other.chars_;
        for (const Line& l : other.lines_)
            lines_.push_back(
                {l.verbatim ? l.depth : depth_ + l.depth, base + l.start, l.length, l.verbatim});
    }

    // Text copied as it is: only for the prelude and source the host supplies.
    void verbatim(std::string_view text) {
        lines_.push_back({0, chars_.size(), text.size(), true});
        chars_ += text;
    }

    uint32_t depth() const { return depth_; }
    bool empty() const { return lines_.empty(); }

    std::string text() const {
        size_t size = chars_.size();
        for (const Line& l : lines_)
            size += l.verbatim ? 0 : l.depth + 1;
        std::string out;
        out.reserve(size);
        for (const Line& l : lines_) {
            if (!l.verbatim)
                out.append(l.depth, '\t');
            out.append(chars_, l.start, l.length);
            if (!l.verbatim)
                out.push_back('\n');
        }
        return out;
    }

private:
    // The text of every line lies in chars_, so a line costs no allocation of its own.
    struct Line {
        uint32_t depth = 0;
        size_t start = 0;
        size_t length = 0;
        bool verbatim = false;  // no tabs and no line feed of its own
    };
    std::vector<Line> lines_;
    std::string chars_;
    uint32_t depth_ = 0;
};

}  // namespace zushaders
