/*
 * Opens libcurl and OpenSSL at run time, fills a table of function pointers and starts libcurl.
 * All of it happens while one function-local static is initialised, and both public functions go
 * through that static, so whichever is called first does the work. The first step to fail ends it,
 * which leaves either a full table or an error. That result is kept for the life of the process,
 * and a failed load is not tried again.
 */
#include "platform/net/curl_library.h"

#include <string>

#include "platform/base/no_destructor.h"
#include "platform/base/shared_library.h"

namespace vorn::net {
namespace {

// Names who needs the library in the message for one that is missing.
constexpr std::string_view kUser = "the HTTP client";

Expected<CurlLibrary> OpenCurlLibrary() {
  // libcurl first: it brings in the OpenSSL it was built against, which the two opens after
  // it then find already loaded.
  VORN_ASSIGN_OR_RETURN(const SharedLibrary curl,
                        SharedLibrary::Open({"libcurl.so.4", kUser, "libcurl4"}), "");
  VORN_ASSIGN_OR_RETURN(const SharedLibrary ssl,
                        SharedLibrary::Open({"libssl.so.3", kUser, "libssl3"}), "");
  VORN_ASSIGN_OR_RETURN(const SharedLibrary crypto,
                        SharedLibrary::Open({"libcrypto.so.3", kUser, "libssl3"}), "");
  // The table holds bare pointers and the three SharedLibrary values end with this function, so
  // the pointers rely on the libraries staying mapped after that.
  CurlLibrary lib;
  // String and member must name the same function, since the member's type comes from the header
  // and not from the symbol found.
  VORN_TRY(curl.Bind("curl_easy_cleanup", lib.easy_cleanup), "");
  VORN_TRY(curl.Bind("curl_easy_getinfo", lib.easy_getinfo), "");
  VORN_TRY(curl.Bind("curl_easy_init", lib.easy_init), "");
  VORN_TRY(curl.Bind("curl_easy_perform", lib.easy_perform), "");
  VORN_TRY(curl.Bind("curl_easy_setopt", lib.easy_setopt), "");
  VORN_TRY(curl.Bind("curl_easy_strerror", lib.easy_strerror), "");
  VORN_TRY(curl.Bind("curl_free", lib.free), "");
  VORN_TRY(curl.Bind("curl_global_init", lib.global_init), "");
  VORN_TRY(curl.Bind("curl_slist_append", lib.slist_append), "");
  VORN_TRY(curl.Bind("curl_slist_free_all", lib.slist_free_all), "");
  VORN_TRY(curl.Bind("curl_url", lib.url), "");
  VORN_TRY(curl.Bind("curl_url_cleanup", lib.url_cleanup), "");
  VORN_TRY(curl.Bind("curl_url_get", lib.url_get), "");
  VORN_TRY(curl.Bind("curl_url_set", lib.url_set), "");
  VORN_TRY(crypto.Bind("BIO_free", lib.bio_free), "");
  VORN_TRY(crypto.Bind("BIO_new_mem_buf", lib.bio_new_mem_buf), "");
  VORN_TRY(crypto.Bind("ERR_clear_error", lib.err_clear_error), "");
  VORN_TRY(crypto.Bind("PEM_read_bio_X509", lib.pem_read_bio_x509), "");
  // This one is bound from libssl, unlike its neighbours from libcrypto.
  VORN_TRY(ssl.Bind("SSL_CTX_set1_cert_store", lib.ssl_ctx_set1_cert_store), "");
  VORN_TRY(crypto.Bind("X509_STORE_add_cert", lib.x509_store_add_cert), "");
  VORN_TRY(crypto.Bind("X509_STORE_free", lib.x509_store_free), "");
  VORN_TRY(crypto.Bind("X509_STORE_load_file", lib.x509_store_load_file), "");
  VORN_TRY(crypto.Bind("X509_STORE_load_path", lib.x509_store_load_path), "");
  VORN_TRY(crypto.Bind("X509_STORE_new", lib.x509_store_new), "");
  VORN_TRY(crypto.Bind("X509_free", lib.x509_free), "");
  // curl_global_init is not safe to race with itself or with the first easy handle; it runs
  // here, inside the one initialisation of the table. It is never undone.
  if (const CURLcode rc = lib.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    // easy_strerror is already bound here, so it can word the failure.
    return Fail(Error(std::string("start libcurl: ") + lib.easy_strerror(rc),
                      ErrorCode::kInternal));
  }
  return lib;
}

const Expected<CurlLibrary>& Loaded() {
  // The language runs this initialiser once and makes concurrent first callers wait for it.
  static const NoDestructor<Expected<CurlLibrary>> loaded(OpenCurlLibrary());
  return *loaded;
}

}  // namespace

Expected<const CurlLibrary*> LoadCurlLibrary() {
  const Expected<CurlLibrary>& loaded = Loaded();
  if (!loaded) return Fail(loaded.error());
  // Points into the static, so callers may keep the pointer.
  return &*loaded;
}

const CurlLibrary& LoadedCurlLibrary() {
  const Expected<CurlLibrary>& loaded = Loaded();
  // A first call from here loads the libraries too; the check fails only if that load, or an
  // earlier one, failed.
  VORN_CHECK(loaded.has_value(), "libcurl used before it was loaded");
  return *loaded;
}

}  // namespace vorn::net
