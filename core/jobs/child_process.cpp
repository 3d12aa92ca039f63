// Children of conversions: started from one long-lived thread as leaders of their own process groups that
// the kernel kills with the application, inside the kernel fence of their run (core/jobs/fence.h), recorded
// in the data folder while they live, standard input on the null device, and watched without reaping (waitid with
// WNOWAIT) until their group has been killed, so that a signal can never reach a process that reused the id.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/base/tool_output.h"
#include "core/jobs/conversion_jobs.h"
#include "core/jobs/conversion_jobs_private.h"
#include "core/jobs/fence.h"

extern char** environ;

namespace mph::conversion_jobs {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// How one of the child's standard streams is set up before it runs the program: a duplicate of `source`.
struct Redirect {
  int target = -1;
  int source = -1;
};

// Everything the child needs, made before it exists: between the start and the program's run it calls
// nothing but the kernel, since it shares the application's memory while its parent waits.
struct Launch {
  std::string program;  // a path
  char** argv = nullptr;
  char** envp = nullptr;
  std::vector<Redirect> redirects;
  const char* working_dir = nullptr;
  int ruleset_fd = -1;  // the run's fence; -1 where the kernel offers none
};

// Outside tools yield to the windows: a batch of encodes must not starve the main loop or the pages of
// processor time or disk. The child lowers only itself (nice, the batch scheduling class, the lowest
// best-effort disk priority), with bare system calls, since it still shares the application's memory; a
// refusal leaves that one setting as it was and the program runs all the same.
void lower_tool_priority() {
  (void)::setpriority(PRIO_PROCESS, 0, kToolNice);
  const struct sched_param none {};
  (void)::sched_setscheduler(0, SCHED_BATCH, &none);
  (void)::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kToolIoPriority);
}

// A bare name is looked up on the application's PATH, as a shell would; a name with a slash is taken as it is.
Result<std::string> resolve_program(const std::string& program) {
  if (program.empty()) return start_failure(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  int last = ENOENT;
  for (;;) {
    const auto colon = folders.find(':');
    std::string folder(folders.substr(0, colon));
    if (folder.empty()) folder = ".";
    std::string candidate = folder + "/" + program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      last = EACCES;
    }
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return start_failure(last);
}

// Starts the child in a process group of its own with every signal at its default and none blocked, and
// asks the kernel to kill it when the thread that started it ends: the spawning thread below lives as long
// as the process, so the child dies with the application whatever ends it, a SIGKILL included. Answers 0 or
// the error that kept the program from running (the child is then reaped).
int start_child(const Launch& launch, pid_t& pid) {
  sigset_t all, none, previous;
  sigfillset(&all);
  sigemptyset(&none);
  // No handler of the application may run in the child while it shares the application's memory.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t parent = ::getpid();
  volatile int failed = 0;
  const pid_t child = ::vfork();  // NOLINT: the child only calls the kernel before it runs the program
  if (child == 0) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) {
      if (number != SIGKILL && number != SIGSTOP) (void)::sigaction(number, &standard, nullptr);
    }
    if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
      failed = errno;
      ::_exit(127);
    }
    // The application may have ended before the request above was made.
    if (::getppid() != parent) ::_exit(127);
    lower_tool_priority();
    for (const Redirect& redirect : launch.redirects) {
      const int done = redirect.source == redirect.target ? ::fcntl(redirect.target, F_SETFD, 0)
                                                          : ::dup2(redirect.source, redirect.target);
      if (done < 0) {
        failed = errno;
        ::_exit(127);
      }
    }
    if (launch.working_dir && ::chdir(launch.working_dir) != 0) {
      failed = errno;
      ::_exit(127);
    }
    if (const int refused = fence::restrict_self(launch.ruleset_fd); refused != 0) {
      failed = refused;
      ::_exit(127);
    }
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(launch.program.c_str(), launch.argv, launch.envp);
    failed = errno == 0 ? ENOEXEC : errno;
    ::_exit(127);
  }
  const int started_errno = child < 0 ? errno : 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (child < 0) return started_errno;
  if (failed != 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return failed;
  }
  pid = child;
  return 0;
}

// The one thread children are started from. It never ends, so the kernel's kill on the end of the
// starting thread comes only with the end of the process.
class Starter {
 public:
  int start(const Launch& launch, pid_t& pid) {
    std::packaged_task<int()> task([&] { return start_child(launch, pid); });
    auto answer = task.get_future();
    {
      std::lock_guard lock(mutex_);
      if (!running_) {
        std::thread([this] { serve(); }).detach();
        running_ = true;
      }
      queue_.push_back(&task);
    }
    wake_.notify_one();
    return answer.get();
  }

 private:
  void serve() {
    for (;;) {
      std::packaged_task<int()>* task = nullptr;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        task = queue_.front();
        queue_.pop_front();
      }
      (*task)();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<int()>*> queue_;
  bool running_ = false;
};

Starter& starter() {
  static auto* one = new Starter();  // never destroyed: its thread outlives every static
  return *one;
}

// Both ends close on exec; the child's copy is made by dup2, which clears that flag.
Result<void> make_pipe(int ends[2]) {
  if (::pipe2(ends, O_CLOEXEC) != 0) return os_failure(errno);
  return {};
}

Exit exit_from(const siginfo_t& info) {
  Exit status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  return status;
}

struct Reader {
  std::string bytes;
  int error = 0;
};

void read_all(int fd, Reader& reader) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      reader.bytes.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      reader.error = errno;
      break;
    }
  }
  ::close(fd);
}

}  // namespace

Result<Process> Process::spawn(const Command& command, const std::string& label,
                               const std::optional<std::string>& conversion_id) {
  std::shared_ptr<Job> job;
  std::unique_lock<std::mutex> job_lock;
  if (conversion_id) {
    auto found = lookup(label, *conversion_id);
    if (!found) return found.failure();
    job = std::move(*found);
    job_lock = std::unique_lock(job->mutex);
    if (job->cancelled) return conversion_cancelled();
  }

  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
  };
  if (command.stdout_mode == Stream::Pipe) {
    if (auto made = make_pipe(out); !made) return made.failure();
    // A larger pipe means fewer wake-ups for children that print a lot; the default stays when refused.
    (void)::fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
  }
  if (command.stderr_mode == Stream::Pipe) {
    if (auto made = make_pipe(err); !made) {
      close_all();
      return made.failure();
    }
  }

  auto program = resolve_program(command.program);
  if (!program) {
    close_all();
    return program.failure();
  }
  const int null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_device < 0) {
    close_all();
    return os_failure(errno);
  }
  auto fenced = fence::prepare(command.fence, *program);
  if (!fenced) {
    ::close(null_device);
    close_all();
    return fenced.failure();
  }
  Launch launch;
  launch.program = std::move(*program);
  launch.ruleset_fd = fenced->ruleset.get();
  launch.redirects.push_back({0, command.stdin_file >= 0 ? command.stdin_file : null_device});
  auto route = [&](Stream mode, int target, int pipe_write, int file) {
    if (mode == Stream::Pipe) {
      launch.redirects.push_back({target, pipe_write});
    } else if (mode == Stream::Null || (mode == Stream::File && file < 0)) {
      launch.redirects.push_back({target, null_device});
    } else if (mode == Stream::File) {
      launch.redirects.push_back({target, file});
    }
  };
  route(command.stdout_mode, 1, out[1], command.stdout_file);
  route(command.stderr_mode, 2, err[1], command.stderr_file);
  if (command.working_dir) launch.working_dir = command.working_dir->c_str();

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The run's temporary files go in its working folder, the one place it may write, unless the command
  // names a folder of its own for them.
  std::vector<std::string> env_texts;
  if (command.environment) {
    for (const auto& [name, value] : *command.environment) env_texts.push_back(name + "=" + value);
  } else {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env_texts.emplace_back(*entry);
  }
  auto set = [&](const std::string& name, const std::string& value) {
    const std::string prefix = name + "=";
    std::erase_if(env_texts, [&](const std::string& text) { return text.starts_with(prefix); });
    env_texts.push_back(prefix + value);
  };
  set("TMPDIR", fenced->working_folder.string());
  for (const auto& [name, value] : command.extra_environment) set(name, value);
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  launch.envp = envp.data();
  launch.argv = argv.data();

  pid_t pid = -1;
  const int started = starter().start(launch, pid);
  ::close(null_device);
  close_fd(out[1]);
  close_fd(err[1]);
  if (started != 0) {
    close_all();
    return start_failure(started);
  }
  record_child(pid);

  Process process;
  process.slot_ = std::make_shared<ChildSlot>();
  process.slot_->pid = pid;
  if (command.ceiling) {
    process.slot_->ceiling = *command.ceiling;
    process.slot_->out_of_memory_kills_before = out_of_memory_kills();
    watch(process.slot_);
  }
  process.pid_ = pid;
  process.stdout_fd_ = out[0];
  process.stderr_fd_ = err[0];
  if (job) {
    job->processes.push_back(process.slot_);
    process.job_ = std::move(job);
  }
  return process;
}

Process::Process(Process&& other) noexcept
    : slot_(std::move(other.slot_)),
      job_(std::move(other.job_)),
      pid_(std::exchange(other.pid_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    drop();
    slot_ = std::move(other.slot_);
    job_ = std::move(other.job_);
    pid_ = std::exchange(other.pid_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
  }
  return *this;
}

Process::~Process() { drop(); }

int Process::take_stderr() { return std::exchange(stderr_fd_, -1); }

int Process::take_stdout() { return std::exchange(stdout_fd_, -1); }

void Process::drop() {
  if (slot_) {
    {
      std::lock_guard lock(slot_->mutex);
      if (slot_->pid) {
        (void)kill_tree(*slot_->pid);
        forget_child(*slot_->pid);
        int status = 0;
        while (::waitpid(*slot_->pid, &status, 0) < 0 && errno == EINTR) {
        }
        slot_->pid.reset();
      }
    }
    if (job_) deregister(*job_, slot_);
    slot_.reset();
    job_.reset();
  }
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

Result<std::optional<Exit>> Process::poll() {
  if (!slot_) return fail(FailureKind::Failed, "Missing conversion process");
  std::lock_guard lock(slot_->mutex);
  if (!slot_->pid) return fail(FailureKind::Failed, "Missing conversion process");
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(*slot_->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == EINTR) return std::optional<Exit>();
    return os_failure(errno);
  }
  if (info.si_pid == 0) return std::optional<Exit>();
  Exit status = exit_from(info);
  status.ceiling = slot_->ceiling;
  status.stopped = slot_->stopped;
  if (status.stopped == Stop::None && status.signal == SIGKILL &&
      out_of_memory_kills() > slot_->out_of_memory_kills_before) {
    status.stopped = Stop::OutOfMemory;
  }
  // The child is still unreaped, so its id and group id cannot belong to anyone else yet.
  (void)kill_tree(*slot_->pid);
  forget_child(*slot_->pid);
  int ignored = 0;
  while (::waitpid(*slot_->pid, &ignored, 0) < 0 && errno == EINTR) {
  }
  slot_->pid.reset();
  return std::optional<Exit>(status);
}

Result<Output> Process::wait() && {
  if (!slot_) return fail(FailureKind::Failed, "Missing conversion process");
  auto reader = std::make_shared<Reader>();
  std::thread reader_thread;
  if (stdout_fd_ >= 0) {
    const int fd = std::exchange(stdout_fd_, -1);
    try {
      reader_thread = std::thread([fd, reader] { read_all(fd, *reader); });
    } catch (const std::system_error&) {
      ::close(fd);
      return fail(FailureKind::Io, "Conversion stdout reader failed");
    }
  }
  // A failed poll leaves the reader to finish once the drop below has killed the group.
  auto abandon_reader = [&] {
    if (reader_thread.joinable()) reader_thread.detach();
  };

  Exit status;
  for (;;) {
    // Sleeps until the child has exited, without reaping it: its id stays its own, so a cancel that kills
    // the group meanwhile cannot reach a stranger, and the end is heard at once rather than at the next
    // tick of a timer (a short run would otherwise pay up to a tick, and many runs wake the processor).
    siginfo_t exited{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &exited, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    // Whatever the sleep answered, the look below decides: it reaps, or reports why it cannot.
    auto polled = poll();
    if (!polled) {
      abandon_reader();
      return polled.failure();
    }
    if (*polled) {
      status = **polled;
      break;
    }
  }

  if (reader_thread.joinable()) reader_thread.join();
  if (reader->error != 0) return os_failure(reader->error);

  if (job_) {
    std::lock_guard lock(job_->mutex);
    std::erase(job_->processes, slot_);
    if (job_->cancelled) return conversion_cancelled();
  }
  return Output{status, std::move(reader->bytes)};
}

Result<Output> wait_reading_stderr(Process child, std::function<void(const std::string&)> on_line) {
  if (!on_line) on_line = [](const std::string&) {};
  StderrCollector reader(child.take_stderr(), std::move(on_line));
  auto done = [&] {
    Process process = std::move(child);
    return std::move(process).wait();
  }();
  std::string bytes = reader.join();
  if (done) done->stderr_bytes = std::move(bytes);
  return done;
}

}  // namespace mph::conversion_jobs
