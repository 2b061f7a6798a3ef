#include "null_host.h"

#include <utility>

#include "play/ini_file.h"

namespace zm::bench {

NullHost::NullHost(std::string system_dir) {
    system_path = std::move(system_dir);
    // The same name as LogShape's default caller, so the generated log holds games of this user.
    current_user.name = "JOHN DOE";
    config_name = "Bench Board";
}

char NullHost::wait_for_key(std::string_view allowed) {
    // The command prompt is the only wait that offers both P and T.
    if (stop_at_prompt && allowed.find('P') != std::string_view::npos &&
        allowed.find('T') != std::string_view::npos)
        throw StopAtPrompt{};
    // Enter wins wherever it is allowed, even when it is not listed first.
    if (allowed.find(KEY_ENTER) != std::string_view::npos) return KEY_ENTER;
    return allowed.empty() ? KEY_ENTER : allowed.front();
}

std::string NullHost::read_ini_value(const std::string& path, std::string_view key, std::size_t size) {
    return read_ini_file_value(path, key, size);
}

}  // namespace zm::bench
