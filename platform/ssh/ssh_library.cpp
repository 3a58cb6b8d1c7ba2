/*
 * Resolves the libssh and libcrypto functions at run time into one table of pointers and shares
 * that table across the process. The first caller of the loader triggers the opening and binding;
 * the outcome, table or error, is kept in a static that later callers read. A table is handed out
 * only when both libraries opened and each listed function was found, so its users need no null
 * checks on the members.
 */
#include "platform/ssh/ssh_library.h"

#include "platform/base/no_destructor.h"
#include "platform/base/shared_library.h"

namespace vorn::ssh {
namespace {

// Names the party that needs the library in the error text, as in "the SSH client needs
// libssh.so.4".
constexpr std::string_view kUser = "the SSH client";

// Builds the table in a local value and returns at the first failure, so a half-filled table never
// leaves this function.
Expected<SshLibrary> OpenSshLibrary() {
  // libssh first: it brings in the libcrypto it was built against, which the open after it
  // then finds already loaded.
  VORN_ASSIGN_OR_RETURN(const SharedLibrary libssh,
                        SharedLibrary::Open({"libssh.so.4", kUser, "libssh-4"}), "");
  VORN_ASSIGN_OR_RETURN(const SharedLibrary crypto,
                        SharedLibrary::Open({"libcrypto.so.3", kUser, "libssl3"}), "");
  SshLibrary lib;
  // Each string must name the function whose type the member was declared with in SshLibrary; the
  // compiler cannot check the text against the member. A new member needs its own line here, or it
  // stays null.
  VORN_TRY(libssh.Bind("ssh_new", lib.new_session), "");
  VORN_TRY(libssh.Bind("ssh_free", lib.free_session), "");
  VORN_TRY(libssh.Bind("ssh_options_set", lib.options_set), "");
  VORN_TRY(libssh.Bind("ssh_connect", lib.connect), "");
  VORN_TRY(libssh.Bind("ssh_disconnect", lib.disconnect), "");
  VORN_TRY(libssh.Bind("ssh_get_error", lib.get_error), "");
  VORN_TRY(libssh.Bind("ssh_get_server_publickey", lib.get_server_publickey), "");
  VORN_TRY(libssh.Bind("ssh_key_free", lib.key_free), "");
  VORN_TRY(libssh.Bind("ssh_pki_export_pubkey_base64", lib.export_pubkey_base64), "");
  VORN_TRY(libssh.Bind("ssh_pki_import_privkey_base64", lib.import_privkey_base64), "");
  VORN_TRY(libssh.Bind("ssh_key_is_private", lib.key_is_private), "");
  VORN_TRY(libssh.Bind("ssh_userauth_publickey", lib.userauth_publickey), "");
  VORN_TRY(libssh.Bind("ssh_userauth_agent", lib.userauth_agent), "");
  VORN_TRY(libssh.Bind("ssh_string_free_char", lib.string_free_char), "");
  VORN_TRY(libssh.Bind("ssh_channel_new", lib.channel_new), "");
  VORN_TRY(libssh.Bind("ssh_channel_free", lib.channel_free), "");
  VORN_TRY(libssh.Bind("ssh_channel_open_session", lib.channel_open_session), "");
  VORN_TRY(libssh.Bind("ssh_channel_request_subsystem", lib.channel_request_subsystem), "");
  VORN_TRY(libssh.Bind("ssh_channel_read_timeout", lib.channel_read_timeout), "");
  VORN_TRY(libssh.Bind("ssh_channel_write", lib.channel_write), "");
  VORN_TRY(libssh.Bind("ssh_channel_close", lib.channel_close), "");
  VORN_TRY(libssh.Bind("ssh_channel_send_eof", lib.channel_send_eof), "");
  VORN_TRY(libssh.Bind("ssh_channel_is_eof", lib.channel_is_eof), "");
  VORN_TRY(libssh.Bind("ssh_set_log_level", lib.set_log_level), "");
  VORN_TRY(crypto.Bind("HMAC", lib.hmac), "");
  VORN_TRY(crypto.Bind("EVP_sha1", lib.evp_sha1), "");
  // libssh writes nothing of its own to the standard streams: its failures come back as
  // values.
  lib.set_log_level(SSH_LOG_NOLOG);
  return lib;
}

}  // namespace

// The static's initialisation runs once, and threads arriving meanwhile wait for it. A failure is
// kept too: installing the missing package helps only after the process restarts.
Expected<const SshLibrary*> LoadSshLibrary() {
  static const NoDestructor<Expected<SshLibrary>> loaded(OpenSshLibrary());
  if (!*loaded) return Fail(loaded->error());
  // The first star unwraps the NoDestructor, the second the Expected; callers borrow the shared
  // table and must not free it.
  return &**loaded;
}

}  // namespace vorn::ssh
