#include "floppy/floppy_io.h"

namespace FloppyIONS {

FloppyIOException::FloppyIOException() : FloppyIOException(0, "") {}

FloppyIOException::FloppyIOException(int code, const std::string& message)
    : code(code),
      message(message),
      full_text(message + ". Error code = " + std::to_string(code)) {}

const char* FloppyIOException::what() const noexcept {
    return full_text.c_str();
}

}  // namespace FloppyIONS
