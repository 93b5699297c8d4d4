// init_data.xml with every record nested in it, read from a file as the
// runtime reads it; a record that was read is written and read back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_helpers.h"
#include "initdata/app_init_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_fuzz_dir();
    write_input_file("init_data.xml", data, size);
    FILE* file = fopen("init_data.xml", "r");
    if (!file) abort();
    APP_INIT_DATA aid;
    int result = parse_init_data_file(file, aid);
    fclose(file);
    if (result != 0) return 0;

    file = fopen("written.xml", "w+");
    if (!file) abort();
    write_init_data_file(file, aid);
    rewind(file);
    APP_INIT_DATA again;
    parse_init_data_file(file, again);
    fclose(file);
    return 0;
}
