// The character type the program runs with: always a UTF-8 one.
//
// Qt reads and writes every 8-bit text of the program as UTF-8 (file names, arguments, the
// environment) whatever the locale, but it leaves the C library's LC_CTYPE as the
// environment names it. Xlib goes by LC_CTYPE when it writes a window's WM_NAME, so under
// the POSIX locale (no LANG, as on a fresh machine or in a container) it took the UTF-8
// bytes of a Japanese title for Latin-1, and a window manager or tool that reads WM_NAME
// showed or searched mojibake. Started before Qt, UseUtf8CharacterType() makes the C
// library agree with Qt.
#pragma once

#include <string>

namespace platform {

// When the character type the environment names (LC_ALL, LC_CTYPE, LANG) is not UTF-8,
// switches LC_CTYPE to the UTF-8 locale of the same language ("ja_JP.eucJP" ->
// "ja_JP.UTF-8"), or to "C.UTF-8" where that one is not installed, and writes the choice
// into the environment: LC_CTYPE is set, and an LC_ALL is replaced by the one variable per
// category it stood for. So Qt's own setlocale(LC_ALL, "") and the programs started from
// here (the help viewer) keep it, while numbers, dates and messages stay as the
// environment named them. Nothing changes when the character type is UTF-8 already, or
// when no UTF-8 locale is installed at all. Call it before any other thread runs (it
// changes the environment). Returns the name of the LC_CTYPE locale in force.
std::string UseUtf8CharacterType();

}  // namespace platform
