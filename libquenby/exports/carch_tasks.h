// The library's own compound archive tasks, built only from the CArch
// exports: the check of a received message, packing one file into a signed
// and enveloped message, backing a folder up and restoring it.
#pragma once
#include <cstdint>
#include <optional>

#include "archive/arrival_digest.h"

#include "quenby.h"

namespace quenby {

// The detail of the last failed task (process-wide); a success keeps it.
uint32_t carch_task_detail();

// `remote_store`: a live QcHandle (remote) for certificate look-ups, or null.
// `arrived`: the archive digest computed while the file was received, or null.
int carch_verify_message(CArchHandle* out, const char* path, const char* container, const char* own_name,
                         const char* dir_host, int32_t dir_port, const char* proxy_url, int32_t lifetime,
                         uint32_t codec_flags, const void* remote_store, const CArchSignerInfo** signers,
                         uint32_t* signer_count, std::optional<ArrivedDigest> arrived = std::nullopt);
int carch_verify_message_local(CArchHandle* out, const char* path, const char* container, const char* own_name,
                               const char* dir_host, int32_t dir_port, const char* proxy_url, int32_t lifetime,
                               uint32_t codec_flags, const CArchSignerInfo** signers, uint32_t* signer_count);
int carch_close_if_open(CArchHandle h);
// Hands an opened archive's reader a digest computed on arrival (archive_exports).
void carch_offer_arrival_digest(CArchHandle h, ArrivedDigest digest);
// reference: CARCH_REFERENCE_SIZE bytes. The finished message is
// <final_dir>\<reference>.cms; an existing file of that name is never replaced.
int carch_pack_message(const char* temp_dir, const char* source_file, const char* container, const char* own_name,
                       const char* dir_host, int32_t dir_port, const char* proxy_url, int32_t lifetime,
                       const char* const* recipients, int32_t recipient_count, const char* final_dir,
                       char* reference, int32_t priority, const char* comment, uint32_t codec_flags,
                       uint32_t extra_flags);
int carch_backup_folder(const char* source_dir, const char* archive_path, int32_t recursive, const char* pattern);
int carch_restore_folder(const char* archive_path, const char* target_dir);
int wildcard_match(const char* pattern, const char* text);

}  // namespace quenby
