/*
 * Looks up one value by streaming the file's entries through a callback, which keeps the first
 * match in a Lookup that outlives the parse.
 */
#include "host/ini_file.h"

#include <ini.h>
#include <strings.h>

namespace zm {

namespace {

struct Lookup {
    std::string_view key;
    std::string value;
    bool found = false;
};

int on_entry(void* user, const char* section, const char* name, const char* value) {
    auto* lookup = static_cast<Lookup*>(user);
    // Only entries ahead of the first section header count, and the first match wins over later
    // duplicates. Returning 1 tells the parser to carry on.
    if (lookup->found || !name || !value || section[0] != '\0') return 1;
    if (lookup->key.size() == std::string_view(name).size() &&
        strncasecmp(name, lookup->key.data(), lookup->key.size()) == 0) {
        lookup->value = value;
        lookup->found = true;
    }
    return 1;
}

}  // namespace

std::string read_ini_file_value(const std::string& path, std::string_view key, std::size_t size) {
    Lookup lookup{key, {}, false};
    if (ini_parse(path.c_str(), on_entry, &lookup) < 0) return {};
    std::string value = std::move(lookup.value);
    if (size == 0) return {};
    if (value.size() > size - 1) value.resize(size - 1);
    return value;
}

}  // namespace zm
