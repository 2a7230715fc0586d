// TTraffic: the traffic journal, one text file per day in data\traffic\ of
// the work folder ("yyyy-mm-dd.log"), with the backup "traf.bkp" that a send
// keeps around its lines. Every send, receive, confirmation and request
// appends one line; the traffic viewer reads the files back.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One row of the journal view: a journal line or one of the two totals.
struct TrafficRow {
  std::string date;  // caption: "yyyy-mm-dd", or the total's title
  std::string time;
  std::string users;
  std::string size;
  std::string name;
  int image = -1;  // 0 received, 1 sent, 2 attached file, -1 none
  int kind = 0;    // 0 a journal line, 1 the received total, 2 the sent total
};

// The list that the readers fill (the traffic viewer implements it).
class ITrafficView {
 public:
  virtual ~ITrafficView() = default;
  virtual void ClearRows() = 0;
  virtual void AddRow(const TrafficRow& row) = 0;
};

// The main window's traffic strip: the used megabytes, the "/" label, the
// month's limit and the panel that holds them.
class ITrafficStrip {
 public:
  virtual ~ITrafficStrip() = default;
  // used: whole megabytes sent this month; limit_on: the "/" label and the
  // panel are shown; limit: the month's limit (empty while limit_on is off).
  virtual void ShowTrafficStrip(const std::string& used, bool limit_on, const std::string& limit) = 0;
};

// What the strip shows of the current month.
struct MonthTraffic {
  bool limit_on = false;   // TrafOut
  double used_bytes = 0;   // the month's entry of TrafReal
  double limit_mb = 0;     // the month's entry of TrafLimit
};

// The current month's values (by the injected clock) out of the settings'
// yearly lists, index 0 = January.
MonthTraffic CurrentMonthTraffic(bool traf_out, const std::array<double, 12>& limit_mb,
                                 const std::array<double, 12>& used_bytes);

// Received and sent bytes of one view.
struct TrafficTotals {
  double received = 0;
  double sent = 0;
};

// Reads the lines of one journal file into the view and adds the sizes of
// "I" and "O" lines to the totals. Lines end with CR LF, LF or CR; a line
// without its fields (cut short or damaged) is passed over.
void ReadTrafficJournal(std::string_view bytes, ITrafficView& view, TrafficTotals& totals);

// The texts callers hand to TTraffic::Write. Names and file names go into
// their field only: TAB, CR, LF and other control bytes become blanks.
std::string TrafficOutText(const std::vector<std::string>& recipients, double size, std::string_view name);
std::string TrafficInText(std::string_view sender, double size, std::string_view name);
std::string TrafficFileText(std::string_view file_name);

class TTraffic {
 public:
  // folder: the journal folder in the programs' form, without a final "\"
  // ("<work folder>data\traffic"). The day file is chosen now, so a run
  // that passes midnight goes on with the start day's file.
  explicit TTraffic(const std::string& folder, ITrafficStrip* strip = nullptr);

  // 0, or the Windows error code (300 when there is none); each logs.
  // Backup copies the day file to the backup and remembers which file it
  // copied; Restore puts the backup back over that file (the day file when
  // no backup was made), so an undo never lands on another day's journal.
  int Write(const std::string& text);
  int Backup();
  int Restore();
  int RemoveBackup();

  // Readers: clear the view, list the files, add the totals. Dates are
  // times (seconds since 1970) taken in local time.
  void ShowDay(ITrafficView& view, int64_t date);
  void ShowMonth(ITrafficView& view, int64_t date);
  // first and last as "yyyy-mm-dd", both included; ".log" files whose
  // names are not such dates are passed over.
  void ShowInterval(ITrafficView& view, const std::string& first, const std::string& last);
  static void AddTotals(ITrafficView& view, double received, double sent);

  // Refreshes the main window's traffic strip with the current month's
  // values of the settings object (TrafOut, TrafLimit, TrafReal).
  void ShowMonthTraffic();
  void ShowMonthTraffic(const MonthTraffic& month);

  const std::string& DayFile() const { return day_file_; }
  const std::string& BackupFile() const { return backup_file_; }
  // The journal file the last Backup copied; empty before the first.
  const std::string& BackedUpFile() const { return backed_up_; }

 private:
  void ReadFiles(ITrafficView& view, const std::vector<std::string>& names);

  std::string folder_;       // without a final "\"
  std::string folder_slash_;  // with it
  std::string day_file_;
  std::string backup_file_;
  std::string backed_up_;
  ITrafficStrip* strip_;
};

// The run's journal; null before the main window creates it.
extern TTraffic* Traffic;
