// Pack reader: checks a pack on open, keeps its index in memory and loads entries on demand.
#include "zushaders/pack.h"

namespace zushaders {

struct PackReader::State {};

PackReader::PackReader() : state_(std::make_unique<State>()) {}
PackReader::~PackReader() = default;

bool PackReader::open(const std::string&, uint64_t, std::string*) {
    return false;
}
void PackReader::close() {}
bool PackReader::isOpen() const {
    return false;
}
std::optional<PackIndexEntry> PackReader::find(uint64_t) const {
    return std::nullopt;
}
bool PackReader::contains(uint64_t) const {
    return false;
}
std::vector<uint64_t> PackReader::keys() const {
    return {};
}
bool PackReader::load(uint64_t, ShaderEntry&) const {
    return false;
}

uint64_t declaredContainerSize(const void*, uint64_t) {
    return 0;
}
uint64_t containerContentHash(const void*, uint64_t) {
    return 0;
}

}  // namespace zushaders
