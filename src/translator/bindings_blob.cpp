// The ZUBN blob: a shader's bindings as little-endian bytes, for hosts that store them.
#include <cstring>
#include <string>

#include "zushaders/translator.h"

namespace zushaders {

namespace {

constexpr char kMagic[4] = {'Z', 'U', 'B', 'N'};

// Readers never take more entries than these, whatever the blob claims.
constexpr uint32_t kMaxVertexInputs = 64;
constexpr uint32_t kMaxSamplers = 64;
constexpr uint32_t kMaxTextureConstants = 64;
constexpr uint32_t kMaxRegisterWriteBlocks = 4096;
constexpr uint32_t kMaxWordsPerBlock = 65536;
constexpr uint32_t kMaxWarnings = 256;

constexpr uint32_t kFlagGeneralControlFlow = 1u << 0;
constexpr uint32_t kFlagDynamicRegisters = 1u << 1;

class BlobWriter {
public:
    void bytes(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        out_.insert(out_.end(), p, p + size);
    }
    void u8(uint8_t v) { out_.push_back(v); }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void count(size_t n) { u32(static_cast<uint32_t>(n)); }
    std::vector<uint8_t> take() { return std::move(out_); }

private:
    std::vector<uint8_t> out_;
};

// Every read checks that its bytes lie inside the blob. A read that does not fit yields 0,
// marks the blob as failed and leaves the cursor at the end, so nothing after it is read.
class BlobReader {
public:
    BlobReader(const void* data, size_t size)
        : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}

    bool failed() const { return failed_; }
    void fail() {
        failed_ = true;
        pos_ = size_;
    }
    size_t remaining() const { return size_ - pos_; }
    bool atEnd() const { return pos_ == size_; }

    bool fits(size_t n) {
        if (!failed_ && n <= remaining())
            return true;
        fail();
        return false;
    }
    uint8_t u8() {
        if (!fits(1))
            return 0;
        return data_[pos_++];
    }
    uint32_t u32() {
        if (!fits(4))
            return 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t{data_[pos_ + i]} << (8 * i);
        pos_ += 4;
        return v;
    }
    bool matches(const char (&magic)[4]) {
        if (!fits(4))
            return false;
        const bool same = std::memcmp(data_ + pos_, magic, 4) == 0;
        pos_ += 4;
        return same;
    }
    // A list count: above the limit the blob fails and no entry is read.
    uint32_t count(uint32_t limit) {
        const uint32_t n = u32();
        if (n <= limit)
            return n;
        fail();
        return 0;
    }
    std::string string(uint32_t length) {
        if (!fits(length))
            return {};
        std::string s(reinterpret_cast<const char*>(data_ + pos_), length);
        pos_ += length;
        return s;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool failed_ = false;
};

void readVertexInputs(BlobReader& in, ShaderBindings& out) {
    const uint32_t n = in.count(kMaxVertexInputs);
    for (uint32_t i = 0; i < n && !in.failed(); ++i) {
        VertexInput v;
        v.kind = in.u8() != 0 ? 1 : 0;
        v.usage = in.u8();
        v.usageIndex = in.u8();
        v.fetchConstant = in.u8();
        if (!in.failed())
            out.vertexInputs.push_back(v);
    }
}

void readSamplers(BlobReader& in, ShaderBindings& out) {
    const uint32_t n = in.count(kMaxSamplers);
    for (uint32_t i = 0; i < n && !in.failed(); ++i) {
        SamplerBinding s;
        s.slot = in.u8();
        s.dim = in.u8();
        s.magFilter = in.u8();
        s.minFilter = in.u8();
        s.mipFilter = in.u8();
        s.anisoFilter = in.u8();
        s.volMagFilter = in.u8();
        s.volMinFilter = in.u8();
        if (!in.failed())
            out.samplers.push_back(s);
    }
}

void readTextureConstants(BlobReader& in, ShaderBindings& out) {
    const uint32_t n = in.count(kMaxTextureConstants);
    for (uint32_t i = 0; i < n && !in.failed(); ++i) {
        TextureConstant t;
        t.slot = in.u8();
        t.dim = in.u8();
        if (!in.failed())
            out.textureConstants.push_back(t);
    }
}

void readRegisterWrites(BlobReader& in, ShaderBindings& out) {
    const uint32_t n = in.count(kMaxRegisterWriteBlocks);
    for (uint32_t i = 0; i < n && !in.failed(); ++i) {
        RegisterWriteBlock block;
        block.address = static_cast<uint16_t>(in.u32());
        const uint32_t words = in.count(kMaxWordsPerBlock);
        // Only words that are really present are allocated.
        if (!in.fits(size_t{words} * 4))
            break;
        block.words.reserve(words);
        for (uint32_t w = 0; w < words; ++w)
            block.words.push_back(in.u32());
        out.registerWrites.push_back(std::move(block));
    }
}

void readWarnings(BlobReader& in, ShaderBindings& out) {
    const uint32_t n = in.count(kMaxWarnings);
    for (uint32_t i = 0; i < n && !in.failed(); ++i) {
        const uint32_t length = in.u32();
        std::string text = in.string(length);
        if (!in.failed())
            out.warnings.push_back(std::move(text));
    }
}

}  // namespace

std::vector<uint8_t> serializeBindings(const ShaderBindings& bindings) {
    BlobWriter w;
    w.bytes(kMagic, sizeof kMagic);
    w.u32(bindings.stage == ShaderStage::Pixel ? 1 : 0);

    w.count(bindings.vertexInputs.size());
    for (const VertexInput& v : bindings.vertexInputs) {
        w.u8(v.kind);
        w.u8(v.usage);
        w.u8(v.usageIndex);
        w.u8(v.fetchConstant);
    }
    w.count(bindings.samplers.size());
    for (const SamplerBinding& s : bindings.samplers) {
        for (uint8_t b : {s.slot, s.dim, s.magFilter, s.minFilter, s.mipFilter, s.anisoFilter,
                          s.volMagFilter, s.volMinFilter})
            w.u8(b);
    }
    w.count(bindings.textureConstants.size());
    for (const TextureConstant& t : bindings.textureConstants) {
        w.u8(t.slot);
        w.u8(t.dim);
    }

    w.u32(bindings.pixelOutputs);
    w.u32(bindings.exportedInterpolators);
    w.u32(bindings.tempRegisters);
    w.u32((bindings.generalControlFlow ? kFlagGeneralControlFlow : 0) |
          (bindings.dynamicRegisters ? kFlagDynamicRegisters : 0));

    w.count(bindings.registerWrites.size());
    for (const RegisterWriteBlock& block : bindings.registerWrites) {
        w.u32(block.address);
        w.count(block.words.size());
        for (uint32_t word : block.words)
            w.u32(word);
    }
    w.count(bindings.warnings.size());
    for (const std::string& warning : bindings.warnings) {
        w.count(warning.size());
        w.bytes(warning.data(), warning.size());
    }
    return w.take();
}

bool deserializeBindings(const void* data, size_t size, ShaderBindings& out) {
    out = ShaderBindings{};
    BlobReader in(data, size);
    if (!in.matches(kMagic))
        return false;
    // Any value other than 0 is taken as a pixel shader, so the stage is always a valid one.
    out.stage = in.u32() != 0 ? ShaderStage::Pixel : ShaderStage::Vertex;

    readVertexInputs(in, out);
    readSamplers(in, out);
    readTextureConstants(in, out);
    out.pixelOutputs = in.u32();
    out.exportedInterpolators = in.u32();
    out.tempRegisters = in.u32();
    const uint32_t flags = in.u32();
    out.generalControlFlow = (flags & kFlagGeneralControlFlow) != 0;
    out.dynamicRegisters = (flags & kFlagDynamicRegisters) != 0;
    readRegisterWrites(in, out);
    readWarnings(in, out);

    return !in.failed() && in.atEnd();
}

}  // namespace zushaders
