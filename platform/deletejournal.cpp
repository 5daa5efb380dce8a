/*
 * Writes planned deletions to disk as lines of text and, on a later run, reads them back to
 * complete or reverse them. Record draws the private names, encodes the whole batch and appends it
 * to the newest open journal, going on to the next directory when that fails. RecoverDeletions
 * locks each journal it can get, decodes its lines and hands the targets to Deleter::Finish, whose
 * outcomes decide whether the journal goes or stays. The lock keeps the two sides apart, so it
 * must be held from before the journal gets its name until its descriptor is closed.
 */
#include "platform/deletejournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/instanceplace.h"

namespace platform {
namespace {

// The line end is part of the header, so the first record starts right at kHeader.size().
constexpr std::string_view kHeader = "rumoxit delete journal 1\n";
constexpr std::string_view kJournalPrefix = "journal-";
// A journal being made: locked, then renamed to its journal name, so that a recovery never
// meets a journal that its command does not hold yet.
constexpr std::string_view kNewPrefix = ".new-";

// These bits are stored in the journal as one number, so their values must stay fixed for old
// records to decode: kBorn with kOnlyWhileLinked is written as 9.
enum RecordFlags : unsigned {
    kBorn = 1,
    kHasGeneration = 2,
    kUnsure = 4,
    kOnlyWhileLinked = 8,
};

// Bytes from '!' to '~' but '%' stand as they are; every other byte is %XX. So a field never
// holds a blank or a line end, whatever a host name holds.
void AppendField(std::string& out, std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += ' ';
    for (char c : bytes) {
        // Unsigned, because a negative char would index outside kHex below. The byte 0xE9 becomes
        // "%E9", and the name "a b%" becomes "a%20b%25".
        const auto b = static_cast<unsigned char>(c);
        if (b > 0x20 && b < 0x7F && b != '%') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
}

template <typename T>
void AppendNumber(std::string& out, T value) {
    out += ' ';
    out += std::to_string(value);
}

// Takes capitals only, as AppendField writes them; -1 marks any other character.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the fields of one record in turn.
class Fields {
  public:
    explicit Fields(std::string_view line) : rest_(line) {}

    // Undoes AppendField. False for an empty field, a '%' without two digits after it, or digits
    // that are not capital hexadecimal; `out` may then hold part of the text.
    bool Text(std::string& out) {
        std::string_view f;
        if (!Next(f)) return false;
        out.clear();
        for (std::size_t i = 0; i < f.size(); ++i) {
            if (f[i] != '%') {
                out += f[i];
                continue;
            }
            // Both digits must lie inside the field: in "%41" the last index is 2 and the size 3,
            // which passes, while "%4" fails.
            if (i + 2 >= f.size()) return false;
            const int hi = HexValue(f[i + 1]), lo = HexValue(f[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        return !out.empty();
    }
    template <typename T>
    bool Number(T& out) {
        std::string_view f;
        if (!Next(f)) return false;
        const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), out);
        // The whole field must be the number: "12x" stops early and fails, and so does a value too
        // large for T.
        return ec == std::errc() && end == f.data() + f.size();
    }
    bool AtEnd() const { return rest_.empty(); }

  private:
    bool Next(std::string_view& f) {
        // The leading blank is required and the one after the field is left in place for the next
        // call: " a%20b 7" gives "a%20b" and leaves " 7". Two blanks in a row give an empty field,
        // which is refused.
        if (rest_.size() < 2 || rest_[0] != ' ') return false;
        rest_.remove_prefix(1);
        const std::size_t end = std::min(rest_.find(' '), rest_.size());
        f = rest_.substr(0, end);
        rest_.remove_prefix(end);
        return !f.empty();
    }
    std::string_view rest_;
};

bool MakeDirs(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    // Makes each parent in turn, starting the search at 1 to skip the root's slash: "/a/b/c" gives
    // "/a", "/a/b", then the whole path once find returns npos.
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) break;
    }
    struct stat st;
    // EEXIST above also passes for a plain file or a link, so the last component is checked here:
    // lstat does not follow a link, and the directory must belong to the effective user.
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

std::string RandomHex() {
    // The private name's 32 digits, without its prefix.
    return Deleter::DrawPrivateName().substr(kPrivatePrefix.size());
}

bool WriteAll(int fd, const char* data, std::size_t n, off_t at) {
    while (n > 0) {
        const ssize_t w = pwrite(fd, data, n, at);
        if (w < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a failure, since trying again could loop forever. A
        // short write goes on from where it stopped.
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
        at += w;
    }
    return true;
}

std::string ReadWhole(int fd) {
    std::string text;
    char buf[65536];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

// The host path of the directory a record names, for the user.
std::string DirectoryPath(const DeleteTarget& t) {
    std::string path = t.rootDir;
    for (const DirStep& s : t.steps) {
        if (path.empty() || path.back() != '/') path += '/';
        path += s.name;
    }
    return path;
}

// One journal file, not held by a running command: every record finished or undone. True
// when nothing is left for a later recovery.
bool RecoverFile(Deleter& deleter, int fd, Recovery& out) {
    const std::string text = ReadWhole(fd);
    // A file without the full header is not parsed. An empty one holds nothing to recover and may
    // go; one with other content is kept.
    if (text.compare(0, kHeader.size(), kHeader) != 0) return text.empty();
    bool done = true;
    std::size_t at = kHeader.size();
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // cut short by a crash: never acted on
        DeleteTarget t;
        if (DecodeDeleteRecord(std::string_view(text).substr(at, end - at), t)) {
            const DeleteOutcome o = deleter.Finish(t);
            switch (o.result) {
                case DeleteResult::Deleted:
                    ++out.deleted;
                    break;
                case DeleteResult::Replaced:
                    ++out.putBack;
                    break;
                case DeleteResult::SetAside:
                    out.setAside.push_back({DirectoryPath(t) + "/" + t.name, o.keptAs});
                    break;
                // Nothing stands at the private name: the move never happened, or an earlier run
                // already settled it. This makes it harmless to go through a kept journal again.
                case DeleteResult::Vanished:
                    break;
                // Any other outcome may leave the file under its private name, so the journal must
                // outlive this run.
                default:
                    ++out.pending;
                    done = false;
            }
        }
        at = end + 1;
    }
    return done;
}

}  // namespace

std::vector<std::string> JournalDirectories() {
    std::vector<std::string> dirs;
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    // Only absolute paths count; a relative XDG_STATE_HOME is treated as unset and HOME is used
    // instead.
    if (state && state[0] == '/') {
        dirs.push_back(std::string(state) + "/rumoxit");
    } else if (home && home[0] == '/') {
        dirs.push_back(std::string(home) + "/.local/state/rumoxit");
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') dirs.push_back(std::string(runtime) + "/rumoxit");
    if (const std::string own = InstanceFolder(); !own.empty()) {
        const std::string last = own + "/rumoxit";
        if (std::find(dirs.begin(), dirs.end(), last) == dirs.end()) dirs.push_back(last);
    }
    return dirs;
}

// The order of fields here is the format: DecodeDeleteRecord reads them by position, so both must
// change together.
std::string EncodeDeleteRecord(const DeleteTarget& t) {
    std::string line = "r";
    AppendField(line, t.privateName);
    AppendField(line, t.name);
    AppendField(line, t.rootDir);
    AppendNumber(line, static_cast<uint64_t>(t.root.dev));
    AppendNumber(line, static_cast<uint64_t>(t.root.ino));
    AppendNumber(line, t.steps.size());
    for (const DirStep& s : t.steps) {
        AppendField(line, s.name);
        AppendNumber(line, static_cast<uint64_t>(s.id.dev));
        AppendNumber(line, static_cast<uint64_t>(s.id.ino));
    }
    const FileIdentity& f = t.found;
    AppendNumber(line, static_cast<uint64_t>(f.dev));
    AppendNumber(line, static_cast<uint64_t>(f.ino));
    AppendNumber(line, f.size);
    AppendNumber(line, f.written.sec);
    AppendNumber(line, f.written.nsec);
    AppendNumber(line, f.stamp.sec);
    AppendNumber(line, f.stamp.nsec);
    AppendNumber(line, (f.born ? kBorn : 0u) | (f.hasGeneration ? kHasGeneration : 0u) |
                           (f.unsure ? kUnsure : 0u) | (t.onlyWhileLinked ? kOnlyWhileLinked : 0u));
    AppendNumber(line, f.generation);
    return line;
}

// On false, `t` may be partly filled and must not be used.
bool DecodeDeleteRecord(std::string_view line, DeleteTarget& t) {
    if (line.empty() || line[0] != 'r') return false;
    Fields in(line.substr(1));
    uint64_t dev = 0, ino = 0, steps = 0;
    // The step count is bounded before the vector is sized by it, so a damaged number cannot ask
    // for a huge allocation.
    if (!in.Text(t.privateName) || !in.Text(t.name) || !in.Text(t.rootDir) || !in.Number(dev) ||
        !in.Number(ino) || !in.Number(steps) || steps > 4096) {
        return false;
    }
    t.root = {static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
    t.steps.assign(steps, {});
    for (DirStep& s : t.steps) {
        if (!in.Text(s.name) || !in.Number(dev) || !in.Number(ino)) return false;
        s.id = {static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
    }
    FileIdentity& f = t.found;
    unsigned flags = 0;
    if (!in.Number(dev) || !in.Number(ino) || !in.Number(f.size) || !in.Number(f.written.sec) ||
        !in.Number(f.written.nsec) || !in.Number(f.stamp.sec) || !in.Number(f.stamp.nsec) ||
        !in.Number(flags) || !in.Number(f.generation) || !in.AtEnd()) {
        return false;
    }
    f.dev = static_cast<dev_t>(dev);
    f.ino = static_cast<ino_t>(ino);
    f.born = (flags & kBorn) != 0;
    f.hasGeneration = (flags & kHasGeneration) != 0;
    f.unsure = (flags & kUnsure) != 0;
    t.onlyWhileLinked = (flags & kOnlyWhileLinked) != 0;
    // A record is accepted only if its private name has the exact form that DrawPrivateName makes.
    return Deleter::IsPrivateName(t.privateName);
}

DeleteJournal::DeleteJournal(std::vector<std::string> dirs) : dirs_(std::move(dirs)) {}

DeleteJournal::~DeleteJournal() {
    for (File& f : files_) {
        // Unlinked while still locked, so no recovery can take the lock as long as the name is
        // there. After Keep the file stays, and closing it frees it for a recovery.
        if (!keep_) unlink(f.path.c_str());
        close(f.fd);  // the lock goes with it
    }
}

// A journal in the next directory that takes one, locked before it bears its name.
bool DeleteJournal::OpenNext() {
    while (nextDir_ < dirs_.size()) {
        // The index moves on before anything can fail, so each directory is tried at most once in
        // the life of this object.
        const std::string& dir = dirs_[nextDir_++];
        if (!MakeDirs(dir)) continue;
        const std::string hex = RandomHex();
        const std::string fresh = dir + "/" + std::string(kNewPrefix) + hex;
        const int fd =
            open(fresh.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) continue;
        // `path` is already the final name, though the file still bears the new one; size 0 puts
        // the header at the start.
        File f{dir + "/" + std::string(kJournalPrefix) + hex, fd, 0};
        // The lock belongs to the open file, not its name, so it survives the rename. If a
        // recovery removed the new file before this lock was gained, the rename fails and the next
        // directory is tried.
        if (flock(fd, LOCK_EX) != 0 || !Append(f, std::string(kHeader)) ||
            rename(fresh.c_str(), f.path.c_str()) != 0) {
            unlink(fresh.c_str());
            close(fd);
            continue;
        }
        files_.push_back(std::move(f));
        return true;
    }
    return false;
}

// Appends `text` and makes it durable; on failure the file is as it was.
bool DeleteJournal::Append(File& f, const std::string& text) {
    // The size grows only after the sync, so it marks the end of what is known to be durable and
    // the place of the next append.
    if (WriteAll(f.fd, text.data(), text.size(), f.size) && fdatasync(f.fd) == 0) {
        f.size += static_cast<off_t>(text.size());
        return true;
    }
    // Cuts off whatever part of the batch was written, as the caller may record the same batch in
    // another journal.
    if (ftruncate(f.fd, f.size) == 0) fdatasync(f.fd);
    return false;
}

bool DeleteJournal::Record(std::span<DeleteTarget> targets) {
    std::string text;
    for (DeleteTarget& t : targets) {
        // The names are set even if recording fails, and Deleter::Delete then uses them as they
        // are.
        t.privateName = Deleter::DrawPrivateName();
        text += EncodeDeleteRecord(t);
        text += '\n';
    }
    if (!files_.empty() && Append(files_.back(), text)) return true;
    // The whole batch is written again to each new journal, so it is never split between two.
    // Earlier journals stay open and locked with their own records.
    while (OpenNext()) {
        if (Append(files_.back(), text)) return true;
    }
    return false;
}

Recovery RecoverDeletions(DirEnumerator& fs, const std::vector<std::string>& dirs) {
    Recovery out;
    Deleter deleter(fs);
    for (const std::string& dir : dirs) {
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) continue;
        // Names are gathered first, so that the directory is not changed by unlinks while it is
        // being read.
        std::vector<std::string> names;
        while (const dirent* e = readdir(d)) {
            const std::string_view n = e->d_name;
            if (n.substr(0, kJournalPrefix.size()) == kJournalPrefix ||
                n.substr(0, kNewPrefix.size()) == kNewPrefix) {
                names.emplace_back(n);
            }
        }
        closedir(d);
        for (const std::string& name : names) {
            const std::string path = dir + "/" + name;
            const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) continue;
            // Held by a command that is running: not ours to touch.
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                const bool fresh = name.compare(0, kNewPrefix.size(), kNewPrefix) == 0;
                // A file still under its new name holds no records, since these are appended only
                // after the rename, so it goes unread. The unlink comes before the close, while
                // the lock is held.
                if (fresh || RecoverFile(deleter, fd, out)) unlink(path.c_str());
            }
            close(fd);
        }
    }
    return out;
}

}  // namespace platform
