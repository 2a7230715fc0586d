// SIGTERM as a Qt signal: the handler writes one byte into a pipe that a
// QSocketNotifier watches on the event loop (the self-pipe pattern), so the
// close runs as an ordinary event, never inside the signal handler.
#pragma once
#include <QObject>
#include <memory>

class QSocketNotifier;

class TerminationSignal : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignal(QObject* parent = nullptr);
  ~TerminationSignal() override;

 signals:
  void received();

 private:
  int fds_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};
