// Crypto-archive container parsing: the main header, the member headers and
// names, the data bounds and the CMS blocks found from the end. Each input is
// parsed as given and once more with its checksums repaired, so that the
// walk past the CRCs and digests gets exercised too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "archive/member_digest.h"
#include "archive/message_container.h"
#include "fuzz_container_repair.h"

namespace {

void parse(std::span<const uint8_t> in) {
  quenby::ContainerIndex index;
  (void)quenby::read_container_index(in, index);

  quenby::ContainerMemberHeader member;
  if (quenby::decode_member_header(in, member) == quenby::kExtNotSpecified && in.size() >= member.header_size())
    (void)quenby::check_member_name(member, in.subspan(member.header_size()));

  quenby::ContainerMainHeader main;
  if (quenby::decode_main_header(in, main) == quenby::kExtNotSpecified) {
    if (auto l = quenby::locate_cms_blocks(in.size(), main.envelope_length, main.signature_length)) {
      if (l->signature_block + main.signature_length > in.size() ||
          l->envelope_block + main.envelope_length > in.size())
        __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  parse({data, size});
  std::vector<uint8_t> copy(data, data + size);
  fuzz_support::repair(copy);
  parse(copy);
  return 0;
}
