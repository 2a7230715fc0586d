// The log's e-mail alert. The default value of HKEY_LOCAL_MACHINE
// "Software\Clients\Mail" names a sendmail-compatible program by absolute
// path; the alert is a MIME message with the day's log attached, given to
// that program on its standard input. No value, no alert.
#pragma once
#include <string>
#include <string_view>

class LoggerSettings;

// Sends the alert for one message (without its date prefix). The caller
// has checked MailSwitch, MailAccount and MailRecipient.
void SendLogAlert(const LoggerSettings& settings, char level, const std::string& message);

// Collects mail programs that have ended; with wait, waits for all of them.
void ReapMailers(bool wait);

// True when the text is one plain mail address: local part "@" domain, no
// blanks, control bytes or characters that separate or quote addresses.
bool IsPlainMailAddress(std::string_view address);
