// The client run through its program entry inside a test: a scenario on its
// main window once the window shows and is ready, the window closed
// afterwards.
#pragma once
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <functional>
#include <string>

#include "ui/frm_main.h"
#include "ui/program_entry.h"

namespace client_testing {

// How the window is closed once the scenario returned: as a user closes it
// (the closing question included) or as the session's end closes it.
enum class WindowClose { kAsUser, kForTermination };

// Runs ProgramEntry under the executable name "<exe_prefix>-<pid>" and
// `scenario` on its window; a failed assertion in the scenario still
// closes the window.
inline void RunClientWindow(const std::function<void(Tfrm_main&)>& scenario, const std::string& exe_prefix,
                            WindowClose how = WindowClose::kAsUser) {
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!frm_main || !frm_main->isVisible() || !frm_main->Ready) return;
    poll.stop();
    scenario(*frm_main);
    if (how == WindowClose::kForTermination)
      frm_main->CloseForTermination();
    else
      frm_main->close();
  });
  poll.start();
  TEntryOptions options;
  options.exe_name = exe_prefix + "-" + std::to_string(getpid());
  EXPECT_EQ(ProgramEntry(*qApp, options), 0);
}

}  // namespace client_testing
