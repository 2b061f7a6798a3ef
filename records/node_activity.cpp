/*
 * Publishes each node's current activity in a file of its own, swapped in by rename or removed.
 */
#include "records/node_activity.h"

#include "records/files.h"

namespace zm {

std::string node_activity_path(const HostServices& host) {
    // No separator is added, so system_path must end with one: "/bbs/" and node 3 give
    // "/bbs/USERDOES.3".
    return format_text("%sUSERDOES.%i", host.system_path.c_str(), static_cast<int>(host.node_number));
}

void set_node_activity(HostServices& host, std::string_view text) {
    const std::string path = node_activity_path(host);
    if (text.empty()) {
        remove_file(path);
        return;
    }
    // On failure the previous text stays in place.
    if (std::string why; !replace_file(path, text, &why)) host.record_not_written(path, why);
}

}  // namespace zm
