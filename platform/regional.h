// Regional settings the display formats use: thousands separator, date and time
// separators. Read once from the locale at start (LoadRegionalFromLocale), and settable
// directly by tests. Each separator is Shift-JIS text, normally one byte.
#pragma once

#include <string>

namespace platform {

struct Regional {
    std::string thousand = ",";
    std::string date = "/";
    std::string time = ":";
};

const Regional& CurrentRegional();
void SetRegional(const Regional& r);

// Reads LC_NUMERIC's thousands separator and the separators of LC_TIME's date and time
// formats (nl_langinfo), with ",", "/" and ":" where the locale has none, and makes them
// current. Reads the locale the environment names (LC_ALL, LC_NUMERIC, LC_TIME, LANG)
// without changing the program's global locale.
void LoadRegionalFromLocale();

// The separators a locale's THOUSEP, D_FMT and T_FMT (UTF-8) give: the thousands separator
// converted to Shift-JIS (a space the code page lacks becomes a blank), and the punctuation
// character between the first two fields of each format ("%d.%m.%Y" gives "."), or the
// default when the fields are joined by words or nothing.
Regional RegionalFromLangInfo(const char* thousep, const char* dateFmt, const char* timeFmt);

}  // namespace platform
