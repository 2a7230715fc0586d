// The settings the gateway reads and writes. The client's settings object
// does not carry these values yet; the main window fills this record from
// it (Windows-1251 texts as stored).
#pragma once
#include <string>

struct TGatewaySettings {
  bool DBG = false;
  std::string workDir;        // ends with "\"
  int UsingProxy = 0;         // 0 none, 1 http, 2 socks4, 3 socks5, 4 telnet
  std::string ProxyServer;
  int ProxyPort = 0;
  std::string ProxyUser;
  std::string ProxyPWD;       // in the clear only in memory
  std::string NotInProxy;
  int CAServerWait = 60;      // seconds
  std::string LastClientDN;   // the own name
  std::string LastClientCont; // the key container
  int LastSPort = 0;          // store server port
  int LastLWait = 60;         // connection time-out, seconds
  int LastSWait = 600;        // idle time, seconds
  std::string SSAdress;       // directory host
  int SSPort = 389;
  int SSTime = 600;           // directory cache lifetime, seconds
  std::string CRL;            // the CRL's name in the directory
  bool AutoSend = false;
  bool AutoReceive = false;
  int EXCHState = 100;        // written by SetVerify
  int SIGNState = 100;
};

// The process's record, used when a gateway is given none.
TGatewaySettings& GatewaySettings();

// The proxy URL handed to the library: empty without a server or with a
// proxy type outside 1..4; user and password are percent-encoded.
std::string BuildProxyUrl(const TGatewaySettings& s);
