#include "platform/utf8locale.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cstdlib>

namespace platform {

namespace {

// The categories the environment names one by one, each overridden by LC_ALL.
constexpr const char* kCategoryVariables[] = {
    "LC_COLLATE", "LC_MONETARY", "LC_NUMERIC",   "LC_TIME",        "LC_MESSAGES",      "LC_PAPER",
    "LC_NAME",    "LC_ADDRESS",  "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};

const char* NonEmptyVariable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// The locale the environment names for LC_CTYPE, by the C library's order of precedence.
std::string NamedCharacterType() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        if (const char* value = NonEmptyVariable(name)) return value;
    }
    return "C";
}

bool CharacterTypeIsUtf8() {
    const char* codeset = nl_langinfo(CODESET);
    return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0;
}

// The UTF-8 locale of the same language: the code set and modifier replaced
// ("de_DE.ISO-8859-15@euro" -> "de_DE.UTF-8"); the POSIX locale's is C.UTF-8.
std::string Utf8Variant(std::string name) {
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return "C.UTF-8";
    return name + ".UTF-8";
}

// Makes the environment name `ctype` for LC_CTYPE and every other category as before.
void NameCharacterType(const std::string& ctype) {
    if (const char* all = NonEmptyVariable("LC_ALL")) {
        const std::string value = all;
        for (const char* category : kCategoryVariables) setenv(category, value.c_str(), 1);
        unsetenv("LC_ALL");
    }
    setenv("LC_CTYPE", ctype.c_str(), 1);
}

}  // namespace

std::string UseUtf8CharacterType() {
    const std::string named = NamedCharacterType();
    if (setlocale(LC_CTYPE, "") && CharacterTypeIsUtf8()) return setlocale(LC_CTYPE, nullptr);
    for (const std::string& candidate : {Utf8Variant(named), std::string("C.UTF-8")}) {
        if (setlocale(LC_CTYPE, candidate.c_str()) && CharacterTypeIsUtf8()) {
            NameCharacterType(candidate);
            return candidate;
        }
    }
    // No UTF-8 locale is installed: the character type stays as the environment names it.
    if (!setlocale(LC_CTYPE, "")) setlocale(LC_CTYPE, "C");
    return setlocale(LC_CTYPE, nullptr);
}

}  // namespace platform
