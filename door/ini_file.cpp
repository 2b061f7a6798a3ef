#include "door/ini_file.h"

#include <ini.h>
#include <strings.h>

#include <cstdio>
#include <cstring>

namespace zm {

namespace {

struct Lookup {
    std::string_view key;
    std::string value;
    bool found = false;
};

int on_entry(void* user, const char* section, const char* name, const char* value) {
    auto* lookup = static_cast<Lookup*>(user);
    if (lookup->found || !name || !value || section[0] != '\0') return 1;
    if (lookup->key.size() == std::string_view(name).size() &&
        strncasecmp(name, lookup->key.data(), lookup->key.size()) == 0) {
        lookup->value = value;
        lookup->found = true;
    }
    return 1;
}

// The library takes an indented line for the continuation of the key above
// it, so an indented key would be lost; a sysop's indentation means
// nothing here, and no value of the game runs over several lines.
char* read_unindented_line(char* line, int size, void* stream) {
    if (!std::fgets(line, size, static_cast<std::FILE*>(stream))) return nullptr;
    const std::size_t blanks = std::strspn(line, " \t");
    if (blanks > 0) std::memmove(line, line + blanks, std::strlen(line + blanks) + 1);
    return line;
}

}  // namespace

std::string read_ini_file_value(const std::string& path, std::string_view key, std::size_t size) {
    Lookup lookup{key, {}, false};
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return {};
    const int result = ini_parse_stream(read_unindented_line, file, on_entry, &lookup);
    std::fclose(file);
    if (result < 0) return {};
    std::string value = std::move(lookup.value);
    if (size == 0) return {};
    if (value.size() > size - 1) value.resize(size - 1);
    return value;
}

}  // namespace zm
