#include "interface_record.h"

#include <fmt/format.h>

#include <iterator>

namespace wbshaders {

namespace {

std::string_view registerSetName(uint8_t set) {
    switch (set) {
        case 0:
            return "bool";
        case 1:
            return "int4";
        case 2:
            return "float4";
        default:
            return "sampler";
    }
}

std::string_view dimensionName(uint8_t dim) {
    switch (dim) {
        case 0:
            return "1D";
        case 1:
            return "2D";
        case 2:
            return "3D";
        default:
            return "Cube";
    }
}

std::string_view boolText(bool value) {
    return value ? "true" : "false";
}

// Writes the items separated by single commas, each through write.
template <typename Items, typename Write>
void appendList(std::string& out, const Items& items, Write write) {
    bool first = true;
    for (const auto& item : items) {
        if (!first)
            out += ',';
        first = false;
        write(item);
    }
}

}  // namespace

void appendEscapedName(std::string& out, std::string_view name) {
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
            out += ' ';
            continue;
        }
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
}

std::string buildInterfaceRecord(const RunRecord& record,
                                 const zushaders::ShaderContainer& container,
                                 const zushaders::TranslationResult& translation) {
    const zushaders::ShaderBindings& bindings = translation.bindings;
    std::string line;
    auto out = std::back_inserter(line);

    line += "{\"name\":\"";
    appendEscapedName(line, record.name);
    fmt::format_to(out, "\",\"kind\":\"{}\",\"ucodeHash\":\"{:016X}\",\"instructions\":{}",
                   record.kind, container.ucodeHash, container.physicalSize / 12);

    line += ",\"constants\":[";
    appendList(line, container.constants, [&](const zushaders::ConstantInfo& constant) {
        line += "{\"name\":\"";
        appendEscapedName(line, constant.name);
        fmt::format_to(out, "\",\"set\":\"{}\",\"reg\":{},\"count\":{}}}",
                       registerSetName(constant.set), unsigned{constant.reg},
                       unsigned{constant.count});
    });

    line += "],\"floatLiterals\":[";
    appendList(line, container.floatLiterals, [&](const zushaders::FloatLiteral& literal) {
        fmt::format_to(out, "{}", unsigned{literal.reg});
    });

    line += "],\"vertexInputs\":[";
    appendList(line, bindings.vertexInputs, [&](const zushaders::VertexInput& input) {
        if (input.kind == 1) {
            fmt::format_to(out, "\"fetchConstant{}\"", unsigned{input.fetchConstant});
        } else {
            fmt::format_to(out, "\"{}{}\"", zushaders::usageName(input.usage),
                           unsigned{input.usageIndex});
        }
    });

    line += "],\"samplers\":[";
    appendList(line, bindings.samplers, [&](const zushaders::SamplerBinding& sampler) {
        fmt::format_to(out, "{{\"slot\":{},\"dim\":\"{}\"}}", unsigned{sampler.slot},
                       dimensionName(sampler.dim));
    });

    line += "],\"interpolators\":[";
    appendList(line, container.interpolators, [&](const zushaders::Interpolator& interpolator) {
        fmt::format_to(out, "\"{}{}@r{}\"", zushaders::usageName(interpolator.usage),
                       unsigned{interpolator.usageIndex}, unsigned{interpolator.reg});
    });

    fmt::format_to(out,
                   "],\"pixelOutputs\":{},\"exportedInterpolators\":{},\"tempRegisters\":{},"
                   "\"generalControlFlow\":{},\"dynamicRegisters\":{},\"readsVPos\":{}}}",
                   bindings.pixelOutputs, bindings.exportedInterpolators, bindings.tempRegisters,
                   boolText(bindings.generalControlFlow), boolText(bindings.dynamicRegisters),
                   boolText(container.readsVPos));
    return line;
}

}  // namespace wbshaders
