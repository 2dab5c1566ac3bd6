#include "info_report.h"

#include <fmt/format.h>

#include "interface_record.h"

namespace wbshaders {

namespace {

std::string jsonArray(const std::vector<std::string>& items) {
    std::string array = "[";
    for (const std::string& item : items)
        array += (array.size() > 1 ? "," : "") + item;
    return array + "]";
}

}  // namespace

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    appendEscapedName(out, text);
    out += '"';
    return out;
}

void JsonObject::key(std::string_view name) {
    if (!members_.empty())
        members_ += ',';
    members_ += jsonString(name);
    members_ += ':';
}

JsonObject& JsonObject::text(std::string_view name, std::string_view value) {
    key(name);
    members_ += jsonString(value);
    return *this;
}

JsonObject& JsonObject::number(std::string_view name, uint64_t value) {
    key(name);
    members_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::boolean(std::string_view name, bool value) {
    key(name);
    members_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::raw(std::string_view name, std::string_view json) {
    key(name);
    members_ += json;
    return *this;
}

std::string InfoReport::keyOf(std::string_view label) {
    std::string key;
    for (char c : label)
        key += c == ' ' || c == '-' ? '_' : (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return key;
}

void InfoReport::kind(std::string_view kind, const std::string& path) {
    if (json_) {
        document_.text("kind", kind).text("path", path);
        return;
    }
    fmt::print(out_, "{}: {}\n", kind, path);
}

void InfoReport::text(std::string_view label, const std::string& value) {
    if (json_)
        document_.text(keyOf(label), value);
    else
        fmt::print(out_, "{}: {}\n", label, value);
}

void InfoReport::number(std::string_view label, uint64_t value) {
    if (json_)
        document_.number(keyOf(label), value);
    else
        fmt::print(out_, "{}: {}\n", label, value);
}

void InfoReport::hex(std::string_view label, uint64_t value) {
    text(label, fmt::format("{:016X}", value));
}

void InfoReport::raw(std::string_view label, const std::string& json) {
    if (json_)
        document_.raw(keyOf(label), json);
    else
        fmt::print(out_, "{}: {}\n", label, json);
}

void InfoReport::fact(const std::string& line, std::string_view key, const JsonObject& fields) {
    if (json_)
        document_.raw(key, fields.str());
    else
        fmt::print(out_, "{}\n", line);
}

void InfoReport::beginList(std::string_view label, size_t count) {
    listKey_ = keyOf(label);
    items_.clear();
    if (!json_)
        fmt::print(out_, "{}: {}\n", label, count);
}

void InfoReport::item(const std::string& line, const JsonObject& fields) {
    if (json_)
        items_.push_back(fields.str());
    else
        fmt::print(out_, "  {}\n", line);
}

void InfoReport::endList() {
    if (!json_)
        return;
    document_.raw(listKey_, jsonArray(items_));
}

void InfoReport::fault(std::FILE* err, const std::string& where, const std::string& what) {
    fmt::print(err, "{}: {}\n", where, what);
    faults_.push_back(JsonObject().text("where", where).text("what", what).str());
}

void InfoReport::finish() {
    if (!json_)
        return;
    document_.raw("faults", jsonArray(faults_));
    fmt::print(out_, "{}\n", document_.str());
    std::fflush(out_);
}

}  // namespace wbshaders
