#pragma once
// SshLibrary: the functions of libssh, and of the libcrypto it was built with, that the SSH
// client calls. The libraries are opened on first use rather than linked, so a command that
// never connects to a host does not map them at its start. Only this package's own files
// include this header.

#include <libssh/libssh.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/base/error.h"

namespace vorn::ssh {

struct SshLibrary {
  // libssh.so.4
  decltype(&::ssh_new) new_session = nullptr;
  decltype(&::ssh_free) free_session = nullptr;
  decltype(&::ssh_options_set) options_set = nullptr;
  decltype(&::ssh_connect) connect = nullptr;
  decltype(&::ssh_disconnect) disconnect = nullptr;
  decltype(&::ssh_get_error) get_error = nullptr;
  decltype(&::ssh_get_server_publickey) get_server_publickey = nullptr;
  decltype(&::ssh_key_free) key_free = nullptr;
  decltype(&::ssh_pki_export_pubkey_base64) export_pubkey_base64 = nullptr;
  decltype(&::ssh_pki_import_privkey_base64) import_privkey_base64 = nullptr;
  decltype(&::ssh_key_is_private) key_is_private = nullptr;
  decltype(&::ssh_userauth_publickey) userauth_publickey = nullptr;
  decltype(&::ssh_userauth_agent) userauth_agent = nullptr;
  decltype(&::ssh_string_free_char) string_free_char = nullptr;
  decltype(&::ssh_channel_new) channel_new = nullptr;
  decltype(&::ssh_channel_free) channel_free = nullptr;
  decltype(&::ssh_channel_open_session) channel_open_session = nullptr;
  decltype(&::ssh_channel_request_subsystem) channel_request_subsystem = nullptr;
  decltype(&::ssh_channel_read_timeout) channel_read_timeout = nullptr;
  decltype(&::ssh_channel_write) channel_write = nullptr;
  decltype(&::ssh_channel_close) channel_close = nullptr;
  decltype(&::ssh_channel_send_eof) channel_send_eof = nullptr;
  decltype(&::ssh_channel_is_eof) channel_is_eof = nullptr;
  decltype(&::ssh_set_log_level) set_log_level = nullptr;

  // libcrypto.so.3, which libssh.so.4 loads itself.
  decltype(&::HMAC) hmac = nullptr;
  decltype(&::EVP_sha1) evp_sha1 = nullptr;
};

/// Opens the libraries once for the process; later calls return the same table (or the same
/// error). Safe to call from several threads at once. Fails with kFailedPrecondition when a
/// library is missing: "the SSH client needs libssh.so.4 (Debian package libssh-4): REASON"
/// (libcrypto.so.3 likewise, package libssl3), or lacks a function.
[[nodiscard]] Expected<const SshLibrary*> LoadSshLibrary();

}  // namespace vorn::ssh
