// The four display formats: count, byte total, date/time text and result line. All text
// is Shift-JIS; widths count bytes. Separators come from platform::CurrentRegional().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "search/filelist.h"

namespace search {

// Digits grouped in threes by the thousands separator: 0, 1,234, 1,500,000,000.
// Takes the 64-bit floating-point totals the callers accumulate (exact below 2^53).
std::string CountText(double value);
std::string CountText(int64_t value);

// CountText followed by " byte" for exactly 0 and " bytes" otherwise (1 included).
std::string ByteTotalText(double total);

// "yy/mm/dd  hh:nn:ss" with the regional separators, always 18 bytes; a stamp that is not a
// valid date and time gives "--/--/--  --:--:--" with the same separators.
std::string DateTimeText(uint32_t dosTime);

// Packs a host time (seconds since the epoch) into the DOS stamp in local time, or
// kInvalidDosTime when the year is outside 1980..2107.
// The local UTC offsets are cached per hour, on each thread apart; a program that changes TZ
// while running calls ForgetLocalOffsets after tzset(), on each thread that packs times (a
// thread started afterwards begins with an empty cache).
uint32_t PackDosTime(int64_t unixSeconds);
void ForgetLocalOffsets();

// The result line of a node: "%-12s" name, "%12s" size + "   ", "%-20s " date/time, path.
// No column is ever cut. Made when a line is shown or printed, never stored: the lines of a
// million files would take as much room as the files' nodes.
// The node's DOS time is made from its last write here.
std::string ResultLine(const TFileNode& node);
void AppendResultLine(std::string& out, const TFileNode& node);
// The same line from its fields: the Shift-JIS name, the size, the DOS time, the directory.
void AppendResultLine(std::string& out, std::string_view name, int64_t size, uint32_t dosTime,
                      const TDirRecord* dir);

// The display path of `dir` in UTF-8, as the scanner prints it (an inexactly named directory
// as it is).
void AppendUtf8DisplayPath(std::string& out, const TDirRecord* dir);

// The result lines as the window shows them and the scanner writes them, in UTF-8: the
// same text as converting each ResultLine, made straight from the node and its directory
// records (whose names are mostly copied as they are); but a name, or a directory's name, that
// holds a character without an exact Shift-JIS form is shown as it is
// (platform::AppendHostNameShown), its columns counted as it shows on screen, so that the columns
// after it stand where they would. The separators are those current when it is made. It changes
// nothing once made and may be used on several threads at once.
class Utf8Lines {
  public:
    Utf8Lines();
    // Appends the line of `node`, without a line end.
    void Append(std::string& out, const TFileNode& node) const;
    // The line up to its directory (which the caller appends, converted): name, size, date
    // and time.
    void AppendFields(std::string& out, const TFileNode& node) const;

    struct Separator {
        std::string utf8;
        std::size_t width;  // bytes in Shift-JIS
    };

  private:
    Separator thousand_, date_, time_;
    std::string invalidDate_;  // the text of a time that is not a date, in UTF-8
};

// The listing step of the search command: finishes the insertion, then for every data node
// of `list` Mark := 0, counting files and bytes. Returns the totals. A long list is listed
// in stretches on a few threads while the calling thread takes one of them.
struct ListingTotals {
    double count = 0.0;
    double total = 0.0;
    int64_t fileCount = 0;
};
ListingTotals ListNodes(FileList& list);

}  // namespace search
