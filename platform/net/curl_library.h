#pragma once
// CurlLibrary: the functions of libcurl, and of the OpenSSL it was built with, that the HTTP
// client calls. The libraries are opened on first use rather than linked, so a command that
// never makes a request does not map them (with what they pull in: GSSAPI, LDAP, GnuTLS, ...)
// at its start. Only the client's own files include this header.

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/base/error.h"

namespace vorn::net {

struct CurlLibrary {
  // libcurl.so.4; named without the curl_ prefix, as curl.h makes macros of some of them.
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;

  // libssl.so.3 and libcrypto.so.3, which libcurl.so.4 loads itself.
  decltype(&::BIO_free) bio_free = nullptr;
  decltype(&::BIO_new_mem_buf) bio_new_mem_buf = nullptr;
  decltype(&::ERR_clear_error) err_clear_error = nullptr;
  decltype(&::PEM_read_bio_X509) pem_read_bio_x509 = nullptr;
  decltype(&::SSL_CTX_set1_cert_store) ssl_ctx_set1_cert_store = nullptr;
  decltype(&::X509_STORE_add_cert) x509_store_add_cert = nullptr;
  decltype(&::X509_STORE_free) x509_store_free = nullptr;
  decltype(&::X509_STORE_load_file) x509_store_load_file = nullptr;
  decltype(&::X509_STORE_load_path) x509_store_load_path = nullptr;
  decltype(&::X509_STORE_new) x509_store_new = nullptr;
  decltype(&::X509_free) x509_free = nullptr;
};

/// Opens the libraries and runs libcurl's global start-up, once for the process; later calls
/// return the same table (or the same error). Safe to call from several threads at once.
///
/// Fails with kFailedPrecondition when a library is missing: "the HTTP client needs
/// libcurl.so.4 (Debian package libcurl4): REASON" (libssl.so.3 and libcrypto.so.3 likewise,
/// package libssl3), or lacks a function; with kInternal "start libcurl: REASON" when libcurl
/// cannot start.
[[nodiscard]] Expected<const CurlLibrary*> LoadCurlLibrary();

/// The table LoadCurlLibrary opened, for code that holds a handle made after it succeeded
/// (deleters, callbacks). Aborts when nothing was opened: that is a defect of the caller.
const CurlLibrary& LoadedCurlLibrary();

}  // namespace vorn::net
