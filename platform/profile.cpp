#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/sjis.h"

namespace platform {
namespace {

ProfileWriteHook g_writeHook = nullptr;

// One line of the file as byte offsets: content is [begin, end), the line break (LF or
// CRLF, none on a last line without one) is [end, next).
struct Line {
    std::size_t begin, end, next;
};

std::vector<Line> SplitLines(const std::string& s) {
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at < s.size()) {
        std::size_t lf = s.find('\n', at);
        std::size_t next = lf == std::string::npos ? s.size() : lf + 1;
        std::size_t end = lf == std::string::npos ? s.size() : lf;
        if (end > at && s[end - 1] == '\r' && lf != std::string::npos) --end;
        lines.push_back(Line{at, end, next});
        at = next;
    }
    return lines;
}

std::string_view Trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Equal without regard to the case of single-byte letters; the second byte of a
// double-byte character is compared as it is.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (IsSjisLeadByte(x)) {
            if (x != y || i + 1 >= a.size() || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        auto up = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 0x20 : c; };
        if (up(x) != up(y)) return false;
    }
    return true;
}

class Profile {
  public:
    explicit Profile(std::string text) : text_(std::move(text)), lines_(SplitLines(text_)) {}

    std::string_view Content(std::size_t i) const {
        return std::string_view(text_).substr(lines_[i].begin, lines_[i].end - lines_[i].begin);
    }

    // "[name]": true with the name, blanks around it removed.
    bool IsSection(std::size_t i, std::string_view* name = nullptr) const {
        std::string_view c = Trim(Content(i));
        if (c.size() < 2 || c.front() != '[') return false;
        std::size_t close = c.find(']');
        if (close == std::string_view::npos) return false;
        if (name) *name = Trim(c.substr(1, close - 1));
        return true;
    }

    // The key of a "key=value" line (or of a line without "="); false for blank lines,
    // ";" comments, section headers and lines with an empty key.
    bool IsKey(std::size_t i, std::string_view* key) const {
        std::string_view c = Trim(Content(i));
        if (c.empty() || c.front() == ';' || IsSection(i)) return false;
        *key = Trim(c.substr(0, c.find('=')));
        return !key->empty();
    }

    // The first section of that name: the index of its header, or npos.
    std::size_t FindSection(std::string_view section) const {
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            std::string_view name;
            if (IsSection(i, &name) && EqualNoCase(name, section)) return i;
        }
        return npos;
    }

    // One past the last line of the section whose header is `header`.
    std::size_t SectionEnd(std::size_t header) const {
        std::size_t i = header + 1;
        while (i < lines_.size() && !IsSection(i)) ++i;
        return i;
    }

    std::vector<std::string_view> Keys(std::string_view section) const {
        std::vector<std::string_view> keys;
        std::size_t h = FindSection(section);
        if (h == npos) return keys;
        for (std::size_t i = h + 1, end = SectionEnd(h); i < end; ++i) {
            std::string_view key;
            if (IsKey(i, &key)) keys.push_back(key);
        }
        return keys;
    }

    std::string Set(std::string_view section, std::string_view key, std::string_view value) const;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  private:
    // The line break for lines this program adds: CRLF, or LF when the file already uses LF
    // alone.
    std::string_view Newline() const {
        if (text_.find('\n') == std::string::npos || text_.find("\r\n") != std::string::npos) {
            return "\r\n";
        }
        return "\n";
    }

    // Inserts `line` and a line break after line `after` (which gets a break if it was a last
    // line without one); after == npos inserts at the end of the file.
    std::string InsertAfter(std::size_t after, std::string_view line) const;

    std::string text_;
    std::vector<Line> lines_;
};

std::string Profile::InsertAfter(std::size_t after, std::string_view line) const {
    std::size_t at = after == npos ? text_.size() : lines_[after].next;
    bool needBreak = at > 0 && text_[at - 1] != '\n';
    std::string out = text_.substr(0, at);
    if (needBreak) out += Newline();
    out.append(line);
    out += Newline();
    out.append(text_, at, std::string::npos);
    return out;
}

std::string Profile::Set(std::string_view section, std::string_view key,
                         std::string_view value) const {
    section = Trim(section);
    key = Trim(key);
    std::size_t h = FindSection(section);
    std::string keyLine = std::string(key) + "=" + std::string(value);
    if (h == npos) {
        std::string withHeader = InsertAfter(npos, "[" + std::string(section) + "]");
        return Profile(withHeader).Set(section, key, value);
    }
    std::size_t end = SectionEnd(h), lastFilled = h;
    for (std::size_t i = h + 1; i < end; ++i) {
        std::string_view k;
        if (IsKey(i, &k) && EqualNoCase(k, key)) {
            // In place: the key as the file spells it, and everything up to its "=", stay.
            std::string_view c = Content(i);
            std::size_t eq = c.find('=');
            std::size_t from = lines_[i].begin + (eq == std::string_view::npos ? c.size() : eq);
            std::string out = text_.substr(0, from);
            out += "=";
            out.append(value);
            out.append(text_, lines_[i].end, std::string::npos);
            return out;
        }
        if (!Trim(Content(i)).empty()) lastFilled = i;
    }
    return InsertAfter(lastFilled, keyLine);
}

bool HasLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The whole file, or false when it exists but cannot be read. A missing file reads as
// empty.
bool ReadFile(const std::string& path, std::string& out) {
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return n == 0;
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

mode_t CreationMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Replaces `path` by a file holding `data`: written beside it, flushed to disk and renamed
// over it, so a crash leaves either the old file or the new one, never a part of either.
// The old file's permissions are kept.
bool ReplaceFile(const std::string& path, const std::string& data) {
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string tmp = (slash == std::string::npos ? "" : dir) + ".rumoxit-ini-XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : CreationMode();
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, data) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        return false;
    }
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

// A link to the settings file stays a link: the file it names is replaced.
std::string ResolvedTarget(const std::string& file) {
    struct stat st;
    if (lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return file;
    char* real = realpath(file.c_str(), nullptr);
    if (!real) return file;
    std::string r(real);
    free(real);
    return r;
}

}  // namespace

std::size_t GetProfileKeyNames(const std::string& section, char* buf, std::size_t size,
                               const std::string& file) {
    if (size == 0) return 0;
    std::string text;
    std::string list;
    if (ReadFile(file, text)) {
        const Profile profile(std::move(text));
        for (std::string_view k : profile.Keys(section)) {
            list.append(k);
            list += '\0';
        }
    }
    if (list.size() + 1 <= size) {
        std::memcpy(buf, list.data(), list.size());
        buf[list.size()] = '\0';
        if (list.size() + 1 < size) buf[list.size() + 1] = '\0';
        return list.size();
    }
    // Cut at the buffer's end, still ended by two NULs.
    std::size_t copied = size >= 2 ? size - 2 : 0;
    std::memcpy(buf, list.data(), copied);
    buf[copied] = '\0';
    if (size >= 2) buf[copied + 1] = '\0';
    return copied;
}

bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& file) {
    // A line break inside a name or value would turn into lines of its own in the file.
    if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value)) {
        return false;
    }
    // An empty key cannot be stored: read back it would be no key at all.
    if (Trim(key).empty()) return true;
    std::string target = ResolvedTarget(file);
    std::string text;
    if (!ReadFile(target, text)) return false;
    std::string updated = Profile(std::move(text)).Set(section, key, value);
    if (g_writeHook && g_writeHook(file)) return false;
    return ReplaceFile(target, updated);
}

void SetProfileWriteHookForTesting(ProfileWriteHook hook) {
    g_writeHook = hook;
}

}  // namespace platform
