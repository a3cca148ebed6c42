/*
 * Starts and supervises child processes for Linux tests. Spawn builds the argument and environment
 * arrays before fork, sets up the child's group, death signal, folder, descriptors, file-size
 * limit and signal mask, and learns over a close-on-exec pipe whether exec succeeded.
 * ChildProcess::Start wraps Spawn and records the pid; when the child should die with the test, it
 * adds a shell watchdog that kills the child once this process is gone. Running, WaitForExit and
 * Stop poll and reap the child by its pid or its process group. StartDaemon combines PickFreePort,
 * Start and WaitUntilListening, which matches /proc/net/tcp listeners against the child's socket
 * descriptors, and retries with new ports when the daemon ends at start.
 */
#include "support/child_process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace fixtures {

namespace {

using Clock = std::chrono::steady_clock;
// The sleep between rounds of WaitUntilListening and WaitForFileContaining.
constexpr std::chrono::milliseconds kPollStep(10);

// Helpers of a killed daemon would otherwise be handed to an init that may never reap them.
void BecomeSubreaperOnce() {
    // A function-local static is initialized once, even across threads, so prctl runs only on the
    // first start that asks for its own group. Its result is not checked.
    static const bool done = [] {
        prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
        return true;
    }();
    (void)done;
}

// The inodes of the sockets listening on 127.0.0.1:port.
std::set<std::string> ListeningInodes(int port) {
    char wanted[32];
    // The local-address column holds the hexadecimal address and the port as four uppercase hex
    // digits, so port 8080 gives "0100007F:1F90". A listener bound to the any-address has a
    // different address field and is not matched.
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::set<std::string> inodes;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // Fields are split on whitespace. Only the local address, the state and the inode (the
        // tenth field) are used.
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (local == wanted && state == "0A")
            inodes.insert(inode);
    }
    return inodes;
}

// Reads the descriptor links of process `pid`. The set is empty when the folder cannot be opened,
// for example because the process is gone.
std::set<std::string> SocketInodesOf(pid_t pid) {
    std::set<std::string> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return inodes;
    while (dirent* entry = readdir(dir)) {
        char target[128];
        const std::string link = folder + "/" + entry->d_name;
        // One byte is kept for the terminator. The "." and ".." entries are not links, so readlink
        // fails for them and they are skipped.
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        target[length] = '\0';
        // "socket:[12345]"
        if (std::strncmp(target, "socket:[", 8) == 0) {
            // Drops the closing bracket, so "socket:[12345]" gives "12345".
            std::string inode(target + 8);
            if (!inode.empty())
                inode.pop_back();
            inodes.insert(inode);
        }
    }
    closedir(dir);
    return inodes;
}

}  // namespace

namespace {

// Why a child did not come to run its program, as it reports it on its status pipe.
struct StartFailure {
    // `error` is the errno of the failing step, written raw into the pipe for the parent to read
    // back as a whole struct.
    enum Stage { kParentGone, kFolder, kDescriptor, kProgram } stage;
    int error;
};

// Runs only in the forked child. _exit ends it without atexit handlers or flushing the stdio
// buffers copied from the parent.
[[noreturn]] void FailStart(int report, StartFailure::Stage stage) {
    const StartFailure failure{stage, errno};
    if (write(report, &failure, sizeof failure) != sizeof failure) {
        // Nothing to tell then: the parent sees an exit without an exec.
    }
    _exit(127);
}

// This process's environment with the options' changes.
std::vector<std::string> Environment(const ChildOptions& options) {
    // Inherited entries whose names are unset or set by the options are dropped, and the set
    // entries are appended. With setEnvironment {"LANG=C"}, any inherited LANG is replaced by
    // LANG=C. An entry without '=' counts as a whole name.
    std::set<std::string> replaced(options.unsetEnvironment.begin(),
                                   options.unsetEnvironment.end());
    for (const std::string& entry : options.setEnvironment)
        replaced.insert(entry.substr(0, entry.find('=')));
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (replaced.count(text.substr(0, text.find('='))) == 0)
            environment.push_back(text);
    }
    environment.insert(environment.end(), options.setEnvironment.begin(),
                       options.setEnvironment.end());
    return environment;
}

// The pointers point into `texts`, which must outlive the result. The trailing null terminates the
// array as execve requires; execve does not write through the pointers, which makes the const_cast
// acceptable.
std::vector<char*> Pointers(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const std::string& text : texts)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the child as `options` say, with stdin from `input`. Gives its pid once it runs its
// program, or -1.
pid_t Spawn(const ChildOptions& options, int input, std::string* error) {
    // Everything the child needs is made before the fork: between fork and exec only
    // async-signal-safe calls are allowed in a threaded process.
    const std::vector<char*> args = Pointers(options.argv);
    // `environment` lives until Spawn returns, so `envp` stays valid in the child up to exec.
    const std::vector<std::string> environment = Environment(options);
    const std::vector<char*> envp = Pointers(environment);
    int output = -1;
    if (!options.outputPath.empty()) {
        // Append mode lets several children share one output file without overwriting each other.
        // The dup2 copies made in the child lose close-on-exec, so they survive exec.
        output = open(options.outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (output < 0) {
            *error = "cannot open " + options.outputPath + ": " + std::strerror(errno);
            return -1;
        }
    }
    // Closed by the exec; the child writes a StartFailure to it when it comes to none.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        if (output >= 0)
            close(output);
        return -1;
    }
    // The report pipe's write end is spared from closing. Sorting lets the close_range loop step
    // over the kept descriptors in one pass.
    std::vector<int> spared = options.keepDescriptors;
    spared.push_back(report[1]);
    std::sort(spared.begin(), spared.end());
    // Taken before fork so the child can tell whether its parent has already changed.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        if (options.ownProcessGroup)
            setpgid(0, 0);
        if (options.dieWithTest) {
            prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
            // If the parent died between fork and prctl, the death signal would never come. The
            // changed parent id shows this, and the child reports instead of running on.
            if (getppid() != parent)
                FailStart(report[1], StartFailure::kParentGone);
        }
        if (!options.folder.empty() && chdir(options.folder.c_str()) != 0)
            FailStart(report[1], StartFailure::kFolder);
        // The copy at descriptor 0 does not keep `input`'s close-on-exec flag.
        dup2(input, 0);
        if (output >= 0) {
            dup2(output, 1);
            dup2(output, 2);
        }
        for (int fd : options.keepDescriptors) {
            // Clearing close-on-exec lets the descriptor survive exec. This fails, and the start
            // is reported as failed, for a descriptor that is not open.
            if (fcntl(fd, F_SETFD, 0) != 0)
                FailStart(report[1], StartFailure::kDescriptor);
        }
        if (options.closeOtherDescriptors) {
            // Closes the gaps between kept descriptors from 3 up. With spared {5, 9}, it closes
            // 3–4 and 6–8, then 10 and above. Duplicates and descriptors below 3 change nothing.
            unsigned from = 3;
            for (int fd : spared) {
                const unsigned kept = static_cast<unsigned>(fd);
                if (kept > from)
                    close_range(from, kept - 1, 0);
                if (kept >= from)
                    from = kept + 1;
            }
            close_range(from, ~0U, 0);
        }
        if (options.fileSizeLimit != RLIM_INFINITY) {
            // An ignored SIGXFSZ makes a write past the limit fail with EFBIG instead of killing
            // the program. Ignored dispositions survive exec.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        sigset_t none;
        sigemptyset(&none);
        // The child inherits the forking thread's blocked signals. Clearing them lets the program
        // receive signals, SIGTERM included.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // execve does not search PATH, so argv[0] must be a path to the program.
        execve(args[0], args.data(), envp.data());
        FailStart(report[1], StartFailure::kProgram);
    }
    // Saved before the close calls below can change errno.
    const int forkError = errno;
    // With the parent's write end closed, the read below ends at end-of-file once the child has
    // exec'd, since exec closes the child's copy.
    close(report[1]);
    if (output >= 0)
        close(output);
    if (pid < 0) {
        close(report[0]);
        *error = std::string("fork failed: ") + std::strerror(forkError);
        return -1;
    }
    StartFailure failure{};
    ssize_t got;
    do {
        got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    // 0 bytes means exec succeeded. A partial read is reported as EIO.
    if (got == 0)
        return pid;
    // Reaps the child that failed, which has exited with 127.
    waitpid(pid, nullptr, 0);
    const char* what = failure.stage == StartFailure::kFolder       ? "cannot enter the folder"
                       : failure.stage == StartFailure::kDescriptor ? "cannot keep a descriptor for"
                       : failure.stage == StartFailure::kProgram    ? "cannot run"
                                                                    : "this process ended starting";
    *error = std::string(what) + " " +
             (failure.stage == StartFailure::kFolder ? options.folder : options.argv[0]) + ": " +
             std::strerror(got == sizeof failure ? failure.error : EIO);
    return -1;
}

// Polls every 2 ms. The result is true once the process is reaped, or when it is no child of this
// process (ECHILD). `status` may be null.
bool Reap(pid_t pid, std::chrono::milliseconds timeout, int* status) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

// The resolved path of this program, or "/proc/self/exe" itself when the link cannot be read.
std::string SelfProgram() {
    std::error_code error;
    const std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    return error ? "/proc/self/exe" : path;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& outputPath,
                         std::string* error) {
    ChildOptions options;
    options.argv = argv;
    options.outputPath = outputPath;
    return Start(options, error);
}

bool ChildProcess::Start(const ChildOptions& options, std::string* error) {
    // A child still held is stopped with no grace, which means an immediate kill, before the new
    // one starts.
    if (pid_ > 0)
        Stop(std::chrono::milliseconds(0));
    if (options.argv.empty()) {
        *error = "no program given";
        return false;
    }
    if (options.ownProcessGroup)
        BecomeSubreaperOnce();
    // Every child gets /dev/null as stdin; the descriptor is closed again once Spawn returns.
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        *error = std::string("cannot open /dev/null: ") + std::strerror(errno);
        return false;
    }
    const pid_t pid = Spawn(options, input, error);
    close(input);
    if (pid < 0)
        return false;
    pid_ = pid;
    ownGroup_ = options.ownProcessGroup;
    running_ = true;
    status_ = 0;
    usage_ = rusage{};
    if (!options.dieWithTest)
        return true;
    // A daemon that changes its user loses the death signal: a watchdog kills it (its group)
    // once this process is gone, when the pipe's last writer closes.
    int pipe[2];
    // The shell blocks on `read` until the pipe's last writer closes. That writer is
    // `watchdogPipe_` alone, which is close-on-exec and so never reaches other children. With its
    // own group, "-pid" kills the whole group. If the pipe or the spawn fails, the child runs
    // without a watchdog and Start still succeeds.
    if (pipe2(pipe, O_CLOEXEC) == 0) {
        ChildOptions watchdog;
        watchdog.argv = {
            "/bin/sh", "-c",
            "read _; kill -KILL " + std::string(ownGroup_ ? "-" : "") + std::to_string(pid)};
        watchdog.outputPath = "/dev/null";
        // The watchdog must not ask for a watchdog of its own.
        watchdog.dieWithTest = false;
        std::string ignored;
        watchdog_ = Spawn(watchdog, pipe[0], &ignored);
        close(pipe[0]);
        if (watchdog_ > 0) {
            watchdogPipe_ = pipe[1];
        } else {
            close(pipe[1]);
        }
    }
    return true;
}

// Polls without blocking and stores the exit status and resource usage once. ECHILD counts as
// ended, with status 0.
bool ChildProcess::Running() {
    if (!running_)
        return false;
    int status = 0;
    rusage usage{};
    const pid_t done = wait4(pid_, &status, WNOHANG, &usage);
    if (done == pid_ || (done < 0 && errno == ECHILD)) {
        running_ = false;
        status_ = status;
        usage_ = usage;
    }
    return running_;
}

// Returns true when the child has ended. `onPoll` gets the pid on each round, before the deadline
// is checked.
bool ChildProcess::WaitForExit(std::chrono::milliseconds timeout, std::chrono::microseconds poll,
                               const std::function<void(pid_t)>& onPoll) {
    const auto deadline = Clock::now() + timeout;
    while (Running()) {
        if (onPoll)
            onPoll(pid_);
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0)
        return;
    // SIGTERM is sent only when there is a grace period to wait in.
    if (Running() && grace.count() > 0) {
        kill(pid_, SIGTERM);
        WaitForExit(grace);
    }
    // Its group may outlive it; its id alone may be another process's once it is reaped.
    if (ownGroup_) {
        kill(-pid_, SIGKILL);
    } else if (running_) {
        kill(pid_, SIGKILL);
    }
    // After 5 s the child is given up as ended, so the test does not hang.
    if (!WaitForExit(std::chrono::seconds(5))) {
        running_ = false;  // unkillable within the bound: leave it rather than hang the test
    }
    // Reaps the group members that the kill above left dead but unreaped.
    if (ownGroup_)
        ReapGroup(std::chrono::seconds(2));
    // The watchdog's kill is for this process's death only: by now the child's id may be
    // another process's.
    if (watchdog_ > 0) {
        // Killed and reaped, so the watchdog's kill can never hit a process that reuses the
        // child's id.
        kill(watchdog_, SIGKILL);
        Reap(watchdog_, std::chrono::seconds(2), nullptr);
    }
    watchdog_ = -1;
    if (watchdogPipe_ >= 0)
        close(watchdogPipe_);
    watchdogPipe_ = -1;
    pid_ = -1;
}

// Each round sends SIGKILL again, to catch members forked in the meantime. After a reap the loop
// goes on at once, and it sleeps 2 ms only while members remain alive.
void ChildProcess::ReapGroup(std::chrono::milliseconds timeout) {
    // Orphaned helpers of the group come to this process (a subreaper) once they have died.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        kill(-pid_, SIGKILL);
        const pid_t done = waitpid(-pid_, nullptr, WNOHANG);
        if (done < 0)
            return;  // none of the group is left to reap
        if (done == 0) {
            if (Clock::now() >= deadline)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

// Starts the tool, waits for it and requires a clean exit with code 0. Errors include the tail of
// the tool's output file.
bool RunTool(const ChildOptions& options, std::chrono::milliseconds timeout, std::string* error) {
    ChildProcess tool;
    if (!tool.Start(options, error))
        return false;
    const std::string& program = options.argv[0];
    if (!tool.WaitForExit(timeout)) {
        tool.Kill();
        *error = program + " did not finish in time: " + FileTail(options.outputPath);
        return false;
    }
    // The raw wait status is printed, so exit code 1 shows as 256.
    if (!WIFEXITED(tool.status()) || WEXITSTATUS(tool.status()) != 0) {
        *error = program + " failed (status " + std::to_string(tool.status()) +
                 "): " + FileTail(options.outputPath);
        return false;
    }
    return true;
}

bool RunTool(const std::vector<std::string>& argv, const std::string& outputPath,
             std::chrono::milliseconds timeout, std::string* error) {
    ChildOptions options;
    options.argv = argv;
    options.outputPath = outputPath;
    return RunTool(options, timeout, error);
}

// Returns 0 on failure. The port is free again once the socket closes, so another program may take
// it first; StartDaemon retries for that reason.
int PickFreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// Only the started process's own descriptors count, so a port held by another program or by a
// helper the daemon forked does not satisfy the wait. The result is false as soon as the process
// ends.
bool WaitUntilListening(ChildProcess& process, const std::vector<int>& ports,
                        std::chrono::milliseconds timeout) {
    // Read from the kernel's socket table rather than probed by connecting, so the daemon's logs
    // show no empty connection, and a port that another program took is not taken for ours.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (!process.Running())
            return false;
        const std::set<std::string> own = SocketInodesOf(process.pid());
        bool all = true;
        for (int port : ports) {
            bool found = false;
            for (const std::string& inode : ListeningInodes(port)) {
                if (own.count(inode) != 0)
                    found = true;
            }
            all = all && found;
        }
        if (all)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollStep);
    }
}

// Up to 4 tries, each with new ports passed to `setup` to build the command line. `ports` is set
// only on success.
bool StartDaemon(ChildProcess& process, int portCount, const DaemonSetup& setup,
                 const std::string& outputPath, const std::string& logPath, std::vector<int>* ports,
                 std::string* error) {
    constexpr int kTries = 4;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        std::vector<int> picked;
        for (int i = 0; i < portCount; ++i)
            picked.push_back(PickFreePort());
        std::vector<std::string> argv;
        if (!setup(picked, &argv, error))
            return false;
        if (!process.Start(argv, outputPath, error))
            return false;
        if (WaitUntilListening(process, picked, std::chrono::seconds(10))) {
            *ports = picked;
            return true;
        }
        // Read before Stop, which resets the child's state.
        const bool ended = !process.Running();
        process.Stop(std::chrono::milliseconds(0));
        // Only a daemon that ended at start, which may have lost a port race, is retried. One
        // still alive but not listening after 10 s fails at once.
        if (!ended || attempt == kTries) {
            *error = argv[0] + (ended ? " ended at start" : " did not listen within 10 s") + ":\n" +
                     FileTail(outputPath) + "\n" + FileTail(logPath);
            return false;
        }
    }
    return false;
}

// `why` may be null when only the answer is wanted.
bool ExecutableAvailable(const std::string& path, const std::string& package, std::string* why) {
    if (access(path.c_str(), X_OK) == 0)
        return true;
    if (why != nullptr) {
        *why = path + " is missing (Debian package " + package + "; scripts/setup.sh installs it)";
    }
    return false;
}

// The whole file is read again each round. A missing file reads as empty, so the wait goes on
// until it appears.
bool WaitForFileContaining(const std::string& path, const std::string& text,
                           std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        if (content.str().find(text) != std::string::npos)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollStep);
    }
}

// Counts lines that contain `part`. An empty `part` counts every line, so "a\nb\n" gives 2.
int CountLinesWith(const std::string& text, const std::string& part) {
    int count = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        count += line.find(part) != std::string::npos;
    return count;
}

// Matches any whole argument, argv[0] included, of any process, this one included. A process that
// has gone reads as no match.
bool ProcessRunsWith(const std::string& argument) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return false;
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        // Once a match is found, the remaining entries are skipped without being opened.
        if (found || !std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline");
        for (std::string arg; !found && std::getline(file, arg, '\0');)
            found = arg == argument;
    }
    closedir(proc);
    return found;
}

// Returns the last `bytes` bytes, or the whole file when it is shorter. A missing file gives "".
std::string FileTail(const std::string& path, std::size_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    const std::string all = content.str();
    return all.size() <= bytes ? all : all.substr(all.size() - bytes);
}

// Truncates first. The result reflects the stream state after close, so a failed open or write
// returns false.
bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace fixtures
