// rumoxit-scan: the search without windows. It runs the search command's core steps --
// the walk of each drive in letter order, the same-name filter, the listing -- and prints
// the result lines (or the files' exact host paths) on stdout. It never deletes anything.
// A search it cannot complete (memory or descriptors run out) prints no result and ends
// with a status of its own.
#include "cli/scan.h"

#include <getopt.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/lineblocks.h"
#include "platform/dirs.h"
#include "platform/drives.h"
#include "platform/regional.h"
#include "platform/sjis.h"
#include "search/filelist.h"
#include "search/formats.h"
#include "search/listorder.h"
#include "search/pump.h"
#include "search/samecontent.h"
#include "search/walker.h"

namespace {

enum ExitStatus {
    kFound = 0,
    kNothingFound = 1,
    kUsage = 2,
    kOutOfMemory = 3,
    kWalkCutShort = 4,
    kAborted = 130
};

constexpr char kProgram[] = "rumoxit-scan";
constexpr char kUsageText[] =
    "usage: rumoxit-scan [-s|--same-name] [-c|--same-content] [-e|--ext PATTERN]\n"
    "                    [--drive L=DIR]... [--paths [-0]] DRIVE...\n"
    "       rumoxit-scan --list-drives [--drive L=DIR]...\n";
// --help: the usage, then what each option does (the manual page tells the rest).
constexpr char kHelpText[] =
    "       rumoxit-scan --help | --version\n"
    "\n"
    "ドライブを検索して、見つかったファイルを結果ウィンドウと同じ行で書きます。\n"
    "ファイルを削除することはありません。\n"
    "\n"
    "  -s, --same-name    同じ名前のファイルが二つ以上あるものを探す\n"
    "  -c, --same-content 同じ名前のファイルのうち、内容がバイト単位で同じものだけを\n"
    "                     書く (-s を含む)。同じ内容のファイルの組は空行で区切る\n"
    "  -e, --ext PATTERN  拡張子が PATTERN に合うものを探す (3 バイトまで、\n"
    "                     * は残りのすべて、? は任意の 1 文字に合う)\n"
    "      --drive L=DIR  ドライブ L: として DIR を検索する (何度でも指定できる)\n"
    "      --paths        結果行の代わりにファイルのフルパスを書く\n"
    "  -0                 --paths の区切りを改行ではなく NUL 文字にする (-c の組の\n"
    "                     区切りは NUL 文字二つ)\n"
    "      --list-drives  検索できるドライブの一覧を書く\n"
    "  -h, --help         この説明を書いて終わる\n"
    "      --version      版を書いて終わる\n"
    "\n"
    "DRIVE は c: のようなドライブ名です (c: は / のファイルシステム)。\n"
    "終了ステータス: 0 見つかった, 1 見つからなかった, 2 指定の誤りか書き込みの失敗,\n"
    "  3 メモリが足りない, 4 検索を続けられなかった, 130 中断された。\n"
    "  -c で同じ内容のファイルがなければ 1。\n"
    "詳しくは man rumoxit-scan を見てください。\n";

// Set by SIGINT and SIGTERM; the pump turns it into SearchAborted, the path the Abort
// button takes in the window.
volatile sig_atomic_t g_signalled = 0;

void OnSignal(int) {
    g_signalled = 1;
}

void InstallSignalHandlers() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // A second Ctrl+C ends the program at once, should a walk hang in the file system.
    sa.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void RestoreDefaultSignalHandlers() {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

void Message(std::string_view utf8) {
    std::string line(utf8);
    line += '\n';
    fputs(line.c_str(), stderr);
}

// Each step of the start returns nothing to go on, or the exit status to end with.
using Outcome = std::optional<int>;
constexpr Outcome kGoOn = std::nullopt;

int UsageError(const std::string& what) {
    Message(std::string(kProgram) + ": " + what);
    fputs(kUsageText, stderr);
    return kUsage;
}

// stdout through a large buffer: a million result lines are a million small writes
// otherwise.
class Output {
  public:
    Output() { buf_.reserve(kSize + 4096); }
    void Append(std::string_view s) {
        // A block of lines goes out as it is: copied into the buffer first, it would only
        // take another megabyte of memory.
        if (buf_.empty() && s.size() >= kDirect) {
            Write(s);
            return;
        }
        if (buf_.size() + s.size() > buf_.capacity()) Flush();  // a block of lines, not to grow
        buf_.append(s);
        if (buf_.size() >= kSize) Flush();
    }
    void Append(char c) { buf_ += c; }
    bool Flush() {
        Write(buf_);
        buf_.clear();
        return ok_;
    }
    int error() const { return err_; }
    bool ok() const { return ok_; }

  private:
    void Write(std::string_view s) {
        std::size_t done = 0;
        while (ok_ && done < s.size()) {
            ssize_t n = write(STDOUT_FILENO, s.data() + done, s.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok_ = false;
                err_ = n < 0 ? errno : EIO;
            }
            if (n > 0) done += static_cast<std::size_t>(n);
        }
    }

    static constexpr std::size_t kSize = 1 << 20;
    static constexpr std::size_t kDirect = std::size_t{64} << 10;
    std::string buf_;
    bool ok_ = true;
    int err_ = 0;
};

double Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The scanner's message pump: copies a signal into SearchAborted and, on a terminal, keeps
// one progress line on stderr up to date, at most every 0.1 s.
class ScanPump final : public search::MessagePump {
  public:
    ScanPump(const search::FileList& list, bool progress) : list_(list), progress_(progress) {}

    void SetDrive(char letter) {
        drive_ = letter;
        Show();
    }
    // From now on the progress line counts the files compared.
    void SetComparing(const search::CompareProgress* progress) {
        comparing_ = progress;
        Show();
    }
    void Pump() override {
        if (g_signalled) search::SearchAborted = 1;
        if (progress_ && ++calls_ % 64 == 0 && Now() - shown_ >= 0.1) Show();
    }
    void Idle() override {
        if (g_signalled) search::SearchAborted = 1;
        if (progress_ && Now() - shown_ >= 0.1) Show();
    }
    void Clear() {
        if (progress_ && shown_ > 0) fputs("\r\x1b[K", stderr);
    }

  private:
    void Show() {
        if (!progress_) return;
        if (comparing_) {
            ShowComparing();
            return;
        }
        const search::WalkProgress& p = list_.Progress();
        std::string line =
            "\r" + std::string(1, drive_) + "ドライブ検索中  " +
            platform::SjisToUtf8(search::CountText(static_cast<int64_t>(p.entries))) + " 項目  " +
            platform::SjisToUtf8(search::CountText(static_cast<int64_t>(p.found))) +
            " ファイル\x1b[K";
        fputs(line.c_str(), stderr);
        fflush(stderr);
        shown_ = Now();
    }

    void ShowComparing() {
        const auto count = [](uint64_t n) {
            return platform::SjisToUtf8(search::CountText(static_cast<int64_t>(n)));
        };
        std::string line = "\r内容を比較中  " + count(comparing_->done) + " / " +
                           count(comparing_->total) + " ファイル\x1b[K";
        fputs(line.c_str(), stderr);
        fflush(stderr);
        shown_ = Now();
    }

    const search::FileList& list_;
    const search::CompareProgress* comparing_ = nullptr;
    bool progress_;
    char drive_ = '?';
    unsigned calls_ = 0;
    double shown_ = 0;
};

struct Options {
    bool sameName = false;
    bool sameContent = false;  // implies sameName
    bool ext = false;
    bool paths = false;
    bool nul = false;
    bool listDrives = false;
    std::string pattern;  // UTF-8, as typed
    std::vector<std::pair<char, std::string>> injected;
    std::vector<char> drives;  // lower case, letter order, each once
};

bool ParseInjection(const char* arg, Options& o) {
    std::string_view a(arg);
    if (a.size() < 3 || a[1] != '=' || !platform::DriveLetter(a[0])) return false;
    o.injected.emplace_back(platform::DriveLetter(a[0]), std::string(a.substr(2)));
    return true;
}

bool ParseDrive(std::string_view a, Options& o) {
    if (a.size() != 2 || a[1] != ':' || !platform::DriveLetter(a[0])) return false;
    o.drives.push_back(platform::DriveLetter(a[0]));
    return true;
}

// --help and --version: the text on stdout, and the program ends.
int PrintInfo(const std::string& text) {
    Output out;
    out.Append(text);
    if (out.Flush()) return kFound;
    Message(std::string(kProgram) + ": 標準出力に書き込めません: " + std::strerror(out.error()));
    return kUsage;
}

enum LongOnly { kDriveOption = 256, kPathsOption, kListDrivesOption, kVersionOption };

// One option from getopt_long.
Outcome TakeOption(int c, char** argv, Options& o) {
    switch (c) {
        case 's':
            o.sameName = true;
            return kGoOn;
        case 'c':
            o.sameName = o.sameContent = true;
            return kGoOn;
        case 'e':
            o.ext = true;
            o.pattern = optarg;
            return kGoOn;
        case '0':
            o.nul = true;
            return kGoOn;
        case kPathsOption:
            o.paths = true;
            return kGoOn;
        case kListDrivesOption:
            o.listDrives = true;
            return kGoOn;
        case kDriveOption:
            if (ParseInjection(optarg, o)) return kGoOn;
            return UsageError(std::string("--drive の指定が間違っています: ") + optarg);
        case 'h':
            return PrintInfo(std::string(kUsageText) + kHelpText);
        case kVersionOption:
            return PrintInfo(std::string(kProgram) + " " RUMOXIT_VERSION "\n");
        case ':':
            return UsageError(std::string("引数が必要です: ") + argv[optind - 1]);
        default:
            break;
    }
    std::string what = optopt ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
    return UsageError("不明なオプションです: " + what);
}

// Parses the command line.
Outcome ParseOptions(int argc, char** argv, Options& o) {
    static const struct option longOptions[] = {
        {"same-name", no_argument, nullptr, 's'},
        {"same-content", no_argument, nullptr, 'c'},
        {"ext", required_argument, nullptr, 'e'},
        {"drive", required_argument, nullptr, kDriveOption},
        {"paths", no_argument, nullptr, kPathsOption},
        {"list-drives", no_argument, nullptr, kListDrivesOption},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersionOption},
        {nullptr, 0, nullptr, 0}};
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":sce:0h", longOptions, nullptr)) != -1) {
        if (Outcome status = TakeOption(c, argv, o)) return status;
    }
    for (int i = optind; i < argc; ++i) {
        if (!ParseDrive(argv[i], o)) {
            return UsageError(std::string("ドライブの指定が間違っています: ") + argv[i]);
        }
    }
    std::sort(o.drives.begin(), o.drives.end());
    o.drives.erase(std::unique(o.drives.begin(), o.drives.end()), o.drives.end());
    return kGoOn;
}

Outcome CheckCombination(const Options& o) {
    if (o.listDrives) {
        if (o.sameName || o.ext || o.paths || o.nul || !o.drives.empty()) {
            return UsageError("--list-drives には --drive 以外を指定できません。");
        }
        return kGoOn;
    }
    if (o.drives.empty()) return UsageError("ドライブを指定してください (例: c:)。");
    if (!o.sameName && !o.ext) return UsageError("-s と -e の少なくとも一方を指定してください。");
    if (o.nul && !o.paths) return UsageError("-0 は --paths と一緒に指定してください。");
    return kGoOn;
}

Outcome ApplyInjections(const Options& o) {
    platform::DriveTable& table = platform::Drives();
    for (const auto& [letter, dir] : o.injected) {
        if (!table.Inject(letter, dir)) {
            return UsageError("ディレクトリを読めません: " + dir);
        }
    }
    return kGoOn;
}

int ListDrives() {
    Output out;
    for (const platform::Drive& d : platform::Drives().drives()) {
        out.Append(platform::SjisToUtf8(d.entry));
        out.Append('\n');
    }
    return out.Flush() ? kFound : kUsage;
}

// The pattern the search command would store: converted to Shift-JIS, at most three bytes.
// A character that has no Shift-JIS form would turn into '?', which matches anything: that
// pattern is refused like one that is too long.
Outcome SetPattern(const Options& o) {
    std::string sjis = "*";
    if (o.ext && (!platform::Utf8ToSjis(o.pattern, sjis) || sjis.size() > 3)) {
        Message("拡張子の指定が間違ってます。");
        return kUsage;
    }
    search::SetExtPattern(sjis);
    return kGoOn;
}

// Every drive exists, and no two given drives overlap (one file would be listed twice, as
// its own duplicate).
Outcome CheckDrives(const Options& o) {
    for (char letter : o.drives) {
        if (!platform::Drives().Find(letter)) {
            return UsageError(std::string(1, letter) + ": というドライブはありません。");
        }
    }
    for (char a : o.drives) {
        for (char b : o.drives) {
            if (a != b &&
                platform::Reaches(*platform::Drives().Find(a), *platform::Drives().Find(b))) {
                return UsageError(std::string(1, a) + ": と " + std::string(1, b) +
                                  ": のディレクトリが重なっています。");
            }
        }
    }
    return kGoOn;
}

// The host directory of a node: the drive's directory, then the host names of the
// directories below it.
std::string HostDirectory(const search::TDirRecord* dir, const std::string& root) {
    std::string path = root;
    for (std::string_view part : search::HostComponents(dir)) {
        if (path.empty() || path.back() != '/') path += '/';
        path.append(part);
    }
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

class Printer {
  public:
    explicit Printer(const Options& o) : o_(o) {}

    // Every data node of `list`, in list order; false when stdout refused them.
    bool All(const search::FileList& list) {
        if (!o_.paths) {
            // The lines are made as they are written, a block at a time, none stored.
            const auto write = [this](std::string_view block) {
                out_.Append(block);
                return out_.ok();
            };
            return cli::WriteResultLines(list, search::WorkThreads(search::WalkThreads()), write) &&
                   out_.Flush();
        }
        // The nodes lie in the arena in the order found, not in list order: fetch ahead.
        const search::OrderHint order = list.Hint();
        std::size_t i = 0;
        for (search::PFileNode n = list.Head()->Next; n->Next != nullptr; n = n->Next, ++i) {
            search::PrefetchPipeline(order, i, n);
            Path(*n);
        }
        return out_.Flush();
    }
    // The groups of identical files, group after group, parted by an empty line (with -0:
    // a second NUL); false when stdout refused them.
    bool Groups(const search::ContentGroups& groups) {
        search::Utf8Lines lines;
        std::string line;
        std::size_t g = 0;
        for (std::size_t i = 0; i < groups.nodes.size() && out_.ok(); ++i) {
            if (i == groups.groupEnds[g]) {
                ++g;
                out_.Append(o_.nul ? '\0' : '\n');
            }
            if (o_.paths) {
                Path(*groups.nodes[i]);
                continue;
            }
            line.clear();
            lines.Append(line, *groups.nodes[i]);
            line += '\n';
            out_.Append(line);
        }
        return out_.Flush();
    }
    int error() const { return out_.error(); }

  private:
    void Path(const search::TFileNode& n) {
        if (n.Path() != lastDir_) {
            const platform::Drive* d = platform::Drives().Find(n.Path()->Drive);
            dirPath_ = HostDirectory(n.Path(), d ? d->root : std::string());
            lastDir_ = n.Path();
        }
        out_.Append(dirPath_);
        out_.Append(n.HostName());
        out_.Append(o_.nul ? '\0' : '\n');
    }

    const Options& o_;
    Output out_;
    const search::TDirRecord* lastDir_ = nullptr;
    std::string dirPath_;
};

int Aborted(ScanPump& pump) {
    pump.Clear();
    Message("検索を中止しました。");
    return kAborted;
}

// The out-of-memory message, written without taking any memory.
int OutOfMemory() {
    fputs("メモリが足りません。\n", stderr);
    return kOutOfMemory;
}

// Whether the address space has room left to start in. Under a limit just above what the
// program needs to be loaded, the C++ runtime could not set aside its reserve for thrown
// exceptions, and the first bad_alloc would end the program in an abort instead of status 3;
// with less than this much room nothing would be found anyway.
bool RoomToStart() {
    constexpr std::size_t kRoom = std::size_t{1} << 20;
    void* p = mmap(nullptr, kRoom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    munmap(p, kRoom);
    return true;
}

int WalkCutShort(const search::WalkFailure& failure) {
    std::string text = platform::SjisToUtf8(search::WalkFailureText(failure));
    std::replace(text.begin(), text.end(), '\r', '\n');
    Message(text + "。");
    return kWalkCutShort;
}

// A drive that reaches directories an earlier drive walked (a bind mount of a part of it, or
// a part that moved there during the walk): those are listed once, under the earlier drive.
void NoteDrivesMet(const search::FileList& list, char letter, ScanPump& pump) {
    const std::string met = list.DrivesMetBy(letter);
    if (met.empty()) return;
    pump.Clear();
    std::string names;
    for (char d : met) names += std::string(names.empty() ? "" : "、") + d + ":";
    Message(std::string(1, letter) + ": の一部は " + names +
            " と同じディレクトリです。そのファイルは一度だけ書きます。");
}

int StdoutFailed(const Printer& printer) {
    Message(std::string(kProgram) +
            ": 標準出力に書き込めません: " + std::strerror(printer.error()));
    return kUsage;
}

// -c: the same-name list narrowed to the groups of identical files, and their totals.
int CompareAndPrint(const Options& o, search::FileList& list, ScanPump& pump) {
    list.FinishInsertion();
    search::CompareProgress progress;
    pump.SetComparing(&progress);
    search::ContentGroups groups;
    // One reader per core: the readers share one budget of bytes in memory, and each one
    // beyond the cores costs memory without making the comparison faster.
    const unsigned readers = search::WorkThreads(search::WalkThreads());
    if (!search::SameContentSearch(list, pump, groups, readers, &progress)) {
        return Aborted(pump);
    }
    RestoreDefaultSignalHandlers();
    if (g_signalled) return Aborted(pump);
    pump.Clear();
    if (groups.uncompared > 0) {
        Message("比較できなかったファイル " +
                platform::SjisToUtf8(search::CountText(static_cast<int64_t>(groups.uncompared))));
    }
    if (groups.nodes.empty()) {
        Message("検索条件にあったファイルは見つかりませんでした。");
        return kNothingFound;
    }
    Printer printer(o);
    if (!printer.Groups(groups)) return StdoutFailed(printer);
    double total = 0.0;
    for (search::PFileNode n : groups.nodes) total += static_cast<double>(n->Size);
    Message("Number " +
            platform::SjisToUtf8(search::CountText(static_cast<int64_t>(groups.nodes.size()))));
    Message("Size " + platform::SjisToUtf8(search::ByteTotalText(total)));
    Message("Redundant " + platform::SjisToUtf8(search::ByteTotalText(groups.redundant)));
    return kFound;
}

int SearchAndPrint(const Options& o, search::FileList& list, ScanPump& pump) {
    search::SearchAborted = 0;
    for (char letter : o.drives) {
        pump.SetDrive(letter);
        search::AllFileSearchCore(list, *platform::Drives().Find(letter), pump,
                                  platform::FileServices(), search::WalkThreads());
        pump.Pump();
        NoteDrivesMet(list, letter, pump);
        if (search::SearchAborted != 0) return Aborted(pump);
    }
    if (o.sameName) {
        list.SameFileSearch(pump);
        pump.Pump();
        if (search::SearchAborted != 0) return Aborted(pump);
    }
    if (o.sameContent) return CompareAndPrint(o, list, pump);
    search::ListingTotals totals = search::ListNodes(list);
    // The search is over: from here on Ctrl+C ends the program at once, as in any printing
    // command. A signal that came before still counts as an abort.
    RestoreDefaultSignalHandlers();
    if (g_signalled) return Aborted(pump);
    pump.Clear();
    if (totals.fileCount == 0) {
        Message("検索条件にあったファイルは見つかりませんでした。");
        return kNothingFound;
    }
    Printer printer(o);
    const bool written = printer.All(list);
    if (!written) return StdoutFailed(printer);
    Message("Number " + platform::SjisToUtf8(search::CountText(totals.count)));
    Message("Size " + platform::SjisToUtf8(search::ByteTotalText(totals.total)));
    return kFound;
}

// A search that cannot be completed gives its list back before it says why.
int Search(const Options& o) {
    auto list = std::make_unique<search::FileList>();
    ScanPump pump(*list, isatty(STDERR_FILENO) == 1);
    try {
        return SearchAndPrint(o, *list, pump);
    } catch (const std::bad_alloc&) {
        pump.Clear();
        list.reset();
        return OutOfMemory();
    } catch (const search::WalkFailure& failure) {
        pump.Clear();
        list.reset();
        return WalkCutShort(failure);
    }
}

int Run(int argc, char** argv) {
    Options o;
    Outcome status = ParseOptions(argc, argv, o);
    if (!status) status = CheckCombination(o);
    if (!status) status = ApplyInjections(o);
    if (status) return *status;
    if (o.listDrives) return ListDrives();
    if ((status = SetPattern(o))) return *status;
    if ((status = CheckDrives(o))) return *status;
    return Search(o);
}

}  // namespace

int cli::ScanMain(int argc, char** argv) {
    InstallSignalHandlers();
    platform::RaiseOpenFileLimit();
    if (!RoomToStart()) return OutOfMemory();
    try {
        platform::LoadRegionalFromLocale();
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
}
