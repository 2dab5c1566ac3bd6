// What info says, as text lines or as one JSON document with the same facts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace wbshaders {

// One JSON object, built member by member in order.
class JsonObject {
public:
    JsonObject& text(std::string_view key, std::string_view value);
    JsonObject& number(std::string_view key, uint64_t value);
    JsonObject& boolean(std::string_view key, bool value);
    JsonObject& raw(std::string_view key, std::string_view json);  // value already JSON
    std::string str() const { return "{" + members_ + "}"; }

private:
    void key(std::string_view name);
    std::string members_;
};

std::string jsonString(std::string_view text);

// Text mode prints each fact as it comes, "label: value"; JSON mode keeps them and prints one
// document at finish, the label as the key with spaces turned into underscores and in lower case.
class InfoReport {
public:
    InfoReport(std::FILE* out, bool json) : out_(out), json_(json) {}

    // "KIND: PATH" / "kind" and "path".
    void kind(std::string_view kind, const std::string& path);
    void text(std::string_view label, const std::string& value);
    void number(std::string_view label, uint64_t value);
    void hex(std::string_view label, uint64_t value);  // 16 upper-case digits, a string in JSON
    void raw(std::string_view label, const std::string& json);  // printed as it is in both

    // A line of text mode that JSON gives as an object under key.
    void fact(const std::string& line, std::string_view key, const JsonObject& fields);

    // "entries: N", then one indented line per entry; in JSON an array of objects.
    void beginList(std::string_view label, size_t count);
    void item(const std::string& line, const JsonObject& fields);
    void endList();

    // A fault named on standard error as "WHERE: WHAT", counted and listed in JSON.
    void fault(std::FILE* err, const std::string& where, const std::string& what);
    size_t faultCount() const { return faults_.size(); }

    // Prints the JSON document; text mode has printed everything already.
    void finish();

private:
    static std::string keyOf(std::string_view label);
    std::FILE* out_;
    bool json_;
    JsonObject document_;
    std::string listKey_;
    std::vector<std::string> items_;
    std::vector<std::string> faults_;  // JSON objects
};

}  // namespace wbshaders
