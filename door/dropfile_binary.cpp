// The binary drop files: PCBOARD.SYS and EXITINFO.BBS.
#include "door/dropfile_raw.h"

namespace zm {

bool read_binary_drop(RawDrop& raw, std::string& error) {
    error = std::string("no reader for ") + drop_file_type_name(raw.type) + " files yet";
    return false;
}

}  // namespace zm
