// Drives one proxy dialog over a reply cut into packets by the input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/proxy_tunnel.h"

inline void fuzz_proxy_dialog(int32_t type, const uint8_t* data, size_t size) {
  if (size < 1) return;
  quenby::ProxySettings s;
  s.type = type;
  if (data[0] & 1) {
    s.user = "ann";
    s.password = "secret";
  }
  std::string target = (data[0] & 2) ? "10.1.2.3" : "store.example";
  size_t cut = 1 + (data[0] >> 2);  // packet size
  quenby::ProxyDialog d(s, target, 2121);
  quenby::ReceiveChain in;
  std::string out;
  if (d.step(in, out) != 0) return;
  for (size_t at = 1; at < size; at += cut) {
    size_t n = size - at < cut ? size - at : cut;
    in.append(data + at, n);
    out.clear();
    if (d.step(in, out) != -1) return;
  }
}
