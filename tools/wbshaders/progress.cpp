#include "progress.h"

#include <fmt/format.h>

#include "platform/platform.h"
#include "workers.h"

namespace wbshaders {

namespace {

std::string durationText(double seconds) {
    const uint64_t whole = static_cast<uint64_t>(seconds + 0.5);
    if (whole < 60)
        return fmt::format("{} s", whole);
    if (whole < 3600)
        return fmt::format("{} min {:02} s", whole / 60, whole % 60);
    return fmt::format("{} h {:02} min", whole / 3600, whole / 60 % 60);
}

}  // namespace

bool drawsLiveProgress(ProgressMode mode, std::FILE* stream) {
    return mode == ProgressMode::Always ||
           (mode == ProgressMode::Auto && zushaders::platform::isTerminal(stream));
}

std::string progressStatus(uint64_t done, uint64_t total, uint64_t failed, double seconds) {
    std::string text = fmt::format("[{}/{}] {} failed", done, total, failed);
    if (seconds <= 0 || done == 0)
        return text;
    const double rate = static_cast<double>(done) / seconds;
    text += fmt::format(", {:.1f}/s", rate);
    if (done < total)
        text += ", " + durationText(static_cast<double>(total - done) / rate) + " left";
    else
        text += ", " + durationText(seconds);
    return text;
}

LiveProgress::LiveProgress(std::FILE* stream, uint64_t total, uint64_t minimumNanoseconds)
    : stream_(stream), total_(total), minimum_(minimumNanoseconds), start_(monotonicNanoseconds()) {
    lastDraw_.store(start_);
    draw(start_);
}

void LiveProgress::finished(bool failed) {
    if (failed)
        failed_.fetch_add(1);
    done_.fetch_add(1);
    const uint64_t now = monotonicNanoseconds();
    uint64_t last = lastDraw_.load();
    // One thread wins the slot; the others go straight back to work.
    if (now - last < minimum_ || !lastDraw_.compare_exchange_strong(last, now))
        return;
    std::unique_lock<std::mutex> hold(drawing_, std::try_to_lock);
    if (hold.owns_lock())
        draw(now);
}

void LiveProgress::note(const std::string& line) {
    std::lock_guard<std::mutex> hold(drawing_);
    fmt::print(stream_, "\r\x1b[K{}\n", line);
    draw(monotonicNanoseconds());
}

void LiveProgress::end() {
    std::lock_guard<std::mutex> hold(drawing_);
    draw(monotonicNanoseconds());
    std::fputc('\n', stream_);
    std::fflush(stream_);
}

void LiveProgress::draw(uint64_t now) {
    const std::string status = progressStatus(done_.load(), total_, failed_.load(),
                                              static_cast<double>(now - start_) / 1e9);
    // Back to the line's start, the status, then erase what a longer earlier status left.
    fmt::print(stream_, "\r{}\x1b[K", status);
    std::fflush(stream_);
}

}  // namespace wbshaders
