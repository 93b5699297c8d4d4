#include "tools/vbox-standin/argument_codeset.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>
#include <cwchar>

namespace vbox_standin {

namespace {

// Whether `word` is a whole sequence of characters of the current locale.
bool converts(const std::string& word) {
    std::mbstate_t state{};
    const char* at = word.c_str();
    size_t left = word.size();
    while (left > 0) {
        wchar_t character;
        size_t used = mbrtowc(&character, at, left, &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) return false;
        if (used == 0) used = 1;
        at += used;
        left -= used;
    }
    return true;
}

}  // namespace

bool arguments_convert(const std::vector<std::string>& words, std::string& message) {
    setlocale(LC_CTYPE, "");
    for (size_t i = 0; i < words.size(); ++i) {
        if (converts(words[i])) continue;
        message = "VBoxManage: error: Failed to convert argument #" + std::to_string(i + 1) + " ('" + words[i] +
                  "') from the codeset " + nl_langinfo(CODESET) + ": VERR_NO_TRANSLATION";
        return false;
    }
    return true;
}

}  // namespace vbox_standin
