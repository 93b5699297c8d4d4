// The floppy image as the guest left it: the host's end of the channel
// reads the guest's message from its area.
#include <cstdint>
#include <string>

#include "floppy/floppy_io.h"
#include "fuzz_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    enter_fuzz_dir();
    write_input_file("floppy.img", data, size);
    FloppyIONS::FloppyIO floppy("floppy.img", FloppyIONS::F_NORESET | FloppyIONS::F_NOCREATE);
    std::string text;
    if (floppy.ready()) floppy.receive(text);
    return 0;
}
