// Starting soffice.bin directly (the soffice script's splash helper would hide the real PID) on a
// copy of a profile template: a fresh profile makes the office run its graphics self-tests for
// seconds before it accepts a connection, a template that already names the running version does
// not. The office is tied to this process (parent-death signal, own process group) so that it
// never outlives it.
#include "office_process.h"

#include "app_error.h"
#include "run_stop.h"
#include "uno_util.h"
#include "workbook_limits.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/bootstrap.hxx>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace css;
using namespace std::chrono_literals;

namespace tl::lo {

namespace {

constexpr auto kStartLimit = 60s;
constexpr auto kTerminateLimit = 3s;
constexpr int kRestartExitCode = 81;
// How often the memory of an office under a call is looked at.
constexpr auto kMemorySample = 50ms;
// Below this an office does not even start.
constexpr long long kSmallestMemoryLimit = 256LL << 20;

// The data segment of a process (VmData, what RLIMIT_DATA bounds), bytes; 0 when unknown.
long long dataSegment(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    FILE* f = std::fopen(path, "re");
    if (!f)
        return 0;
    char line[256];
    long long kb = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmData:", 7) == 0) {
            kb = std::strtoll(line + 7, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kb * 1024;
}

bool isExecutableFile(const QString& path) {
    QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// The client side of the bridge needs the URE bootstrap of the installation it was built
// against; without it creating the desktop on the remote side crashes the bridge.
uno::Reference<uno::XComponentContext> localContext() {
    static std::mutex m;
    static uno::Reference<uno::XComponentContext> context;
    std::lock_guard lock(m);
    if (!context.is()) {
        rtl::Bootstrap::set(
            rtl::OUString("URE_BOOTSTRAP"),
            toO(QStringLiteral("vnd.sun.star.pathname:" TL_LIBREOFFICE_DIR "/program/fundamentalrc")));
        context = cppu::defaultBootstrap_InitialComponentContext();
    }
    return context;
}

QString readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// "7.4" from the installation's "ProductKey=LibreOffice 7.4".
QString productVersion(const QString& programFolder) {
    const QString rc = readAll(programFolder + "/bootstraprc");
    for (const QString& line : rc.split('\n')) {
        if (line.startsWith(QLatin1String("ProductKey="))) {
            const QString key = line.mid(11).trimmed();
            return key.section(' ', -1);
        }
    }
    return {};
}

// The socket files an office has bound (its connection pipe and its single-instance pipe): an
// office that is killed leaves them behind in /tmp.
QStringList boundSockets(pid_t pid) {
    QSet<QByteArray> inodes;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char buffer[64];
        const ssize_t n = readlink(QFile::encodeName(fds + "/" + fd).constData(), buffer, sizeof buffer);
        const QByteArray link(buffer, n > 0 ? int(n) : 0);
        if (link.startsWith("socket:["))
            inodes.insert(link.mid(8, link.size() - 9));
    }
    QStringList paths;
    QFile unix(QStringLiteral("/proc/net/unix"));
    if (!unix.open(QIODevice::ReadOnly))
        return paths;
    for (const QByteArray& line : unix.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 8 && inodes.contains(fields[6]) && fields[7].startsWith("/tmp/OSL_PIPE_"))
            paths << QString::fromLocal8Bit(fields[7]);
    }
    return paths;
}

QStringList readSocketList(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList result;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("/tmp/OSL_PIPE_"))
            result << QString::fromLocal8Bit(line);
    return result;
}

// The command line every office of ours starts with: headless, no first-start dialogs, no
// lock checks, on the given profile; `extra` goes before the profile.
std::vector<std::string> officeCommand(const QString& soffice, const QString& profileUrl,
                                       const std::string& extra) {
    return {soffice.toStdString(),
            "--headless",
            "--invisible",
            "--nologo",
            "--norestore",
            "--nodefault",
            "--nolockcheck",
            extra,
            ("-env:UserInstallation=" + profileUrl).toStdString()};
}

struct ChildArgs {
    std::vector<std::string> storage;
    std::vector<char*> argv;
    // The office's own temporary files go into this folder, so that nothing of a killed office
    // stays behind in the shared temporary folder.
    std::string tempFolder;
    std::vector<std::string> envStorage;
    std::vector<char*> envp;
    // The office's data segment limit, bytes; 0 for none. Its allocations fail beyond it, and
    // it ends, instead of the machine running out of memory.
    long long memoryLimit = 0;
    void build() {
        argv.clear();
        for (auto& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        envStorage.clear();
        for (char** e = environ; e && *e; ++e)
            if (strncmp(*e, "TMPDIR=", 7) != 0)
                envStorage.emplace_back(*e);
        if (!tempFolder.empty())
            envStorage.push_back("TMPDIR=" + tempFolder);
        envp.clear();
        for (auto& s : envStorage)
            envp.push_back(s.data());
        envp.push_back(nullptr);
    }
};

// fork + exec with only async-signal-safe calls in the child. The child dies with this process
// and leads its own process group, so that killing the group also ends any helper it starts.
pid_t spawnChild(ChildArgs& args, int& error) {
    args.build();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        error = errno;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        setpgid(0, 0);
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        // Nothing of ours (pipes of a test runner, sockets) is held open by the office.
        close_range(3, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (args.memoryLimit > 0) {
            const rlimit limit{rlim_t(args.memoryLimit), rlim_t(args.memoryLimit)};
            setrlimit(RLIMIT_DATA, &limit);
        }
        execve(args.argv[0], args.argv.data(), args.envp.data());
        _exit(127);
    }
    return pid;
}

// Waits for a child to end within the limit; returns its exit status or -1 when it still runs.
int waitExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0) {
            const int error = errno;
            if (error != EINTR)
                return 255;
        }
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(5ms);
    }
}

void killGroupAndReap(pid_t pid) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void copyTree(const QString& from, const QString& to) {
    std::error_code ec;
    std::filesystem::copy(from.toStdString(), to.toStdString(), std::filesystem::copy_options::recursive, ec);
    if (ec)
        throw AppError(
            QStringLiteral("LibreOffice could not be started: its profile could not be copied (%1).")
                .arg(QString::fromStdString(ec.message())));
}

// Settings that every instance starts with: the running version (skips the first-start
// self-tests), no document lock files (another user's lock would make a workbook read-only),
// the highest macro security (macros never run anyway: the load says so too).
QString templateSettings(const QString& version) {
    auto item = [](const char* path, const char* prop, const QString& value) {
        return QStringLiteral("<item oor:path=\"%1\"><prop oor:name=\"%2\" "
                              "oor:op=\"fuse\"><value>%3</value></prop></item>\n")
            .arg(QLatin1String(path), QLatin1String(prop), value);
    };
    return item("/org.openoffice.Setup/Product", "ooSetupLastVersion", version) +
           // Without UseLocking off, turning system locking off makes the office fall back to
           // its own lock files, left beside the user's workbooks when an office is killed.
           item("/org.openoffice.Office.Common/Misc", "UseLocking", "false") +
           item("/org.openoffice.Office.Common/Misc", "UseDocumentOOoLockFile", "false") +
           item("/org.openoffice.Office.Common/Misc", "UseDocumentSystemFileLocking", "false") +
           item("/org.openoffice.Office.Common/Security/Scripting", "MacroSecurityLevel", "3") +
           item("/org.openoffice.Office.Common/Save/Document", "CreateBackup", "false") +
           item("/org.openoffice.Office.Recovery/AutoSave", "Enabled", "false") +
           item("/org.openoffice.Office.Recovery/RecoveryInfo", "Enabled", "false");
}

// The profile template for this installation, made once and kept in the user's cache folder.
QString profileTemplate(const QString& soffice) {
    const QString program = QFileInfo(soffice).absolutePath();
    const QString version = productVersion(program);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QFileInfo bin(soffice);
    hash.addData(soffice.toUtf8());
    hash.addData(QByteArray::number(bin.size()) + QByteArray::number(bin.lastModified().toSecsSinceEpoch()));
    hash.addData(readAll(program + "/versionrc").toUtf8());
    hash.addData(version.toUtf8());
    hash.addData(QByteArrayLiteral("template-2"));
    const QString cache =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/tamberline";
    const QString final = cache + "/profile-" + QString::fromLatin1(hash.result().toHex().left(16));
    if (QFileInfo::exists(final + "/.complete"))
        return final;

    if (!QDir().mkpath(cache))
        throw AppError(QStringLiteral("LibreOffice could not be started: the folder %1 could not be created.")
                           .arg(cache));
    QTemporaryDir work(cache + "/" + kProfileMarker + "template-XXXXXX");
    if (!work.isValid())
        throw AppError(
            QStringLiteral("LibreOffice could not be started: no profile folder could be created in %1.")
                .arg(cache));
    const QString profile = work.path() + "/profile";
    for (int attempt = 0;; ++attempt) {
        ChildArgs args;
        args.storage = officeCommand(soffice, fileUrl(profile), "--terminate_after_init");
        args.tempFolder = QFile::encodeName(work.path()).toStdString();
        int spawnError = 0;
        const pid_t pid = spawnChild(args, spawnError);
        if (pid < 0)
            throw AppError(
                QStringLiteral("LibreOffice could not be started: %1.").arg(systemErrorText(spawnError)));
        int code = waitExit(pid, kStartLimit);
        if (code < 0) {
            killGroupAndReap(pid);
            throw AppError(
                QStringLiteral("LibreOffice could not be started: it did not finish setting up a profile."));
        }
        if (code == kRestartExitCode && attempt < 3)
            continue;
        if (code != 0)
            throw AppError(
                QStringLiteral("LibreOffice could not be started: it ended with exit code %1.").arg(code));
        break;
    }
    const QString xcu = profile + "/user/registrymodifications.xcu";
    QFile f(xcu);
    QByteArray content;
    if (f.open(QIODevice::ReadOnly))
        content = f.readAll();
    f.close();
    const int end = content.lastIndexOf("</oor:items>");
    if (end < 0)
        throw AppError(
            QStringLiteral("LibreOffice could not be started: its new profile has no settings file."));
    content.insert(end, templateSettings(version).toUtf8());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        throw AppError(QStringLiteral("LibreOffice could not be started: its profile could not be written."));
    f.close();
    QFile done(profile + "/.complete");
    if (!done.open(QIODevice::WriteOnly))
        throw AppError(QStringLiteral("LibreOffice could not be started: its profile could not be written."));
    done.close();
    // Another program may have made the same template meanwhile: either copy is good.
    if (!QDir().rename(profile, final) && !QFileInfo::exists(final + "/.complete"))
        throw AppError(
            QStringLiteral("LibreOffice could not be started: its profile could not be stored in %1.")
                .arg(cache));
    return final;
}

// Each instance folder names the process that owns it; folders whose owner has gone (killed
// before it could clean up) are removed by the next instance.
void writeOwner(const QString& root) {
    QFile f(root + "/owner");
    if (f.open(QIODevice::WriteOnly))
        f.write(QByteArray::number(getpid()));
}

void removeStaleInstanceFolders() {
    const QDir temp(QDir::tempPath());
    const QString prefix = QString::fromLatin1(kProfileMarker);
    for (const QString& name : temp.entryList({prefix + "*"}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString folder = temp.filePath(name);
        QFileInfo info(folder);
        if (info.ownerId() != getuid())
            continue;
        QFile f(folder + "/owner");
        if (!f.open(QIODevice::ReadOnly))
            continue; // being set up, or not ours
        bool ok = false;
        const pid_t owner = pid_t(f.readAll().trimmed().toInt(&ok));
        if (!ok || owner <= 0 || (kill(owner, 0) == 0 || errno != ESRCH))
            continue;
        for (const QString& socket : readSocketList(folder + "/sockets"))
            QFile::remove(socket);
        QDir(folder).removeRecursively();
    }
}

std::atomic<int> instanceCounter{0};

} // namespace

long long defaultOfficeMemoryLimit(int instancesAtOnce) {
    return std::max(kSmallestMemoryLimit, DefaultWorkbookMemoryLimit(instancesAtOnce));
}

long long officeMemoryLimit() {
    return std::max(kSmallestMemoryLimit, WorkbookMemoryLimit());
}

void setOfficeMemoryLimit(long long bytes) {
    SetWorkbookMemoryLimit(bytes > 0 ? std::max(kSmallestMemoryLimit, bytes) : 0);
}

QString findSoffice() {
    const QString fromEnv = qEnvironmentVariable("TAMBERLINE_SOFFICE");
    if (!fromEnv.isEmpty())
        return isExecutableFile(fromEnv) ? QFileInfo(fromEnv).absoluteFilePath() : QString();
    const QString installed = QStringLiteral(TL_LIBREOFFICE_DIR "/program/soffice.bin");
    if (isExecutableFile(installed))
        return installed;
    QString onPath = QStandardPaths::findExecutable(QStringLiteral("soffice.bin"));
    if (!onPath.isEmpty())
        return onPath;
    // The soffice script on PATH usually links into the program folder beside soffice.bin.
    onPath = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (!onPath.isEmpty()) {
        const QString beside =
            QFileInfo(QFileInfo(onPath).canonicalFilePath()).absolutePath() + "/soffice.bin";
        if (isExecutableFile(beside))
            return beside;
    }
    return {};
}

OfficeProcess::OfficeProcess() {
    // A write to the pipe of an office that just died must fail the call, not end this program.
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        signal(SIGPIPE, SIG_IGN);
    try {
        stopWatch_.emplace(CurrentStopToken(), [this] { endForStop(); });
        ThrowIfStopped();
        start();
    } catch (...) {
        shutdown();
        throw;
    }
}

void OfficeProcess::endForStop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Only a process not yet reaped is killed: its number cannot have been reused.
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
    }
}

OfficeProcess::~OfficeProcess() {
    shutdown();
}

QString OfficeProcess::scratchFolder() const {
    return root_ + "/scratch";
}

void OfficeProcess::start() {
    const QString soffice = findSoffice();
    const QString fromEnv = qEnvironmentVariable("TAMBERLINE_SOFFICE");
    if (soffice.isEmpty() && !fromEnv.isEmpty())
        throw AppError(
            QStringLiteral("LibreOffice could not be found: TAMBERLINE_SOFFICE names no program (%1).")
                .arg(fromEnv));
    if (soffice.isEmpty())
        throw AppError(QStringLiteral("LibreOffice could not be found: no soffice.bin in %1 or on the PATH.")
                           .arg(QStringLiteral(TL_LIBREOFFICE_DIR "/program")));
    const QString templ = profileTemplate(soffice);

    removeStaleInstanceFolders();
    QByteArray rootTemplate = QFile::encodeName(QDir::tempPath() + "/" + kProfileMarker + "XXXXXX");
    if (!mkdtemp(rootTemplate.data()))
        throw AppError(
            QStringLiteral("LibreOffice could not be started: no temporary folder could be created."));
    root_ = QFile::decodeName(rootTemplate);
    QDir().mkpath(scratchFolder());
    QDir().mkpath(root_ + "/tmp");
    writeOwner(root_);
    const QString profile = root_ + "/profile";
    copyTree(templ, profile);
    QFile::remove(profile + "/.complete");
    pipeName_ = QStringLiteral("%1%2-%3-%4")
                    .arg(QLatin1String(kProfileMarker))
                    .arg(getpid())
                    .arg(instanceCounter++)
                    .arg(QFileInfo(root_).fileName().right(6));

    watchdog_ = std::thread([this] { watchdogLoop(); });
    for (int attempt = 0;; ++attempt) {
        spawn(soffice, fileUrl(profile));
        int exitCode = -1;
        if (connect(kStartLimit, exitCode))
            break;
        // A fresh profile sometimes asks for one restart.
        if (exitCode == kRestartExitCode && attempt < 3)
            continue;
        if (exitCode >= 0)
            throw AppError(QStringLiteral("LibreOffice could not be started: it ended with exit code %1.")
                               .arg(exitCode));
        throw AppError(
            QStringLiteral(
                "LibreOffice could not be started: it did not accept a connection within %1 seconds.")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(kStartLimit).count()));
    }
}

void OfficeProcess::spawn(const QString& soffice, const QString& profileUrl) {
    ChildArgs args;
    args.storage =
        officeCommand(soffice, profileUrl,
                      ("--accept=pipe,name=" + pipeName_ + ";urp;StarOffice.ComponentContext").toStdString());
    args.tempFolder = QFile::encodeName(root_ + "/tmp").toStdString();
    memoryLimit_ = officeMemoryLimit();
    args.memoryLimit = memoryLimit_;
    peakData_ = 0;
    int spawnError = 0;
    const pid_t pid = spawnChild(args, spawnError);
    if (pid < 0)
        throw AppError(
            QStringLiteral("LibreOffice could not be started: %1.").arg(systemErrorText(spawnError)));
    std::lock_guard lock(mutex_);
    pid_ = pid;
    if (stopped_) { // stopped while it was being started
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
    }
}

bool OfficeProcess::connect(std::chrono::milliseconds limit, int& exitCode) {
    const auto local = localContext();
    const auto resolver = bridge::UnoUrlResolver::create(local);
    const rtl::OUString url = toO("uno:pipe,name=" + pipeName_ + ";urp;StarOffice.ComponentContext");
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        try {
            // An office that takes the connection but never answers would hold resolve forever.
            Deadline guard(*this, 30s);
            uno::Reference<uno::XComponentContext> remote(resolver->resolve(url), uno::UNO_QUERY_THROW);
            desktop_ = frame::Desktop::create(remote);
            context_ = remote;
            sockets_ = boundSockets(pid_);
            QFile list(root_ + "/sockets");
            if (list.open(QIODevice::WriteOnly))
                list.write(sockets_.join('\n').toLocal8Bit());
            return true;
        } catch (const connection::NoConnectException&) {
        } catch (const uno::Exception&) {
            // The pipe appeared before the office was ready, or it died meanwhile.
        }
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::lock_guard lock(mutex_);
            pid_ = -1;
            return false;
        }
        if (std::chrono::steady_clock::now() >= end) {
            killAndReap();
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
}

void OfficeProcess::watchdogLoop() {
    std::unique_lock lock(mutex_);
    while (!stopWatchdog_) {
        if (depth_ == 0) {
            wake_.wait(lock);
            continue;
        }
        const auto deadline = deadline_;
        const auto wakeUp = std::min(deadline, std::chrono::steady_clock::now() + kMemorySample);
        if (wake_.wait_until(lock, wakeUp) == std::cv_status::timeout && depth_ > 0 &&
            deadline_ == deadline && std::chrono::steady_clock::now() >= deadline_ && pid_ > 0) {
            // The call under way then fails at once with a disposed bridge.
            hung_ = true;
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            depth_ = 0;
            continue;
        }
        if (depth_ > 0 && pid_ > 0 && memoryLimit_ > 0) {
            const pid_t pid = pid_;
            lock.unlock();
            const long long used = sampleMemory(pid);
            lock.lock();
            // At its limit the office's allocations fail one by one, and it may crawl on for
            // minutes before it gives up: it is ended at once instead.
            if (used >= memoryLimit_ / 20 * 19 && pid_ == pid && depth_ > 0) {
                kill(-pid_, SIGKILL);
                kill(pid_, SIGKILL);
                depth_ = 0;
            }
        }
    }
}

long long OfficeProcess::sampleMemory(pid_t pid) {
    const long long now = dataSegment(pid);
    long long peak = peakData_.load();
    while (now > peak && !peakData_.compare_exchange_weak(peak, now)) {
    }
    return now;
}

OfficeProcess::Deadline::Deadline(OfficeProcess& office, std::chrono::milliseconds limit) : office_(office) {
    std::lock_guard lock(office_.mutex_);
    outer_ = office_.depth_++ == 0;
    if (outer_) {
        office_.deadline_ = std::chrono::steady_clock::now() + limit;
        office_.wake_.notify_all();
    }
}

OfficeProcess::Deadline::~Deadline() {
    std::lock_guard lock(office_.mutex_);
    if (office_.depth_ > 0)
        --office_.depth_;
    office_.wake_.notify_all();
}

OfficeProcess::State OfficeProcess::state() {
    if (hung_)
        return State::Hung;
    pid_t pid;
    {
        std::lock_guard lock(mutex_);
        pid = pid_;
    }
    // An allocation that fails at the limit ends the office, or fails the call it was in: the
    // last look at its memory tells.
    if (memoryLimit_ > 0 && peakData_.load() >= memoryLimit_ / 4 * 3)
        return State::OutOfMemory;
    if (pid <= 0)
        return State::Died;
    // An office that broke the connection is usually gone a moment later. The wait runs without
    // the lock, so the watchdog and the deadlines of other calls go on meanwhile; the process is
    // only reaped by this thread (WNOWAIT here), so its number cannot be reused under the wait.
    siginfo_t info{};
    for (int i = 0; i < 40; ++i) {
        info.si_pid = 0;
        if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return memoryLimit_ > 0 && peakData_.load() >= memoryLimit_ / 4 * 3 ? State::OutOfMemory
                                                                                : State::Died;
        std::this_thread::sleep_for(5ms);
    }
    return State::Alive;
}

void OfficeProcess::killAndReap() {
    pid_t pid;
    {
        std::lock_guard lock(mutex_);
        pid = pid_;
        pid_ = -1;
    }
    if (pid > 0)
        killGroupAndReap(pid);
}

void OfficeProcess::shutdown() {
    stopWatch_.reset();
    if (pid_ > 0 && desktop_.is() && !hung_ && !stopped_) {
        try {
            Deadline guard(*this, kTerminateLimit);
            desktop_->terminate();
        } catch (const uno::Exception&) {
            // Ending the office ends the bridge under the call.
        }
    }
    desktop_.clear();
    context_.clear();
    if (pid_ > 0) {
        // Reap a clean exit; anything still running after the bounded wait is killed. The group is
        // killed before the leader is reaped, while its number cannot have been reused.
        siginfo_t info{};
        const auto end = std::chrono::steady_clock::now() + kTerminateLimit;
        while (std::chrono::steady_clock::now() < end) {
            info.si_pid = 0;
            if (waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
                break;
            std::this_thread::sleep_for(5ms);
        }
        killAndReap();
        // A killed office leaves its pipes' socket files behind.
        QFile::remove(QStringLiteral("/tmp/OSL_PIPE_%1_%2").arg(getuid()).arg(pipeName_));
        for (const QString& socket : sockets_)
            QFile::remove(socket);
    }
    if (watchdog_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopWatchdog_ = true;
        }
        wake_.notify_all();
        watchdog_.join();
    }
    if (!root_.isEmpty()) {
        QDir(root_).removeRecursively();
        root_.clear();
    }
}

} // namespace tl::lo
