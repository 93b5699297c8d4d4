// The locale a VBoxManage run gets: messages untranslated, the caller's
// character type kept, and a UTF-8 one where the caller's is ASCII.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm/command_environment.h"

namespace {

struct CASE {
    std::vector<std::string> inherited;
    std::vector<std::string> expected;
};

TEST(CommandEnvironmentTest, MessagesInEnglishAndACharacterTypeThatHoldsUtf8) {
    const CASE cases[] = {
        // The caller's character type is kept, wherever it comes from.
        {{"PATH=/bin", "LANG=de_DE.UTF-8"}, {"PATH=/bin", "LANG=de_DE.UTF-8", "LC_MESSAGES=C", "LC_CTYPE=de_DE.UTF-8"}},
        {{"LC_CTYPE=ja_JP.eucJP", "LANG=de_DE.UTF-8"}, {"LANG=de_DE.UTF-8", "LC_MESSAGES=C", "LC_CTYPE=ja_JP.eucJP"}},
        {{"LC_ALL=fr_FR.UTF-8", "LC_CTYPE=C", "LANGUAGE=fr:de", "LC_MESSAGES=fr_FR.UTF-8"},
         {"LC_MESSAGES=C", "LC_CTYPE=fr_FR.UTF-8"}},
        // An ASCII character type, or none, becomes UTF-8.
        {{"LC_ALL=C"}, {"LC_MESSAGES=C", "LC_CTYPE=C.UTF-8"}},
        {{"LC_CTYPE=POSIX", "LANG=de_DE.UTF-8"}, {"LANG=de_DE.UTF-8", "LC_MESSAGES=C", "LC_CTYPE=C.UTF-8"}},
        {{"LC_ALL=", "LANG=C"}, {"LANG=C", "LC_MESSAGES=C", "LC_CTYPE=C.UTF-8"}},
        {{"HOME=/h"}, {"HOME=/h", "LC_MESSAGES=C", "LC_CTYPE=C.UTF-8"}},
        // Names that only start like a locale variable are not one.
        {{"LC_ALLX=1", "LANGUAGES=2"}, {"LC_ALLX=1", "LANGUAGES=2", "LC_MESSAGES=C", "LC_CTYPE=C.UTF-8"}},
    };
    for (const CASE& c : cases) {
        std::vector<char*> environ_like;
        std::vector<std::string> copies = c.inherited;
        for (std::string& entry : copies) environ_like.push_back(&entry[0]);
        environ_like.push_back(nullptr);
        EXPECT_EQ(c.expected, command_environment(environ_like.data())) << testing::PrintToString(c.inherited);
    }
}

}  // namespace
