// A drop-file reader over arbitrary file bytes. Built once per file type:
// ZM_DROP_FILE_NAME names the file, and so the reader.
#include <string>

#include "fuzz/fuzz_support.h"
#include "door/dropfile.h"

#ifndef ZM_DROP_FILE_NAME
#error "ZM_DROP_FILE_NAME must name the drop file, e.g. \"DOOR32.SYS\""
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zm;
    using namespace zm::fuzz;
    const std::string path = scratch_dir() + ZM_DROP_FILE_NAME;
    write_file(path, data, size);

    const DropFileResult result = read_drop_file(path);
    if (!result.info) {
        FUZZ_CHECK(!result.error.empty(), "a failure without a reason");
        return 0;
    }
    const DropInfo& info = *result.info;
    FUZZ_CHECK(!info.user_name.empty(), "an empty caller name");
    FUZZ_CHECK(info.user_name.front() != ' ' && info.user_name.back() != ' ', "blanks around the name");
    for (char c : info.user_name) FUZZ_CHECK(!is_control(static_cast<unsigned char>(c)), "a control byte in the name");
    FUZZ_CHECK(info.time_left_minutes >= 1 && info.time_left_minutes <= 32767, "time left out of range");
    FUZZ_CHECK(info.node >= 1, "a node below 1");
    for (const std::string& note : info.notes) FUZZ_CHECK(!note.empty(), "an empty note");
    return 0;
}
