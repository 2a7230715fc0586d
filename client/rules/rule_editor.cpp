/*
 * Carries out the distribution form's commands on the working copy EditRules and keeps the change
 * count. Show fills the copy, the commands alter it, and Save or Close writes it and reloads Rules
 * from the file, so edits reach the rules in force only through a successful save. Commands that
 * take a rule index use at(), which throws std::out_of_range for a bad one. Own-name checks and
 * the board address depend on PReg->LastClientDN.
 */
#include "rules/rule_editor.h"

#include <algorithm>

#include "foundation/dn_helpers.h"
#include "foundation/settings.h"

void TAsEditor::Show(const std::filesystem::path& file, const TAsRules::Notice& notice) {
  // Emptied first, so nothing from an earlier session stays in the copy whatever the load brings.
  rules().clear();
  TAsRules::LoadRules(file, rules(), notice);
  Changes = 0;
}

std::string TAsEditor::CreateRule(const std::string& name) {
  if (name.empty()) return "";
  for (const auto& r : rules())
    if (r.name == name) return "Рассылка с таким именем уже существует !";
  rules().push_back(Tas{.name = name});
  ++Changes;
  return "";
}

std::string TAsEditor::DeleteRules(std::vector<size_t> selected) {
  // Erasing runs from the highest index down, so the indices still to come stay right. Duplicates
  // must go first: with {1, 1} the second pass would erase the rule that moved up from index 2.
  std::sort(selected.begin(), selected.end());
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  std::string message;
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    if (*it >= rules().size()) continue;
    if (rules()[*it].enabled) {
      message = "Рассылка включена !";
      continue;
    }
    rules().erase(rules().begin() + static_cast<std::ptrdiff_t>(*it));
    ++Changes;
  }
  return message;
}

std::string TAsEditor::SetEnabled(size_t rule, bool enabled) {
  Tas& r = rules().at(rule);
  // The checks come before the flag is touched and do not look at the wanted state, so they apply
  // to switching off as well.
  if (r.name.empty()) return "Рассылка не может быть включена, отсутствует имя!";
  if (r.recipients.empty()) return "Рассылка не может быть включена, отсутствует список адресов!";
  if (r.directory.empty()) return "Рассылка не может быть включена, отсутствует имя каталога!";
  r.enabled = enabled ? 1 : 0;
  ++Changes;
  return "";
}

std::string TAsEditor::SetDirectory(size_t rule, const std::string& directory) {
  if (directory.empty()) return "";
  Tas& r = rules().at(rule);
  r.directory = directory;
  std::string message;
  // The rule itself is skipped, as it already holds the new folder. On a clash its folder ends up
  // empty and the earlier one is not restored: "/other\" changed to a taken "/same\" leaves "".
  for (size_t i = 0; i < rules().size(); ++i)
    if (i != rule && rules()[i].directory == directory) {
      message = "Указанный каталог уже используется в другой рассылке";
      r.directory.clear();
      r.enabled = 0;
      break;
    }
  ++Changes;
  return message;
}

void TAsEditor::SetSubject(size_t rule, const std::string& subject) {
  rules().at(rule).subject = subject;
  ++Changes;
}

void TAsEditor::SetFileNameSubject(size_t rule, bool on) {
  rules().at(rule).fileNameSubject = on ? 1 : 0;
  ++Changes;
}

std::string TAsEditor::AddRecipient(size_t rule, const std::string& dn) {
  Tas& r = rules().at(rule);
  if (std::find(r.recipients.begin(), r.recipients.end(), dn) != r.recipients.end()) return "";
  if (std::string refusal = OwnNameRefusal(dn); !refusal.empty()) return refusal;
  r.recipients.push_back(dn);
  ++Changes;
  return "";
}

std::string TAsEditor::OwnNameRefusal(const std::string& dn) {
  // Both names go through OrderDN, so "CN=USER;O=ORG;C=KZ" is recognised as "C=KZ;O=ORG;CN=USER".
  // Without an own name nothing is refused.
  const std::string own = PReg ? OrderDN(PReg->LastClientDN) : std::string();
  if (!own.empty() && OrderDN(dn) == own)
    return "Невозможно установить получателя с именем отправителя! [" + own + "]";
  return "";
}

void TAsEditor::ReplaceRecipients(size_t rule, const std::vector<std::string>& dns) {
  rules().at(rule).recipients = dns;
  ++Changes;
}

void TAsEditor::RemoveRecipient(size_t rule, size_t index) {
  Tas& r = rules().at(rule);
  if (index < r.recipients.size()) r.recipients.erase(r.recipients.begin() + static_cast<std::ptrdiff_t>(index));
  if (r.recipients.empty()) r.enabled = 0;
  ++Changes;
}

std::string TAsEditor::OwnOrgAddress() {
  std::string address;
  // Without an own name there is no organisation to address.
  if (!PReg || PReg->LastClientDN.empty() || DNToOrgAddress(PReg->LastClientDN, address) != 0) return "";
  return address;
}

void TAsEditor::SetToBoard(size_t rule, bool on, const std::string& board) {
  Tas& r = rules().at(rule);
  r.toBoard = on ? 1 : 0;
  r.board = board;
  // Switching off changes only the flag and the board; recipients and subject fields replaced
  // earlier do not come back.
  if (on) {
    r.fileNameSubject = 0;
    r.subject.clear();
    const std::string address = OwnOrgAddress();
    r.recipients.clear();
    if (!address.empty()) r.recipients.push_back(address);
  }
  ++Changes;
}

void TAsEditor::SetBoard(size_t rule, const std::string& board) {
  rules().at(rule).board = board;
  ++Changes;
}

bool TAsEditor::SaveAndReload(const std::filesystem::path& file) {
  // A failed save returns before the reload, so the rules in force and the change count stay as
  // they were and the user can correct the copy and save again.
  if (!TAsRules::SaveRules(file, rules())) return false;
  TAsRules::LoadRules(file, rules_.Rules);
  Changes = 0;
  return true;
}

std::string TAsEditor::Save(const std::filesystem::path& file) {
  // With no changes the file is not touched and there is no message.
  if (Changes <= 0 || SaveAndReload(file)) return "";
  return "Заполнены не все поля. Сохранение невозможно!";
}

void TAsEditor::Close(const std::filesystem::path& file, bool save) {
  // The result is ignored on purpose: the copy is dropped below even when the save was refused.
  if (Changes > 0 && save) SaveAndReload(file);
  rules().clear();
  Changes = 0;
}
