// TMessagePreparation: what the preparation dialog holds (recipients,
// attachments, subject, board mode) and what it does with it, without a
// window: the attachment and recipient rules, the subject filter, building
// the package or packages through the gateway and registering them in the
// Prepared folder, and the "Подготовить"/"Отправить" sequences. The dialog
// Tfrm_prepare shows it and forwards its handlers here.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

class TExchangeEngine;

// One attachment row: folder (program form, ending with "\"), file name
// (Windows-1251) and size in bytes.
struct TPrepareAttachment {
  std::string folder;
  std::string name;
  uint64_t size = 0;
  std::string Path() const { return folder + name; }
};

// What the preparation sequences need of the main window and the dialog
// beyond the engine's IExchangeUi and ISendWindow ("Остановить", the
// selected folder's refresh).
class IPrepareWindow {
 public:
  virtual ~IPrepareWindow() = default;
  // The Prepared folder is the selected one (its list is reloaded).
  virtual bool PreparedSelected() const = 0;
  virtual void UpdateListView(int page) = 0;  // Tfrm_main::UpdateListView
  // The dialog itself: hidden during a build, shown again after a failure.
  virtual void SetDialogVisible(bool visible) = 0;
};

// Results of CreateMessage besides the gateway's own codes.
inline constexpr int kPrepareNoSpace = 14;
inline constexpr int kPrepareFailed = 300;
inline constexpr int kPrepareNoIdentity = 501;

// The characters a subject may hold (Windows-1251, ends with a space).
extern const std::string_view kSubjectChars;

class TMessagePreparation {
 public:
  static constexpr size_t kSubjectMax = 255;
  static constexpr size_t kNameMax = 128;  // a file name this long or longer is refused
  static constexpr uint64_t kSpaceReserve = 104857600;

  explicit TMessagePreparation(TExchangeEngine& engine) : engine_(engine) {}

  std::vector<std::string> Recipients;  // ListView2 captions
  std::vector<TPrepareAttachment> Attachments;  // ListView1 rows
  std::string Subject;                  // Memo1 (Windows-1251)
  bool BoardMode = false;
  std::string BoardName;                // the board of a board-mode showing

  // "Подготовить" and "Отправить" are enabled exactly when both lists hold
  // something.
  bool CanPrepare() const { return !Recipients.empty() && !Attachments.empty(); }

  // Button4Click after the file dialog: appends the chosen disk files in
  // order. A name already listed or a missing file is skipped; a file of 0
  // bytes, a name of 128 characters or more or one holding "*|/:<>?%"
  // stops with the returned message (rows added before it stay). Empty
  // when every file was looked at.
  std::string AddFiles(const std::vector<std::filesystem::path>& files);
  // Button5Click: removes the rows at the given positions.
  void RemoveAttachments(std::vector<size_t> rows);

  // SpeedButton2Click after the addressee dialog's OK. Returns the warning
  // to show, empty when the name was appended.
  std::string AddRecipient(const std::string& country, const std::string& org, const std::string& name);
  // SpeedButton3Click: removes one recipient.
  void RemoveRecipient(size_t row);
  static std::string RecipientName(const std::string& country, const std::string& org, const std::string& name);

  // Memo1Change: the subject without the characters outside kSubjectChars.
  static std::string FilterSubject(std::string_view subject);

  // "Доступно : <free KiB>Кб" for the work folder's file system.
  std::string FreeSpaceText() const;
  // The row's size text by the setting SizeView.
  static std::string SizeText(uint64_t size, int size_view);

  // Builds and registers the package(s); 0 on success or nothing to
  // attach. files: attachments in place of the list.
  int CreateMessage(const std::vector<std::string>* files = nullptr);

  // "Подготовить" (send false) and "Отправить" (send true, the engine's
  // send run after the build). True when the dialog closes with OK; false
  // leaves it open with its contents.
  bool Prepare(IPrepareWindow& window, bool send);

  // FormClose and "Отмена": the three parts emptied.
  void Clear();

  // The first of data\files\temp\temp.cms, tempN.cms (N going on from the
  // last one taken) that does not exist.
  std::string NextPackagePath();

 private:
  int BuildPackage(const std::vector<std::string>& paths, std::string& package);
  void Pane(const std::string& text);

  TExchangeEngine& engine_;
  int counter_ = 0;  // N of the last "tempN.cms" taken
};
