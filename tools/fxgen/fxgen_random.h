// A small, fully specified pseudo-random generator (splitmix64) with its own range reduction,
// so that generated shaders do not depend on the standard library's distributions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace fxgen {

// The splitmix64 finaliser: a good 64-bit mix of one value.
constexpr uint64_t mix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}

    uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ull;
        return mix64(state_);
    }
    // Uniform in [0, n) by multiply and shift (n > 0).
    uint32_t below(uint32_t n) {
        return static_cast<uint32_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
    }
    // Uniform in [lo, hi].
    int between(int lo, int hi) { return lo + static_cast<int>(below(uint32_t(hi - lo + 1))); }
    // True with the given chance in percent.
    bool percent(uint32_t chance) { return below(100) < chance; }
    // An index chosen with the given relative weights.
    size_t weighted(std::initializer_list<uint32_t> weights) {
        uint32_t total = 0;
        for (uint32_t w : weights)
            total += w;
        uint32_t roll = below(total);
        size_t index = 0;
        for (uint32_t w : weights) {
            if (roll < w)
                return index;
            roll -= w;
            ++index;
        }
        return index - 1;
    }
    template <class T>
    const T& pick(const std::vector<T>& items) {
        return items[below(uint32_t(items.size()))];
    }

private:
    uint64_t state_;
};

}  // namespace fxgen
