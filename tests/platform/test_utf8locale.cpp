// The character type the program runs with: UTF-8 whatever locale the environment names,
// and every other category as the environment named it, also after Qt's own
// setlocale(LC_ALL, "") and in the programs started from it (which read the environment).
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/utf8locale.h"

namespace {

using Environment = std::map<std::string, std::string>;

// Every variable that names a locale.
const std::vector<std::string> kVariables = {
    "LC_ALL",     "LANG",         "LC_CTYPE",       "LC_COLLATE",       "LC_MONETARY",
    "LC_NUMERIC", "LC_TIME",      "LC_MESSAGES",    "LC_PAPER",         "LC_NAME",
    "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};

// The categories other than the character type, as the C library names them.
const std::vector<std::pair<int, const char*>> kOtherCategories = {{LC_COLLATE, "LC_COLLATE"},
                                                                   {LC_MONETARY, "LC_MONETARY"},
                                                                   {LC_NUMERIC, "LC_NUMERIC"},
                                                                   {LC_TIME, "LC_TIME"},
                                                                   {LC_MESSAGES, "LC_MESSAGES"}};

Environment LocaleVariables() {
    Environment env;
    for (const std::string& name : kVariables) {
        if (const char* value = std::getenv(name.c_str())) env[name] = value;
    }
    return env;
}

void SetLocaleVariables(const Environment& env) {
    for (const std::string& name : kVariables) unsetenv(name.c_str());
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
}

// What Qt does when it starts: the whole locale as the environment names it. Returns the
// locale of every category but the character type.
std::map<std::string, std::string> LocaleAsQtStartsIt() {
    setlocale(LC_ALL, "");
    std::map<std::string, std::string> categories;
    for (const auto& [category, name] : kOtherCategories) {
        categories[name] = setlocale(category, nullptr);
    }
    return categories;
}

bool CharacterTypeIsUtf8() {
    const char* codeset = nl_langinfo(CODESET);
    return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0;
}

struct LocaleCase {
    const char* name;
    Environment env;
    // The LC_CTYPE the environment names afterwards; none when it is left as it was.
    std::optional<std::string> ctype;
};

void PrintTo(const LocaleCase& c, std::ostream* os) {
    *os << c.name;
}

class Utf8LocaleTest : public ::testing::TestWithParam<LocaleCase> {
  protected:
    void SetUp() override { saved_ = LocaleVariables(); }
    void TearDown() override {
        SetLocaleVariables(saved_);
        setlocale(LC_ALL, "C");
    }

  private:
    Environment saved_;
};

TEST_P(Utf8LocaleTest, CharacterTypeIsUtf8AndTheRestAsNamed) {
    const LocaleCase& c = GetParam();
    SetLocaleVariables(c.env);
    const auto before = LocaleAsQtStartsIt();
    setlocale(LC_ALL, "C");

    const std::string ctype = platform::UseUtf8CharacterType();
    EXPECT_TRUE(CharacterTypeIsUtf8()) << ctype;

    const Environment after = LocaleVariables();
    if (c.ctype) {
        EXPECT_EQ(ctype, *c.ctype);
        EXPECT_EQ(after.count("LC_ALL"), 0u);
        EXPECT_EQ(after.at("LC_CTYPE"), *c.ctype);
    } else {
        EXPECT_EQ(after, c.env);
    }
    EXPECT_EQ(LocaleAsQtStartsIt(), before);
    EXPECT_TRUE(CharacterTypeIsUtf8()) << setlocale(LC_CTYPE, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8LocaleTest,
    ::testing::Values(
        LocaleCase{"nothing_set", {}, "C.UTF-8"},
        LocaleCase{"lang_posix", {{"LANG", "C"}}, "C.UTF-8"},
        LocaleCase{"lc_ctype_posix_over_a_utf8_lang",
                   {{"LANG", "C.UTF-8"}, {"LC_CTYPE", "POSIX"}},
                   "C.UTF-8"},
        // LC_ALL stood for every category: LC_TIME must stay POSIX, not become C.UTF-8.
        LocaleCase{"lc_all_posix_over_the_rest",
                   {{"LC_ALL", "POSIX"}, {"LANG", "C.UTF-8"}, {"LC_TIME", "C.UTF-8"}},
                   "C.UTF-8"},
        LocaleCase{"language_not_installed", {{"LANG", "xx_XX.ISO-8859-1"}}, "C.UTF-8"},
        LocaleCase{"utf8_already", {{"LANG", "C.UTF-8"}}, std::nullopt},
        LocaleCase{"utf8_spelled_utf8_in_lc_all", {{"LC_ALL", "C.utf8"}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
