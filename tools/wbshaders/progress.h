// The live status line of a batch on standard error: done of total, failures so far, containers
// per second and the time left, redrawn in place at most a few times a second.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "options.h"

namespace wbshaders {

// Whether the batch draws the live line: Always, or Auto on a terminal.
bool drawsLiveProgress(ProgressMode mode, std::FILE* stream);

// "[done/total] N failed, R/s, T left" without the line control.
std::string progressStatus(uint64_t done, uint64_t total, uint64_t failed, double seconds);

class LiveProgress {
public:
    // Redraws no more often than every minimumNanoseconds.
    LiveProgress(std::FILE* stream, uint64_t total, uint64_t minimumNanoseconds = 200'000'000);

    // One container is done; safe from any worker. A redraw that another thread is drawing, or
    // that comes too soon after the last one, is left out.
    void finished(bool failed);

    // A message line written above the status line, which is drawn again under it.
    void note(const std::string& line);

    // The last state, drawn once more, and the line ended.
    void end();

private:
    void draw(uint64_t now);

    std::FILE* stream_;
    uint64_t total_;
    uint64_t minimum_;
    uint64_t start_;
    std::atomic<uint64_t> done_{0};
    std::atomic<uint64_t> failed_{0};
    std::atomic<uint64_t> lastDraw_{0};
    std::mutex drawing_;
};

}  // namespace wbshaders
