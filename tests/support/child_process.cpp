/*
 * Forks the process, runs the body in the child and carries its text back through a pipe. The
 * parent reads to end of file before it reaps the child, then uses the exit status to choose
 * between that text and a failure message.
 */
#include "tests/support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <system_error>

namespace ai_service::testing {

std::string run_in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    // No exception may leave this block, or the child would unwind into its copy of the caller's
    // test.
    try {
      result = body();
    } catch (const std::exception& e) {
      result = std::string("exception: ") + e.what();
    } catch (...) {
      result = "exception: unknown";
    }
    const char* data = result.data();
    std::size_t left = result.size();
    // A pipe write may accept only part of the data, so the loop resumes after the bytes already
    // taken.
    while (left > 0) {
      const ssize_t n = ::write(fds[1], data, left);
      if (n <= 0) break;
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string output;
  char buffer[4096];
  // Read returns 0 only once every write end is closed, hence the parent's own close above.
  // Waiting for the child first could deadlock on a result larger than the pipe's buffer.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // This is the raw wait status: on Linux, exit code 1 shows as 256 and death by SIGKILL as 9.
    return "child ended abnormally: status " + std::to_string(status);
  }
  return output;
}

}  // namespace ai_service::testing
