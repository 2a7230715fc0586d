/*
 * Relays SIGTERM to received() through a pipe whose write end is file-wide, so one instance at a
 * time serves the signal.
 */
#include "ui/termination_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {
int g_write_fd = -1;

void on_sigterm(int) {
  if (g_write_fd >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(g_write_fd, &byte, 1);
  }
}
}  // namespace

TerminationSignal::TerminationSignal(QObject* parent) : QObject(parent) {
  if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_write_fd = fds_[1];
  notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    char buf[16];
    // Drains the pipe, so signals that piled up give one received().
    while (read(fds_[0], buf, sizeof buf) > 0) {
    }
    emit received();
  });
  struct sigaction sa {};
  sa.sa_handler = on_sigterm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
}

TerminationSignal::~TerminationSignal() {
  // Detached before the descriptors close, so the handler cannot write to a reused one.
  signal(SIGTERM, SIG_DFL);
  g_write_fd = -1;
  notifier_.reset();
  for (int fd : fds_)
    if (fd >= 0) close(fd);
}
