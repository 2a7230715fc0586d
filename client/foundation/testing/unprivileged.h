// Runs a test body in a child process as the unprivileged user "nobody",
// for the cases root cannot show (an unreadable folder, an application
// folder that cannot be written): the tests may run as root.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tree_fakes {

// The body's result as the child's exit code; 90 when the user could not
// be changed, 100 + the signal when the child was killed.
inline int RunUnprivileged(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

}  // namespace tree_fakes
