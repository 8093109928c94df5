#include "folder_scan.h"

#include "app_error.h"
#include "error_report.h"
#include "list_model.h"
#include "name_text.h"
#include "paths.h"
#include "settings_store.h"
#include "ui.h"

#include <QFile>
#include <QHash>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <locale.h>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

namespace tl {

namespace {

const QString kScanName = QStringLiteral("in Quorvane2021/08/31.Form1.PushButton6_Click ");
const QString kWalkName = QStringLiteral("in Ostrakin2021/08/31.AddFolder.GetSubDirectories2016 ");

// The classic numbers the walk tells apart: permission denied, path not found.
int errorNumberFor(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return errnum::PermissionDenied;
    case ENOENT:
    case ENOTDIR:
        return errnum::PathNotFound;
    default:
        return 0;
    }
}

[[noreturn]] void throwListingError(int error, const QString& folder) {
    throw AppError(systemErrorText(error) + QStringLiteral(": ") + folder, errorNumberFor(error));
}

class DirHandle {
public:
    explicit DirHandle(const QByteArray& path)
        : dir_(::opendir(path.constData())), error_(dir_ ? 0 : errno) {}
    ~DirHandle() {
        if (dir_)
            ::closedir(dir_);
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    DIR* get() const { return dir_; }
    int fd() const { return ::dirfd(dir_); }
    // errno of the failed open, taken at once.
    int error() const { return error_; }

private:
    DIR* dir_;
    int error_;
};

bool isValidUtf8(const char* bytes) {
    const char* c = bytes;
    while (*c && static_cast<unsigned char>(*c) < 0x80)
        ++c;
    if (!*c)
        return true;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(bytes, qsizetype(std::strlen(bytes))));
    Q_UNUSED(text);
    return !decoder.hasError();
}

bool isAsciiText(const char* text) {
    for (; *text; ++text) {
        if (static_cast<unsigned char>(*text) >= 0x80)
            return false;
    }
    return true;
}

// fnmatch, the platform's wildcard rules. For plain ASCII text it runs in the C locale, which
// gives the same answer without the wide-character round trip that the UTF-8 locale makes for
// every name of every folder.
bool wildcardMatches(const QByteArray& wildcard, const char* name) {
    static const locale_t plain = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    if (plain && isAsciiText(name) && isAsciiText(wildcard.constData())) {
        const locale_t previous = ::uselocale(plain);
        const bool hit = ::fnmatch(wildcard.constData(), name, FNM_NOESCAPE) == 0;
        ::uselocale(previous);
        return hit;
    }
    return ::fnmatch(wildcard.constData(), name, FNM_NOESCAPE) == 0;
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

struct Entry {
    Entry(QByteArray bytes, unsigned char entryType)
        : name(std::move(bytes)), type(entryType), regular(entryType == DT_REG),
          ascii(std::all_of(name.cbegin(), name.cend(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {}

    QByteArray name;
    unsigned char type;
    bool regular; // a regular file, or a link to one
    bool ascii;

    // The name as text, decoded when first asked: most names of a big folder are only sorted
    // and matched, which their bytes serve.
    const QString& text() const {
        if (!decoded_) {
            text_ = QFile::decodeName(name);
            decoded_ = true;
        }
        return text_;
    }

private:
    mutable QString text_;
    mutable bool decoded_ = false;
};

// Ignoring case, ties by exact text. Two plain ASCII names compare by their bytes, which gives
// the same order as their text.
bool listedBefore(const Entry& a, const Entry& b) {
    if (a.ascii && b.ascii) {
        const int c = ::strcasecmp(a.name.constData(), b.name.constData());
        return c != 0 ? c < 0 : std::strcmp(a.name.constData(), b.name.constData()) < 0;
    }
    const int c = a.text().compare(b.text(), Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a.text() < b.text();
}

// The entries of an open folder that `keep` accepts ("." and ".." never), sorted ignoring case,
// ties by exact text, so listings repeat from run to run. Throws on a failing read.
template <class Keep>
std::vector<Entry> readEntries(const DirHandle& dir, const QString& folder, Keep&& keep) {
    std::vector<Entry> entries;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (!e) {
            if (const int error = errno; error != 0)
                throwListingError(error, folder);
            break;
        }
        if (isDotOrDotDot(e->d_name) || !keep(*e))
            continue;
        entries.emplace_back(QByteArray(e->d_name), e->d_type);
    }
    std::sort(entries.begin(), entries.end(), listedBefore);
    return entries;
}

bool isRootEntry(const QString& entry) {
    return !entry.isEmpty() && std::all_of(entry.begin(), entry.end(), [](QChar c) { return c == u'/'; });
}

// Folder, hidden and system (22), with or without the link bit (1046). This platform never sets
// the system bit (common/paths.h), so no folder is one: the answer needs no look at the disk,
// which the walk would otherwise pay for twice per folder.
bool isHiddenSystemFolder(const QString&) {
    static_assert((attr::Directory | attr::Hidden | attr::System) == 22);
    return false;
}

struct FolderId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FolderId& o) const { return dev == o.dev && ino == o.ino; }
};
struct FolderIdHash {
    size_t operator()(const FolderId& id) const {
        return std::hash<ino_t>()(id.ino) * 31 + std::hash<dev_t>()(id.dev);
    }
};
// FixBackslashes, which leaves a path without a doubled separator as it is; the check spares
// thousands of scanned paths the rebuild.
QString normalised(const QString& path) {
    return path.contains(u"//") ? FixBackslashes(path) : path;
}

// A listed file name the scan takes: it matches the pattern, it is a file (not a folder, pipe or
// device), and its name survives the trip through text so its path opens it.
bool takesFile(const Entry& e, const NameFilter& filter) {
    return e.regular && filter.matches(e.name.constData()) && isValidUtf8(e.name.constData());
}

bool leftOutForName(const Entry& e, const NameFilter& filter) {
    return e.regular && filter.matches(e.name.constData()) && !isValidUtf8(e.name.constData());
}

// What one walk has learnt so far. The walk takes the tree as its listings show it: a folder
// found in its parent's listing counts as existing from then on. Each level appends every deeper
// level again, so asking the disk would cost a folder at depth d as many looks; and a folder
// that vanishes meanwhile is dropped when its own listing fails, or lists what it held.
// With `keepFiles`, the files each folder held when the walk listed its subfolders that match
// the filter are kept under the folder's entry, so a scan reads each folder once, not twice.
struct WalkState {
    std::unordered_set<FolderId, FolderIdHash> seen;
    bool keepFiles = false;
    NameFilter filter{QString()};
    QHash<QString, std::vector<Entry>> files;
    // Files the filter takes and folders, left out because their names are not UTF-8 text.
    QStringList notText;
    // The run's output folder, never entered; `excludedMet` once the walk came upon it.
    std::optional<FolderId> excluded;
    bool excludedMet = false;
};

// `found`: the entries of `folders` are subfolders this walk found in their parents' listings.
void walk(QStringList& folders, bool recurse, Ui& ui, WalkState& state, bool found) {
    auto& seen = state.seen;
    Procedure p(ui, kWalkName);
    p.step(100, [] {}); // the system's own listing needs no helper object
    QStringList subfolders;
    p.step(104, [&] { subfolders.clear(); });

    // From the first entry that passes the hidden-system test on, failures while listing are
    // handled here (step 138) instead of the report.
    bool ownHandling = false;
    auto guarded = [&](int label, auto&& f) {
        if (ownHandling) {
            f();
            return true;
        }
        return p.step(label, f);
    };
    auto test = [&](int label, auto&& f) {
        if (ownHandling)
            return static_cast<bool>(f());
        return p.check(label, f);
    };

    // A snapshot: dropping an entry from `folders` must not disturb the loop over them.
    const QStringList entries = folders;
    for (const QString& entry : entries) { // 106
        if (p.ended())
            break;
        try {
            // FolderExists, keeping what it read: the folder's identity for step 112. A folder this
            // walk found in its parent's listing is known to exist, and known.
            const QByteArray native = QFile::encodeName(entry);
            struct stat self {};
            if (test(108, [&] {
                    return !found && (native.isEmpty() || ::stat(native.constData(), &self) != 0 ||
                                      !S_ISDIR(self.st_mode));
                }))
                continue;
            if (test(110, [&] { return native.size() >= PATH_MAX; }))
                continue;
            guarded(112, [&] {
                if (!found)
                    seen.insert(FolderId{self.st_dev, self.st_ino});
            });
            guarded(114, [&] { ui.processEvents(); });
            if (test(116, [&] { return !isRootEntry(entry) && isHiddenSystemFolder(entry); }))
                continue;
            ownHandling = true;

            // 118: the subfolders, in listing order.
            DirHandle dir(native);
            if (!dir.get())
                throwListingError(dir.error(), entry);
            const auto wanted = [&state](const dirent& d) {
                if (d.d_type == DT_DIR || d.d_type == DT_LNK || d.d_type == DT_UNKNOWN)
                    return true; // may be a folder
                return state.keepFiles && state.filter.matches(d.d_name);
            };
            std::vector<Entry> files;
            std::vector<Entry> listed = readEntries(dir, entry, wanted);
            for (Entry& e : listed) {
                struct stat st {};
                if (e.type == DT_DIR || e.type == DT_LNK || e.type == DT_UNKNOWN) {
                    if (::fstatat(dir.fd(), e.name.constData(), &st, 0) != 0)
                        continue; // a dangling link, or one we may not look at
                    e.regular = S_ISREG(st.st_mode);
                }
                if (!S_ISDIR(st.st_mode)) {
                    if (state.keepFiles && takesFile(e, state.filter))
                        files.push_back(std::move(e));
                    else if (state.keepFiles && leftOutForName(e, state.filter))
                        state.notText << entry + ShownName(QByteArrayView(e.name));
                    continue;
                }
                ui.processEvents(); // 120
                if (!isValidUtf8(e.name.constData())) {
                    // Its files could not be opened by a path made of text: named, not entered.
                    state.notText << entry + ShownName(QByteArrayView(e.name)) + u'/';
                    continue;
                }
                const QString& name = e.text();    // 122
                if (e.name.size() >= NAME_MAX + 1) // 124
                    continue;
                if (HasBadNameChars(name)) // 126
                    continue;
                if (name.contains(u'?') || !isValidUtf8(e.name.constData())) // 128
                    continue;
                if (name == u"." || name == u"..") // 130
                    continue;
                if (state.excluded && *state.excluded == FolderId{st.st_dev, st.st_ino}) {
                    state.excludedMet = true;
                    continue;
                }
                if (!seen.insert(FolderId{st.st_dev, st.st_ino}).second)
                    continue; // entered already: a link back up the tree, or a second way in
                subfolders << entry + name + u'/'; // 132, 134
            }
            if (state.keepFiles)
                state.files.emplace(entry, std::move(files));
        } catch (...) { // 138
            if (!ownHandling)
                throw;
            const int number = errorNumberOf(std::current_exception());
            if (number == errnum::PermissionDenied || number == errnum::PathNotFound) {
                const qsizetype at = folders.indexOf(entry); // 142-146
                if (at >= 0)
                    folders.removeAt(at); // 148
            }
            // Any other failure ends this folder's listing only.
        }
    }

    p.step(150, [&] {
        if (recurse && !subfolders.isEmpty())
            walk(subfolders, true, ui, state, true);
    });

    p.forRange(
        152, 160, [&] { return std::pair<int, int>(0, int(subfolders.size()) - 1); },
        [&](int i) {
            const QString& folder = subfolders.at(i);
            // FolderExists: every folder here was found in its parent's listing.
            if (!p.branch(154, [] { return true; }))
                return;
            p.step(156, [&] { ui.processEvents(); });
            if (p.branch(158, [&] { return isRootEntry(folder) || !isHiddenSystemFolder(folder); }))
                p.step(160, [&] { folders.append(folder); });
        });
}

// The files of one folder of the collection that match `pattern`: from what the walk kept, or
// through GetFolderFiles for a folder the walk did not list.
QStringList listFiles(const QString& folder, const NameFilter& filter, QStringList* notText);

QStringList filesOf(WalkState& state, const QString& entry, const QString& folder, const NameFilter& filter) {
    const auto kept = state.files.constFind(entry);
    if (kept == state.files.cend() || !(state.filter == filter))
        return listFiles(folder, filter, &state.notText);
    QStringList names;
    names.reserve(qsizetype(kept->size()));
    for (const Entry& e : *kept)
        names << e.text(); // taken by the walk already
    return names;
}

// Sets the walk never to enter `outputFolder`, wherever it meets it (also through a link). The
// folder a scan starts from is the user's own choice and is taken even when it is that folder.
void excludeOutputFolder(WalkState& state, const QString& outputFolder) {
    struct stat st {};
    if (!outputFolder.isEmpty() && ::stat(QFile::encodeName(outputFolder).constData(), &st) == 0 &&
        S_ISDIR(st.st_mode))
        state.excluded = FolderId{st.st_dev, st.st_ino};
}

} // namespace

bool HasBadNameChars(const QString& name) {
    for (const char32_t c : name.toUcs4()) {
        if (c < 32 || (c >= 127 && c <= 159) || c == U'?')
            return true;
        // No UTF-8 form (a lone surrogate), or the stand-in for bytes that were not UTF-8.
        if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFD)
            return true;
    }
    return false;
}

namespace {

// GetFolderFiles with any filter; names left out for not being text go to `notText`, if given.
QStringList listFiles(const QString& folder, const NameFilter& filter, QStringList* notText) {
    QString dirPath = folder;
    if (!dirPath.endsWith(u'/'))
        dirPath += u'/';
    const QByteArray native = QFile::encodeName(dirPath);

    DirHandle dir(native);
    if (!dir.get()) {
        if (dir.error() == ENOENT || dir.error() == ENOTDIR)
            return {}; // like a listing of a folder that is not there: no names
        throwListingError(dir.error(), folder);
    }
    const auto matches = [&](const dirent& d) { return d.d_type != DT_DIR && filter.matches(d.d_name); };
    QStringList names;
    for (Entry& e : readEntries(dir, folder, matches)) {
        if (e.type != DT_REG) {
            struct stat st {};
            e.regular = ::fstatat(dir.fd(), e.name.constData(), &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (takesFile(e, filter))
            names << e.text();
        else if (notText && leftOutForName(e, filter))
            *notText << dirPath + ShownName(QByteArrayView(e.name));
    }
    return names;
}

} // namespace

NameFilter::NameFilter(const QString& pattern) : wildcard_(QFile::encodeName(pattern)) {}

NameFilter::NameFilter(const QStringList& extensions) {
    for (const QString& extension : extensions)
        suffixes_ << (u'.' + extension).toLower().toUtf8();
}

bool NameFilter::matches(const char* name) const {
    if (suffixes_.isEmpty())
        return wildcardMatches(wildcard_, name);
    const size_t length = std::strlen(name);
    for (const QByteArray& suffix : suffixes_) {
        // Longer than the suffix: a name that is only ".xlsx" is a hidden file without a name.
        if (length > size_t(suffix.size()) &&
            ::strcasecmp(name + length - size_t(suffix.size()), suffix.constData()) == 0)
            return true;
    }
    return false;
}

QStringList GetFolderFiles(const QString& folder, const QString& pattern) {
    return listFiles(folder, NameFilter(pattern), nullptr);
}

void GetSubDirectories2016(QStringList& folders, bool recurse, Ui& ui) {
    WalkState state;
    walk(folders, recurse, ui, state, false);
}

QString ScannedFilePath(const QString& folder, const QString& name) {
    return normalised(folder + u'/' + name);
}

bool KeepsListedFile(const QString& path) {
    // GetFolderFiles has just found the name to be a file (the open-as-file test); asking the
    // disk again for each of thousands of files would double a scan's time for nothing. Only a
    // name beginning with "." carries the hidden bit, so only such a file can be exactly archive
    // plus hidden and needs its attributes read.
    const QStringView name = QStringView(path).mid(path.lastIndexOf(u'/') + 1);
    return !name.startsWith(u'.') || FileAttributes(path) != (attr::Archive | attr::Hidden);
}

QString NotTextMessage(const QStringList& notText) {
    constexpr int kShown = 20;
    QString text = QStringLiteral("These files and folders were left out: their names are not valid UTF-8 "
                                  "text, so this program cannot open them. Rename them to include them.\r\n");
    for (qsizetype i = 0; i < notText.size() && i < kShown; ++i)
        text += QStringLiteral("\r\n") + notText.at(i);
    if (notText.size() > kShown)
        text += QStringLiteral("\r\n(and %1 more)").arg(notText.size() - kShown);
    return text;
}

QString OutputFolderLeftOutNotice(const QString& outputFolder) {
    return QStringLiteral("The output folder %1 was left out of the scan: its files are results, not "
                          "workbooks to process.")
        .arg(outputFolder);
}

QStringList TreeFiles(const QString& folder, const NameFilter& filter, Ui& ui, QStringList* notText,
                      const QString& outputFolder) {
    QStringList folders{folder + u'/'};
    WalkState state;
    state.keepFiles = true;
    state.filter = filter;
    excludeOutputFolder(state, outputFolder);
    walk(folders, true, ui, state, false);
    if (state.excludedMet)
        ui.notice(OutputFolderLeftOutNotice(outputFolder));
    QStringList files;
    for (const QString& entry : std::as_const(folders)) {
        const QString dir = entry.chopped(1);
        QStringList names;
        try {
            names = filesOf(state, entry, dir, filter);
        } catch (...) {
            ui.message(QStringLiteral("The files of this folder could not be listed:\r\n") +
                           describeException(std::current_exception()),
                       Buttons::Ok, Icon::Warning);
            continue;
        }
        for (const QString& name : names) {
            if (name.startsWith(u'~'))
                continue;
            const QString path = ScannedFilePath(dir, name);
            if (KeepsListedFile(path))
                files << path;
        }
    }
    for (QString& name : state.notText)
        name = normalised(name);
    if (notText)
        *notText << state.notText;
    else if (!state.notText.isEmpty())
        ui.message(NotTextMessage(state.notText), Buttons::Ok, Icon::Warning);
    return files;
}

void AddAllFilesInFolder(ListModel& list, Ui& ui, SettingsStore& settings, const QString& outputFolder) {
    Procedure p(ui, kScanName);

    QString answer;
    p.step(100, [&] {
        answer = ui.inputBox(QStringLiteral("Enter file extension to load:\r\r(* for all files, txt for all "
                                            "txt files, doc for all doc files, etc.)"),
                             settings.read(key::Extension, QStringLiteral("xl*")));
        if (!answer.isEmpty())
            settings.write(key::Extension, answer);
    });
    if (p.check(102, [&] { return answer.isEmpty(); }))
        return;
    // Written again so the answer is kept even when the write of step 100 failed and was reported.
    p.step(104, [&] { settings.write(key::Extension, answer); });

    QString lastFolder;
    QString chosen;
    p.step(106, [&] {
        lastFolder = settings.read(key::LastFolder, QString());
        chosen = ui.browseForFolder(QStringLiteral("Please select folder:"), lastFolder);
    });
    if (p.check(108, [&] { return chosen.isEmpty(); }))
        return;
    // 333 and 334 break the sequence on purpose: error reports have always quoted these two
    // labels for remembering the folder, and a report is only comparable if they stay.
    p.step(333, [&] { lastFolder = chosen; });
    p.step(334, [&] { settings.write(key::LastFolder, lastFolder); });

    p.step(114, [&] { ui.setPointer(Pointer::Hourglass); });
    QStringList folders;
    p.step(116, [&] { folders = QStringList{chosen + u'/'}; });
    // The walk keeps each folder's files, so step 124 need not read the folder a second time.
    const NameFilter filter(QStringLiteral("*.") + answer);
    WalkState state;
    state.keepFiles = true;
    state.filter = filter;
    p.step(118, [&] {
        excludeOutputFolder(state, outputFolder);
        walk(folders, true, ui, state, false);
    });

    p.forRange(
        120, 136, [&] { return std::pair<int, int>(0, int(folders.size()) - 1); },
        [&](int f) {
            QString folder = folders.value(f);
            QStringList names;
            p.step(122, [&] { folder.chop(1); });
            p.step(124, [&] { names = filesOf(state, folders.value(f), folder, filter); });
            p.forRange(
                126, 136, [&] { return std::pair<int, int>(0, int(names.size()) - 1); },
                [&](int n) {
                    const QString& name = names.at(n);
                    if (p.check(128, [&] { return name.startsWith(u'~'); }))
                        return;
                    QString path;
                    p.step(130, [&] { path = folder + u'/' + name; });
                    p.step(134, [&] {
                        if (KeepsListedFile(path))
                            list.append(normalised(path));
                    });
                });
        });
    p.step(138, [&] { ui.setPointer(Pointer::Default); });
    if (state.excludedMet)
        ui.notice(OutputFolderLeftOutNotice(outputFolder));
    // Files the user asked for that the list cannot hold are named, not dropped without a word.
    if (!state.notText.isEmpty()) {
        for (QString& name : state.notText)
            name = normalised(name);
        ui.message(NotTextMessage(state.notText), Buttons::Ok, Icon::Warning);
    }
}

} // namespace tl
