// The client's file log: every part writes through LogMessage, which hands a
// packed record to the logger service module.
#pragma once

// notify: also send an e-mail alert when alerts are set up; level: 'I'
// information, 'E' error, 'D' debug (only while DBG is on), 'Z' timer and busy
// diagnostics; size: the largest length of the formatted message.
void LogMessage(bool notify, char level, int size, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
